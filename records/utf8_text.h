// Every text a record holds is UTF-8: the stores, the JSON documents and the line's server all
// rely on it. Text is checked where it enters (an option, a script line, a setting).
#pragma once

#include <string>
#include <string_view>

namespace kv::records {

// Empty when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF); else why not, naming the first byte that breaks it (counted from 1):
// "not UTF-8 text (byte 2 is 0xFF)".
std::string notUtf8(std::string_view text);

}  // namespace kv::records
