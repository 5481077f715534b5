// A blocking HTTP/1.1 client over POSIX sockets, enough for a WebDriver server and for the
// dashboard's own answers: one request a connection, every wait within a bound.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace kv::browser {

struct HttpUrl {
  std::string host;
  int port = 80;
  std::string target;  // the path and query, "/" at least
};

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // with any chunked coding undone
};

// An http:// URL. Nothing, with `error` set, for any other.
std::optional<HttpUrl> parseHttpUrl(const std::string& url, std::string& error);

// Whether `raw` holds a whole response: its headers and all of the body they announce. A body
// with neither a length nor chunks ends with the connection, so it is never whole before.
bool responseComplete(const std::string& raw);

// A whole response as it came off the wire. Nothing, with `error` set, when it is malformed.
std::optional<HttpResponse> parseHttpResponse(const std::string& raw, std::string& error);

// Sends one request and reads its answer, within `bound` in all. Nothing, with `error` set,
// when no answer came.
std::optional<HttpResponse> httpRequest(const std::string& method, const std::string& url,
                                        const std::string& body, std::chrono::milliseconds bound,
                                        std::string& error);

// Percent-encodes every byte but the unreserved ones, for a path segment or a query value.
std::string percentEncode(const std::string& text);

}  // namespace kv::browser
