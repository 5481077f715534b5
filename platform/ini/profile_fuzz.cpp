// Any text is an INI file: reading never fails, and setting a key then reading it gives the
// value back while the other keys keep theirs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini/profile.h"
#include "platform/text/names.h"

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line names a section, a key and a value; the rest is the file.
  size_t nl = in.find('\n');
  std::string_view head = in.substr(0, nl), content = nl == in.npos ? "" : in.substr(nl + 1);
  size_t a = head.find('|'), b = head.find('|', a == head.npos ? a : a + 1);
  if (a == head.npos || b == head.npos) return 0;
  std::string_view section = head.substr(0, a), key = head.substr(a + 1, b - a - 1),
                   value = head.substr(b + 1);

  auto before = kv::ini::valueIn(content, "Other", "k");
  auto written = kv::ini::withValue(content, section, key, value);
  if (!written) return 0;
  auto back = kv::ini::valueIn(*written, section, key);
  if (!back || *back != value) std::abort();
  bool sameTarget =
      kv::text::sameName(trim(section), "Other") && kv::text::sameName(trim(key), "k");
  if (!sameTarget && kv::ini::valueIn(*written, "Other", "k") != before) std::abort();
  return 0;
}
