/*
 * Prepares text for line-based output: escapeControls rewrites it byte by byte, while csvField
 * leaves it alone unless it needs quotes.
 */
#include "platform/text/escape.h"

#include <cstdio>

namespace kv::text {

std::string escapeControls(std::string_view s, std::string_view prefixed) {
  std::string e;
  for (char c : s) {
    // Unsigned, because where char is signed the bytes from 0x80 up, as in UTF-8 text, would count
    // as below 0x20 and be escaped.
    const auto u = static_cast<unsigned char>(c);
    if (prefixed.find(c) != std::string_view::npos) {
      e += '\\';
      e += c;
    } else if (c == '\n') {
      e += "\\n";
    } else if (c == '\r') {
      e += "\\r";
    } else if (c == '\t') {
      e += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      e += hex;
    } else {
      e += c;
    }
  }
  return e;
}

std::string csvField(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos &&
      (s.empty() || (s.front() != ' ' && s.back() != ' ')))
    return std::string(s);
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace kv::text
