// SHA-256 of bytes, as lower-case hex: what a record says a file was, without keeping it.
#pragma once

#include <string>
#include <string_view>

namespace kv::text {

std::string sha256Hex(std::string_view bytes);

}  // namespace kv::text
