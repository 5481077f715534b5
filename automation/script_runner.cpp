/*
 * Turns script text into command runs: run reads the lines, runLine splits one into words, and
 * parse looks up the row in the first group that owns the leading word. The row's handler works on
 * the one ScriptContext the runner holds, so a session opened by one line serves the next. check
 * takes the same path but stops before the handler and needs no context. A failure travels up as
 * false with a reason, and run keeps the first and prints it.
 */
#include "automation/script_runner.h"

#include <exception>
#include <istream>
#include <ostream>
#include <span>

namespace kv::app {
namespace {

using Words = std::vector<std::string>;

const std::vector<const CommandGroup*>& groups() {
  static const std::vector<const CommandGroup*> all{
      &sessionWords(), &controlWords(),   &busWords(),  &recordWords(),
      &simWords(),     &procedureWords(), &meterWords()};
  return all;
}

// The row a line names, from the group its first word belongs to, and its words read; null
// with the reason.
const ScriptCommand* parse(const Words& w, script::Args& args, std::string& failure) {
  for (const CommandGroup* g : groups()) {
    const std::span<const ScriptCommand> rows(*g);
    if (script::owns(rows, w[0])) return script::parse(rows, w, args, failure);
  }
  failure = "unknown command \"" + w[0] + "\"";
  return nullptr;
}

// A reason as FAIL prints it, its line breaks and other control characters escaped so that
// the mark stays one line.
std::string oneLine(const std::string& s) {
  std::string e;
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up would compare as negative; the cast keeps UTF-8
    // text from being escaped.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      e += script::escaped(std::string(1, c));
    else
      e += c;
  }
  return e;
}

bool blankOrComment(const std::string& line) {
  size_t first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == '#';
}

}  // namespace

ScriptRunner::ScriptRunner(std::string hostFolder, Clock& clock, std::ostream& out)
    : cx_(std::move(hostFolder), clock, out) {}

int ScriptRunner::run(std::istream& script) {
  std::ostream& out = cx_.out;
  std::string line, failure;
  for (int n = 1; std::getline(script, line); ++n) {
    const bool ok = runLine(line, failure);
    // Lines count from 1, so 0 can mean none failed; with reply marks, later failures leave the
    // first in place.
    if (!ok && !failedLine_) {
      failedLine_ = n;
      failure_ = failure;
    }
    if (replyMarks_) {
      if (blankOrComment(line)) continue;
      if (ok)
        out << "OK " << n << "\n";
      else
        out << "ERR " << n << " " << oneLine(failure) << "\n";
      out.flush();
    } else if (!ok) {
      out << "FAIL line " << n << ": " << failure << "\n";
      out.flush();
      return 1;
    }
  }
  out.flush();
  return failedLine_ ? 1 : 0;
}

bool ScriptRunner::runLine(const std::string& line, std::string& failure) {
  Words w;
  if (blankOrComment(line)) return true;
  if (!splitWords(line, w)) {
    failure = "a quote is not closed";
    return false;
  }
  // An exception from parsing or from a handler becomes this line's failure, so a run with reply
  // marks goes on.
  try {
    script::Args args;
    const ScriptCommand* c = parse(w, args, failure);
    return c && c->run(cx_, args, failure);
  } catch (const std::exception& e) {
    failure = std::string("error: ") + e.what();
  } catch (...) {
    failure = "unexpected error";
  }
  return false;
}

bool ScriptRunner::check(const std::string& line, std::string& failure) {
  Words w;
  if (!splitWords(line, w)) {
    failure = "a quote is not closed";
    return false;
  }
  script::Args args;
  return w.empty() || parse(w, args, failure);
}

}  // namespace kv::app
