// The names the Host header may give for this server. A browser that was led to our address
// under a stranger's name (DNS rebinding) sends that name, so checking it keeps other sites'
// pages from reading the dashboard through the visitor's browser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dashboard/request.h"

namespace kv::dashboard {

class ServerNames {
 public:
  ServerNames() = default;
  // Names beyond the address it listens on, each lowercase; an entry with a port matches only
  // with that port, one without it alone or with the port it listens on.
  explicit ServerNames(std::vector<std::string> names) : names_(std::move(names)) {}

  // The [Dashboard] ServerNames setting: names separated by commas. Nothing, with the reason,
  // for an entry that is no host name.
  static std::optional<ServerNames> parse(const std::string& setting, std::string& error);

  // On loopback only the loopback names; beyond it the address the connection came in on or
  // a configured name; each with no port or the port the server listens on.
  bool named(const std::string& host, const Request& request) const;

 private:
  std::vector<std::string> names_;
};

// Nothing when the request's Host header names the server; else its refusal, one plain line.
std::optional<Response> misdirected(const Request& request, const ServerNames& names);

}  // namespace kv::dashboard
