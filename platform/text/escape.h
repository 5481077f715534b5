// A text on one printed line: line breaks, tabs and other control characters written as
// \n, \r, \t and \xHH, so that a reader can tell them and a line stays a line.
#pragma once

#include <string>
#include <string_view>

namespace kv::text {

// `prefixed` are characters written with a backslash before them (a backslash, a quote),
// for output that is read back.
std::string escapeControls(std::string_view s, std::string_view prefixed = {});

// A CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line
// break, or begins or ends with a blank; else as it is.
std::string csvField(std::string_view s);

}  // namespace kv::text
