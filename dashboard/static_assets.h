// The script and style sheet the pages load: served by the program itself, so the pages need
// nothing from elsewhere and the policy can forbid inline script. Their bytes are the files in
// dashboard/assets/, carried into the program at build time.
#pragma once

#include <string_view>

namespace kv::dashboard {

std::string_view appJs();
std::string_view appCss();

}  // namespace kv::dashboard
