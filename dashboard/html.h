// The dashboard's HTML: every value escaped, and the layout each page shares.
#pragma once

#include <string>
#include <string_view>

namespace kv::dashboard {

// &, <, >, " and ' as entities, so a value is text in any element or quoted attribute.
std::string escapeHtml(std::string_view text);

// A whole page: the header with its links and the pack search, then `main` (already HTML).
std::string pageHtml(const std::string& title, const std::string& main);

// A table that scrolls sideways inside a box of its own when it is wider than the screen, so
// that the page itself never does. `table` is the whole <table>...</table>.
std::string scrollingTable(const std::string& table);

// <a class="csv" href="...">CSV</a> for a page's download.
std::string csvLink(const std::string& href);

}  // namespace kv::dashboard
