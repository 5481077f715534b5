// Private-profile INI access. Section and key names compare case-insensitively; a value is
// everything after the first '=' of its line, blanks included (comments are the caller's
// business). A missing, unreadable or binary file reads as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::ini {

// The value, or `defaultValue` when the file, section or key is missing; at most
// bufferSize - 1 characters, as a caller's fixed buffer would hold.
std::string readString(std::string_view section, std::string_view key,
                       std::string_view defaultValue, const std::string& file,
                       std::size_t bufferSize);

// Missing file, section or key: `defaultValue`. Otherwise the leading decimal number of the
// value (blanks before it and a sign allowed), 0 when it does not start with one.
int32_t readInt(std::string_view section, std::string_view key, int32_t defaultValue,
                const std::string& file);

// Sets section/key to value, creating the file, the section or the key as needed and keeping
// every other line as it was. The file is replaced atomically, so a failed write leaves it
// intact. Returns false when nothing was written: names or value that would break the
// file's structure, a file that is not text, or an I/O failure.
bool writeString(std::string_view section, std::string_view key, std::string_view value,
                 const std::string& file);

// The keys of a section in file order, as written (empty for a missing file or section).
std::vector<std::string> readKeys(std::string_view section, const std::string& file);

// The same rules on a file's text, for tools and tests: the value of section/key, and the
// text with section/key set (nothing when the names or value would break the structure).
std::optional<std::string> valueIn(std::string_view content, std::string_view section,
                                   std::string_view key);
std::optional<std::string> withValue(std::string_view content, std::string_view section,
                                     std::string_view key, std::string_view value);

}  // namespace kv::ini
