/*
 * Turns an Observation into lines of text and back, so that a child process can hand its result to
 * its parent through a pipe. Each line is a key, a space and a value; free text, file contents and
 * flash images travel as hex, so a newline in them cannot be taken for the end of a line. The two
 * directions share no table of keys, so a field added to one must be added to the other under the
 * same name. A closing "end" line marks the text as whole, and decoding succeeds only on reaching
 * it.
 */
#include "tools/campaign/wire.h"

#include <sstream>

namespace kv::campaign {
namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

bool unhex(const std::string& s, std::string& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    // hex writes upper-case digits only, and this relies on it: "A7" gives 10 << 4 | 7, which is
    // 0xA7.
    auto v = [](char c) { return c >= 'A' ? c - 'A' + 10 : c - '0'; };
    out += static_cast<char>(v(s[i]) << 4 | v(s[i + 1]));
  }
  return true;
}

std::string flashText(const FlashImage& f) { return hex(std::string(f.begin(), f.end())); }

bool flashFrom(const std::string& s, FlashImage& f) {
  std::string b;
  if (!unhex(s, b) || b.size() != f.size()) return false;
  std::copy(b.begin(), b.end(), f.begin());
  return true;
}

}  // namespace

std::string encodeObservation(const Observation& o) {
  std::ostringstream s;
  s << "harness " << o.harnessFailed << "\n"
    << "reason " << hex(o.harnessReason) << "\n"
    << "transfers " << o.transfers << "\n"
    << "before " << flashText(o.before) << "\n"
    << "flash " << flashText(o.flash) << "\n"
    << "mode " << (o.mode.empty() ? "-" : o.mode) << "\n"
    << "success " << o.claimedSuccess << "\n"
    << "failure " << o.shownFailure << "\n"
    << "restore " << o.claimedRestore << "\n"
    << "exit " << o.exitStatus << "\n"
    << "whole " << o.wholeChemistry << "\n";
  // The line is left out when there is no file, so the decoder keeps a missing file apart from an
  // empty one.
  if (o.file) s << "file " << hex(*o.file) << "\n";
  for (const auto& m : o.messages) s << "message " << hex(m) << "\n";
  s << "end\n";
  return s.str();
}

bool decodeObservation(const std::string& text, Observation& o) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "end") return true;
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    std::string bytes;
    if (key == "harness")
      o.harnessFailed = value == "1";
    else if (key == "reason")
      unhex(value, o.harnessReason);
    else if (key == "transfers")
      o.transfers = std::stoll(value);
    else if (key == "before" && !flashFrom(value, o.before))
      return false;
    else if (key == "flash" && !flashFrom(value, o.flash))
      return false;
    else if (key == "mode")
      o.mode = value;
    else if (key == "success")
      o.claimedSuccess = value == "1";
    else if (key == "failure")
      o.shownFailure = value == "1";
    else if (key == "restore")
      o.claimedRestore = value == "1";
    else if (key == "exit")
      o.exitStatus = std::stoi(value);
    else if (key == "whole")
      o.wholeChemistry = value == "1";
    else if (key == "file" && unhex(value, bytes))
      o.file = bytes;
    else if (key == "message" && unhex(value, bytes))
      o.messages.push_back(bytes);
  }
  // The text ran out before its end line, as when a child dies while writing; runAll then calls
  // the run a crash.
  return false;
}

}  // namespace kv::campaign
