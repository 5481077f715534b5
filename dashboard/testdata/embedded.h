// Files carried into the test program as the dashboard carries its script and style sheet.
#pragma once

#include <string_view>

namespace kv::dashboard {

std::string_view awkwardBytes();
std::string_view emptyFile();

}  // namespace kv::dashboard
