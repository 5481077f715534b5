// Message boxes and file dialogs. Styles and answers use the platform's numbers; a cancelled
// file dialog that was asked to raise an error reports the platform's cancel error (32755).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kv::ui {

namespace mb {
constexpr int32_t kOkOnly = 0;
constexpr int32_t kOkCancel = 1;
constexpr int32_t kAbortRetryIgnore = 2;
constexpr int32_t kYesNoCancel = 3;
constexpr int32_t kYesNo = 4;
constexpr int32_t kRetryCancel = 5;
constexpr int32_t kCritical = 16;
constexpr int32_t kQuestion = 32;
constexpr int32_t kExclamation = 48;
constexpr int32_t kInformation = 64;
constexpr int32_t kDefaultButton2 = 256;
constexpr int32_t kDefaultButton3 = 512;

constexpr int32_t kOk = 1, kCancel = 2, kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7;

// The answers a box of this style offers, in button order.
std::vector<int32_t> buttons(int32_t style);
int32_t defaultAnswer(int32_t style);
int32_t icon(int32_t style);  // 0, kCritical, kQuestion, kExclamation or kInformation
// "ok", "cancel", "yes", ... and back; 0 for an unknown word.
const char* answerName(int32_t answer);
int32_t answerFromName(const std::string& word);
}  // namespace mb

struct FileDialogOptions {
  std::string filter;  // "Chem Files(*.chem)|*.chem|All Files (*.*)|*.*"
  int filterIndex = 1;
  std::string defaultExt;  // with or without a leading "*." or "."
  std::string initDir;
  std::string fileName;  // proposed name, may be a pattern such as "*.chem"
  std::string title;
  bool cancelError = false;
  bool fileMustExist = false;
  bool pathMustExist = false;
  bool overwritePrompt = false;
  bool hideReadOnly = false;
};

// A save dialog for a CSV export: the filter, the extension, the proposed name and the
// overwrite question every export asks.
FileDialogOptions csvSaveOptions(std::string title, std::string fileName);

struct FileDialogResult {
  int32_t error = 0;  // 32755 when cancelled with cancelError set
  std::string fileName;
  bool cancelled() const { return fileName.empty(); }
};

struct FilterEntry {
  std::string description;
  std::vector<std::string> patterns;  // "*.chem"
};
std::vector<FilterEntry> parseFilter(const std::string& filter);
// Appends the default extension to a name that has none.
std::string withDefaultExtension(const std::string& path, const std::string& defaultExt);

class Dialogs {
 public:
  virtual ~Dialogs();
  // Modal; returns the answer (mb::kOk, mb::kYes, ...).
  virtual int32_t msgBox(const std::string& text, int32_t style, const std::string& title) = 0;
  virtual FileDialogResult showOpen(const FileDialogOptions& options) = 0;
  virtual FileDialogResult showSave(const FileDialogOptions& options) = 0;
};

// Answers from queues and records every box, for tests and scripted runs. A message box with
// no queued answer (or one its buttons do not offer) takes its default button; a file dialog
// with no queued answer is cancelled.
class ScriptedDialogs : public Dialogs {
 public:
  enum class Kind { Message, Open, Save };
  struct Shown {
    Kind kind = Kind::Message;
    std::string text;  // message text, or the file dialog's title
    std::string title;
    int32_t style = 0;
    int32_t answer = 0;            // message boxes
    bool answerWasQueued = false;  // false: the default button was taken
    std::string rejectedAnswer;    // a queued answer the box did not offer
    FileDialogOptions options;     // file dialogs
    std::string fileName;          // file dialogs: the chosen file, empty when cancelled
  };

  void queueAnswer(int32_t answer) { answers_.push_back(answer); }
  void queueFile(std::string path) { files_.push_back(std::move(path)); }
  void queueFileCancel() { files_.push_back(std::string()); }
  size_t pendingAnswers() const { return answers_.size(); }
  size_t pendingFiles() const { return files_.size(); }

  const std::vector<Shown>& shown() const { return shown_; }
  std::vector<Shown> takeShown();

  int32_t msgBox(const std::string& text, int32_t style, const std::string& title) override;
  FileDialogResult showOpen(const FileDialogOptions& options) override;
  FileDialogResult showSave(const FileDialogOptions& options) override;

 private:
  FileDialogResult fileDialog(Kind kind, const FileDialogOptions& options);

  std::deque<int32_t> answers_;
  std::deque<std::string> files_;
  std::vector<Shown> shown_;
};

}  // namespace kv::ui
