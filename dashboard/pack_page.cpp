// One pack's history, newest first: every operation with its chemistry, its values before and
// after and its verifies. The JSON is the pack's passport, as `kvvalmo records` gives it.
#include <cctype>

#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/pages.h"
#include "records/record_csv.h"
#include "records/record_json.h"

namespace kv::dashboard {
namespace {

using records::Record;

const char kArrow[] = " \xE2\x86\x92 ";  // →

const records::ValueChange* chemId(const Record& r) {
  for (const auto& v : r.values)
    if (v.name == "Chem ID") return &v;
  return nullptr;
}

std::string td(const char* cls, const std::string& text) {
  return "<td class=\"" + std::string(cls) + "\">" + escapeHtml(text) + "</td>";
}

std::string listCell(const char* cls, const std::vector<std::string>& items) {
  std::string s = "<td class=\"" + std::string(cls) + "\">";
  if (!items.empty()) {
    s += "<ul>";
    for (const auto& i : items) s += "<li>" + escapeHtml(i) + "</li>";
    s += "</ul>";
  }
  return s + "</td>";
}

std::string row(const Record& r) {
  const auto* chem = chemId(r);
  std::vector<std::string> values, verifies;
  for (const auto& v : r.values) values.push_back(v.name + ": " + v.before + kArrow + v.after);
  for (const auto& v : r.verifies)
    verifies.push_back(v.name + ": " + (v.passed ? "passed" : "failed"));
  return "<tr class=\"record\" data-uuid=\"" + escapeHtml(r.uuid) + "\">" +
         td("operation", r.operation) + td("outcome", r.success ? "passed" : "failed") +
         td("time", localDateTime(r.started)) + td("station", r.station) +
         td("operator", r.operatorName) +
         td("chemistry", chem ? chem->before + kArrow + chem->after : "") +
         listCell("values", values) + listCell("verifies", verifies) +
         td("status", std::to_string(r.status)) + td("message", r.message) + "</tr>\n";
}

std::string html(const std::string& serial, const std::vector<Record>& newest) {
  const std::string encoded = percentEncode(serial);
  std::string main = "<h1 id=\"pack-serial\">" + escapeHtml(serial) + "</h1>\n";
  if (newest.empty())
    return pageHtml("Pack", main + "<p id=\"error\">No record names this pack.</p>\n");
  std::string rows;
  for (const auto& r : newest) rows += row(r);
  main += "<p>" + std::to_string(newest.size()) + (newest.size() == 1 ? " record" : " records") +
          ", first " + escapeHtml(localDateTime(newest.back().started)) + ", last " +
          escapeHtml(localDateTime(newest.front().started)) + ". <a id=\"pack-json\" href=\"" +
          escapeHtml("/api/packs/" + encoded) +
          "\">JSON</a></p>\n"
          "<table id=\"history\">\n<thead><tr><th>Operation</th><th>Outcome</th><th>Time</th>"
          "<th>Station</th><th>Operator</th><th>Chem ID</th><th>Values</th><th>Verifies</th>"
          "<th>Status</th><th>Message</th></tr></thead>\n<tbody>\n" +
          rows + "</tbody>\n</table>\n" + csvLink("/packs/" + encoded + "?format=csv");
  return pageHtml("Pack", main);
}

// A name for the download made of the serial's harmless characters.
std::string fileNameOf(const std::string& serial) {
  std::string s;
  for (char c : serial)
    s += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return "pack-" + s + ".csv";
}

}  // namespace

bool validSerial(const std::string& serial) {
  if (serial.empty()) return false;
  size_t characters = 0;
  for (char c : serial) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    characters += (u & 0xC0) != 0x80;
  }
  return characters <= 128;
}

Response packPage(const PageInput& in, const std::string& serial) {
  if (!validSerial(serial))
    return failure(in.form, 400, "a pack serial is printable text of up to 128 characters");
  std::string error;
  records::Filter f;
  f.pack = serial;
  const auto newest = in.store.query(f, error);
  if (!newest) return storeUnavailable(in.form, error);
  if (newest->empty()) {
    if (in.form == Form::Html) return htmlAnswer(404, html(serial, *newest));
    return failure(in.form, 404, "no record names the pack " + serial);
  }
  switch (in.form) {
    case Form::Csv:
      return csvAnswer(fileNameOf(serial), records::recordsCsv(*newest));
    case Form::Json:
      return jsonAnswer(200, records::packHistoryJson(serial, *newest));
    case Form::Html:
      break;
  }
  return htmlAnswer(200, html(serial, *newest));
}

}  // namespace kv::dashboard
