/*
 * Decides whether a request's Host header names this server, and builds the refusal when it does
 * not. The configured list is parsed once into lowercase entries; for each request, misdirected
 * counts the Host headers and passes a single non-blank one to named, which splits it and compares
 * name and port. Both sides are trimmed and lowercased first, so plain string equality is enough.
 */
#include "dashboard/server_names.h"

#include <algorithm>
#include <array>

namespace kv::dashboard {
namespace {

constexpr std::array<const char*, 3> kLoopbackNames = {"localhost", "127.0.0.1", "[::1]"};
constexpr size_t kMostName = 255;

std::string lowercase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

struct HostPort {
  std::string name;  // lowercase; an IPv6 literal keeps its brackets
  std::string port;  // empty when none is given
};

// A Host value taken apart; nothing when it is not name[:port] or [v6][:port].
std::optional<HostPort> split(const std::string& value) {
  const std::string host = lowercase(value);
  // Without brackets the first colon ends the name, so a bare IPv6 address such as ::1 leaves an
  // empty name or a port that is not digits, and is refused.
  size_t nameEnd = host.find(':');
  if (!host.empty() && host.front() == '[') {
    nameEnd = host.find(']');
    if (nameEnd == std::string::npos) return std::nullopt;
    // Steps past the bracket, where only a port may follow: "[::1]:8470" gives "[::1]" and "8470",
    // while "[::1]x" is refused.
    ++nameEnd;
    if (nameEnd < host.size() && host[nameEnd] != ':') return std::nullopt;
  }
  HostPort hp{host.substr(0, nameEnd), ""};
  if (nameEnd < host.size()) {
    hp.port = host.substr(nameEnd + 1);
    // A colon with nothing after it is refused too. The port stays text, so "08470" does not equal
    // 8470 later.
    if (hp.port.empty() || hp.port.size() > 5 ||
        !std::all_of(hp.port.begin(), hp.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
  }
  if (hp.name.empty() || hp.name.size() > kMostName) return std::nullopt;
  return hp;
}

bool nameChars(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
}

// The connection's own address as a Host header writes it.
std::string hostOfAddress(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

Response plain(int status, const std::string& line) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, line + "\n"};
}

}  // namespace

// One malformed entry rejects the whole setting. Blank entries, as from a trailing comma, are
// skipped, so an empty setting gives an empty list.
std::optional<ServerNames> ServerNames::parse(const std::string& setting, std::string& error) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= setting.size()) {
    size_t end = setting.find(',', at);
    if (end == std::string::npos) end = setting.size();
    const std::string entry = lowercase(trimmed(setting.substr(at, end - at)));
    at = end + 1;
    if (entry.empty()) continue;
    const auto hp = split(entry);
    if (!hp || !nameChars(hp->name)) {
      error =
          "[Dashboard] ServerNames is host names separated by commas (line-7.example, "
          "192.0.2.7:8470), not " +
          entry;
      return std::nullopt;
    }
    // Kept with its port, if any, because named treats entries with and without one differently.
    names.push_back(entry);
  }
  return ServerNames(std::move(names));
}

bool ServerNames::named(const std::string& host, const Request& request) const {
  const auto hp = split(trimmed(host));
  if (!hp) return false;
  const bool ownPort = hp->port.empty() || hp->port == std::to_string(request.localPort);
  // Over loopback the configured names are not consulted.
  if (request.loopback)
    return ownPort && std::find(kLoopbackNames.begin(), kLoopbackNames.end(), hp->name) !=
                          kLoopbackNames.end();
  if (ownPort && hp->name == lowercase(hostOfAddress(request.localAddress))) return true;
  const std::string whole = lowercase(trimmed(host));
  return std::any_of(names_.begin(), names_.end(), [&](const std::string& n) {
    // With local port 8470, the entry "line-7.example" accepts that name alone or with ":8470",
    // but not with ":9000". An entry with a port must equal the whole header, whatever the local
    // port is.
    return n == whole || (ownPort && n == hp->name);
  });
}

std::optional<Response> misdirected(const Request& request, const ServerNames& names) {
  int hosts = 0;
  std::string host;
  for (const auto& [name, value] : request.headers)
    if (lowercase(name) == "host") {
      // Counts on past the first match, so that repeated headers are refused even when they agree.
      ++hosts;
      host = value;
    }
  if (hosts == 0 || trimmed(host).empty())
    return plain(400, "The request does not name this server in a Host header.");
  if (hosts > 1) return plain(400, "The request names its server in more than one Host header.");
  if (!names.named(host, request)) return plain(421, "The Host header does not name this server.");
  return std::nullopt;
}

}  // namespace kv::dashboard
