/*
 * Decodes message box styles, parses file filters and plays dialogs from queued answers. Each
 * scripted box takes at most one entry from its queue, falls back to the default button or to a
 * cancel, and leaves a record in shown_. Open and save share fileDialog(), which completes the
 * queued name, tests it against the options and, for a save, may call msgBox() for the overwrite
 * question. That question draws on the same answer queue, so answers must be queued in the order
 * the boxes appear.
 */
#include "platform/ui/dialogs.h"

#include <algorithm>

#include "platform/fs/files.h"
#include "platform/ui/errors.h"

namespace kv::ui {

namespace mb {

std::vector<int32_t> buttons(int32_t style) {
  // The low three bits choose the button set. Style 308 (256 + 48 + 4) gives 4, Yes and No; the
  // unused values 6 and 7 fall back to OK alone.
  switch (style & 0x7) {
    case kOkCancel:
      return {kOk, kCancel};
    case kAbortRetryIgnore:
      return {kAbort, kRetry, kIgnore};
    case kYesNoCancel:
      return {kYes, kNo, kCancel};
    case kYesNo:
      return {kYes, kNo};
    case kRetryCancel:
      return {kRetry, kCancel};
    default:
      return {kOk};
  }
}

int32_t defaultAnswer(int32_t style) {
  auto b = buttons(style);
  // Bits 8 and 9 hold the default button's position, counted from 0. Style 260 (256 + 4) gives 1,
  // which is No; a position past the last button is clamped to the last.
  size_t which = static_cast<size_t>((style >> 8) & 0x3);
  return b[std::min(which, b.size() - 1)];
}

// The icons are values of one field, not separate flags: 48 is also 16 + 32, so compare the whole
// result.
int32_t icon(int32_t style) { return style & 0x70; }

const char* answerName(int32_t answer) {
  switch (answer) {
    case kOk:
      return "ok";
    case kCancel:
      return "cancel";
    case kAbort:
      return "abort";
    case kRetry:
      return "retry";
    case kIgnore:
      return "ignore";
    case kYes:
      return "yes";
    case kNo:
      return "no";
    default:
      // Empty rather than null, because callers compare it with or assign it to a std::string.
      return "";
  }
}

int32_t answerFromName(const std::string& word) {
  // Relies on the answers being consecutive from kOk (1) to kNo (7).
  for (int32_t a = kOk; a <= kNo; ++a)
    if (word == answerName(a)) return a;
  return 0;
}

}  // namespace mb

Dialogs::~Dialogs() = default;

std::vector<FilterEntry> parseFilter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= keeps an empty last part after a trailing bar, so a description with an empty pattern
  // list still forms a pair.
  while (start <= filter.size()) {
    size_t bar = filter.find('|', start);
    if (bar == std::string::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<FilterEntry> entries;
  // Parts go in pairs: "A|*.a|B|*.b;*.c" gives two entries, the second with two patterns. An
  // unpaired last part is dropped, so an empty filter gives no entries.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FilterEntry e{parts[i], {}};
    size_t p = 0;
    const std::string& pats = parts[i + 1];
    while (p <= pats.size()) {
      size_t semi = pats.find(';', p);
      if (semi == std::string::npos) semi = pats.size();
      if (semi > p) e.patterns.push_back(pats.substr(p, semi - p));
      p = semi + 1;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string withDefaultExtension(const std::string& path, const std::string& defaultExt) {
  std::string ext = defaultExt;
  // "*.csv", ".csv" and "csv" all end as "csv". "*.*" leaves "*", which names no extension, so the
  // path stays as it is.
  if (ext.rfind("*.", 0) == 0) ext.erase(0, 2);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty() || ext.find_first_of("*?") != std::string::npos) return path;
  // Only the last component is searched for a dot: "/a.b/data" gains ".csv", while "/a/run1.2"
  // counts as having an extension.
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base.find('.') != std::string::npos) return path;
  return path + "." + ext;
}

std::vector<ScriptedDialogs::Shown> ScriptedDialogs::takeShown() {
  std::vector<Shown> out;
  out.swap(shown_);
  return out;
}

int32_t ScriptedDialogs::msgBox(const std::string& text, int32_t style, const std::string& title) {
  Shown s;
  s.kind = Kind::Message;
  s.text = text;
  s.title = title;
  s.style = style;
  s.answer = mb::defaultAnswer(style);
  if (!answers_.empty()) {
    int32_t queued = answers_.front();
    // The queued answer is used up even when this box does not offer it, so it cannot slip into a
    // later box.
    answers_.pop_front();
    auto offered = mb::buttons(style);
    if (std::find(offered.begin(), offered.end(), queued) != offered.end()) {
      s.answer = queued;
      s.answerWasQueued = true;
    } else {
      s.rejectedAnswer = mb::answerName(queued);
    }
  }
  shown_.push_back(s);
  return s.answer;
}

FileDialogResult ScriptedDialogs::showOpen(const FileDialogOptions& options) {
  return fileDialog(Kind::Open, options);
}

FileDialogResult ScriptedDialogs::showSave(const FileDialogOptions& options) {
  return fileDialog(Kind::Save, options);
}

FileDialogResult ScriptedDialogs::fileDialog(Kind kind, const FileDialogOptions& options) {
  std::string chosen;
  // An empty queue and a queued empty string both mean cancel.
  if (!files_.empty()) {
    chosen = files_.front();
    files_.pop_front();
  }
  if (!chosen.empty()) {
    // The full name is built before the existence checks, which must see the final path: "out"
    // with folder "/data" and extension "csv" becomes "/data/out.csv".
    if (chosen.front() != '/')
      chosen = (options.initDir.empty() ? fs::currentDirectory() : options.initDir) + "/" + chosen;
    chosen = withDefaultExtension(chosen, options.defaultExt);
  }
  // What a real dialog refuses to return: a file or folder that must exist and does not.
  if (!chosen.empty()) {
    bool folderMissing = !fs::isDirectory(fs::parentFolder(chosen));
    if ((options.fileMustExist && !fs::exists(chosen)) || (options.pathMustExist && folderMissing))
      chosen.clear();
  }
  // Recorded before the overwrite question, so shown_ lists the boxes in the order they opened.
  Shown s;
  s.kind = kind;
  s.text = options.title;
  s.title = options.title;
  s.options = options;
  shown_.push_back(s);
  // An index, not a reference: msgBox() appends to shown_ and may move its elements.
  size_t record = shown_.size() - 1;

  if (!chosen.empty() && kind == Kind::Save && options.overwritePrompt && fs::exists(chosen)) {
    std::string name = chosen.substr(chosen.find_last_of('/') + 1);
    // The second button, No, is the default, so without a queued Yes an existing file counts as a
    // cancelled save.
    int32_t answer = msgBox(name + " already exists.\nDo you want to replace it?",
                            mb::kYesNo | mb::kExclamation | mb::kDefaultButton2, options.title);
    if (answer != mb::kYes) chosen.clear();
  }
  shown_[record].fileName = chosen;
  FileDialogResult result;
  result.fileName = chosen;
  // Without cancelError, the empty file name is the only sign of a cancel.
  if (chosen.empty() && options.cancelError) result.error = err::kDialogCancelled;
  return result;
}

// cancelError stays false, so callers must test cancelled() before writing.
FileDialogOptions csvSaveOptions(std::string title, std::string fileName) {
  FileDialogOptions o;
  o.title = std::move(title);
  o.filter = "CSV files (*.csv)|*.csv|All Files (*.*)|*.*";
  o.defaultExt = "csv";
  o.fileName = std::move(fileName);
  o.overwritePrompt = true;
  o.pathMustExist = true;
  o.hideReadOnly = true;
  return o;
}

}  // namespace kv::ui
