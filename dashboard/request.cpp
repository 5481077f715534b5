/*
 * Decodes and encodes the texts of a request and looks up its headers and parameters. parseParams
 * splits a query into pairs and has percentDecode undo the escapes in each name and value; one
 * broken escape rejects the whole query. Lookups of headers and parameters go through the list in
 * order and return the first match.
 */
#include "dashboard/request.h"

#include "platform/text/names.h"

namespace kv::dashboard {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> headerIn(const std::vector<std::pair<std::string, std::string>>& all,
                                    const std::string& name) {
  for (const auto& [n, v] : all)
    if (text::sameName(n, name)) return v;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Request::header(const std::string& name) const {
  return headerIn(headers, name);
}

std::optional<std::string> Response::header(const std::string& name) const {
  return headerIn(headers, name);
}

std::optional<std::string> percentDecode(const std::string& s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits have to lie within the text, so "%4" fails like "%zz". For "%2F" the byte is 2
      // * 16 + 15 = 47, a '/'.
      const int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += plusIsSpace && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::string percentEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // char may be signed; without the cast a byte such as 0xC3 could be negative and index outside
    // kHex.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '_' || u == '.' || u == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::optional<Params> parseParams(const std::string& query) {
  Params params;
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    // Splitting comes before decoding, so an escaped %26 or %3D stays part of its name or value.
    const std::string pair = query.substr(at, end - at);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      auto name = percentDecode(pair.substr(0, eq), true);
      auto value = percentDecode(eq == std::string::npos ? "" : pair.substr(eq + 1), true);
      if (!name || !value) return std::nullopt;
      params.emplace_back(std::move(*name), std::move(*value));
    }
    at = end + 1;
  }
  return params;
}

// The pointer leads into `params` and holds only while that list lives unchanged.
const std::string* param(const Params& params, const std::string& name) {
  for (const auto& [n, v] : params)
    if (n == name) return &v;
  return nullptr;
}

}  // namespace kv::dashboard
