// The kinds of answer the pages give, each with its content type.
#pragma once

#include <string>

#include "dashboard/request.h"

namespace kv::dashboard {

// How a page is asked for: the HTML page, its CSV download, or the JSON behind it.
enum class Form { Html, Csv, Json };

Response htmlAnswer(int status, std::string html);
Response jsonAnswer(int status, std::string json);
// An attachment named `fileName`.
Response csvAnswer(const std::string& fileName, std::string csv);
Response redirectTo(const std::string& location);
// A failure in the form asked for: a small page, {"error": ...}, or plain text.
Response failure(Form form, int status, const std::string& reason);
// The store could not be opened or read: 503, saying why.
Response storeUnavailable(Form form, const std::string& why);

}  // namespace kv::dashboard
