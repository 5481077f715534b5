/*
 * Builds the Response values that the router and the pages hand back: a status, a list of headers
 * and a body that is moved in where the caller gives one. failure is the common path for errors:
 * it picks the builder that fits the form asked for, and storeUnavailable takes that same path
 * with the status fixed at 503.
 */
#include "dashboard/responses.h"

#include "dashboard/html.h"
#include "records/json_writer.h"

namespace kv::dashboard {
namespace {

// A status without a case of its own, such as 500, reads "Server error".
const char* titleOf(int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 401:
      return "Access token needed";
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 414:
      return "Request too long";
    case 503:
      return "Records unavailable";
    default:
      return "Server error";
  }
}

}  // namespace

Response htmlAnswer(int status, std::string html) {
  return {status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(html)};
}

Response jsonAnswer(int status, std::string json) {
  return {status, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(json)};
}

Response csvAnswer(const std::string& fileName, std::string csv) {
  return {200,
          {{"Content-Type", "text/csv; charset=utf-8"},
           {"Content-Disposition", "attachment; filename=\"" + fileName + "\""}},
          std::move(csv)};
}

Response redirectTo(const std::string& location) {
  return {303, {{"Location", location}, {"Content-Type", "text/plain; charset=utf-8"}}, ""};
}

Response failure(Form form, int status, const std::string& reason) {
  switch (form) {
    case Form::Json:
      return jsonAnswer(status, records::jsonText(records::Json{{"error", reason}}));
    case Form::Csv:
      return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, reason + "\n"};
    case Form::Html:
      // HTML leaves the switch for the page built below, where the reason is escaped because it
      // can carry text from elsewhere, such as an exception's message.
      break;
  }
  const std::string title = titleOf(status);
  return htmlAnswer(status, pageHtml(title, "<h1>" + escapeHtml(title) + "</h1>\n<p id=\"error\">" +
                                                escapeHtml(reason) + "</p>\n"));
}

Response storeUnavailable(Form form, const std::string& why) {
  return failure(form, 503, "The records cannot be read: " + why);
}

}  // namespace kv::dashboard
