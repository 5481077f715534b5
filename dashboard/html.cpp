/*
 * Builds HTML by joining strings, without checking that the pieces fit together. The page title
 * and the link target go through escapeHtml() here. The main content and the table are inserted as
 * they stand, so whoever builds them must have escaped the values inside them first.
 */
#include "dashboard/html.h"

namespace kv::dashboard {

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // One pass over the input, so the & of an entity just added is not escaped again: a<b becomes
    // a&lt;b. Text that is already escaped gets escaped twice, &lt; turning into &amp;lt;.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string pageHtml(const std::string& title, const std::string& main) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         escapeHtml(title) +
         " - kvValmo</title>\n<link rel=\"stylesheet\" href=\"/app.css\">\n"
         "<script src=\"/app.js\" defer></script>\n</head>\n<body>\n<header>\n"
         "<nav><a href=\"/\">Line</a> <a href=\"/failures\">Failures</a> "
         "<a href=\"/records\">Records</a></nav>\n"
         "<form id=\"find-pack\" action=\"/packs\" method=\"get\">"
         "<input name=\"serial\" placeholder=\"Pack serial\" maxlength=\"128\" required> "
         "<button type=\"submit\">Find pack</button></form>\n</header>\n<main>\n" +
         main + "</main>\n</body>\n</html>\n";
}

std::string scrollingTable(const std::string& table) {
  return "<div class=\"table-scroll\">\n" + table + "</div>\n";
}

std::string csvLink(const std::string& href) {
  return "<p><a class=\"csv\" href=\"" + escapeHtml(href) + "\">Download CSV</a></p>\n";
}

}  // namespace kv::dashboard
