#include "desktop/records_csv.h"

namespace kv::app::qt {

std::string csvField(const std::string& text) {
  const bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
                     (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string deviceOf(const records::Record& r) {
  if (!r.targetKey.empty()) return r.targetKey;
  if (r.firmware.empty()) return r.deviceType;
  return r.deviceType + " " + r.firmware;
}

namespace {

template <class T, class F>
std::string joined(const std::vector<T>& items, F text) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "; " : "") + text(items[i]);
  return s;
}

}  // namespace

std::string recordsCsv(const std::vector<records::Record>& rows) {
  std::string s =
      "started,ended,station,operator,pack,device,operation,outcome,status,message,inputs,values,"
      "verifies\n";
  for (const records::Record& r : rows) {
    const std::string fields[] = {
        r.started,
        r.ended,
        r.station,
        r.operatorName,
        r.pack,
        deviceOf(r),
        r.operation,
        r.success ? "success" : "failure",
        std::to_string(r.status),
        r.message,
        joined(r.inputs, [](const records::Input& i) { return i.name + "=" + i.value; }),
        joined(r.values,
               [](const records::ValueChange& v) {
                 return v.name + ": " + v.before + " -> " + v.after;
               }),
        joined(r.verifies,
               [](const records::VerifyResult& v) {
                 return v.name + (v.passed ? ": passed" : ": failed");
               }),
    };
    bool first = true;
    for (const std::string& f : fields) {
      if (!first) s += ',';
      s += csvField(f);
      first = false;
    }
    s += '\n';
  }
  return s;
}

}  // namespace kv::app::qt
