// What the dashboard sees of an HTTP request and what it answers, with no sockets in between,
// so that every page is tried without a server.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::dashboard {

struct Request {
  std::string method;  // GET, HEAD, POST, ...
  std::string path;    // as sent: percent-encoded, no query
  std::string query;   // as sent, after the '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Whether the server listens on a loopback address only: then no token is asked.
  bool loopback = true;
  // The address and port the connection came in on, and the client's address.
  std::string localAddress = "127.0.0.1";
  int localPort = 0;
  std::string client;
  // Whether it came over TLS.
  bool secure = false;

  // The first header of that name (any case).
  std::optional<std::string> header(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

// %XX and, in a query, '+' as a space. Nothing for a broken escape.
std::optional<std::string> percentDecode(const std::string& s, bool plusIsSpace);
// Every byte outside the unreserved set as %XX.
std::string percentEncode(const std::string& s);

// name=value pairs of a query or a form body, decoded, in order. Nothing for a broken escape.
using Params = std::vector<std::pair<std::string, std::string>>;
std::optional<Params> parseParams(const std::string& query);
const std::string* param(const Params& params, const std::string& name);

}  // namespace kv::dashboard
