/*
 * Shows message boxes and file dialogs with Qt and gives the results back in the model's terms. A
 * box style is translated into buttons, default and icon, and the button clicked is translated
 * back through the same table. Open and save share one path, which sets up a QFileDialog from the
 * options and completes the chosen name with the default extension. The owner is looked up for
 * each dialog, so a main window made later is still found.
 */
#include "desktop/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "desktop/main_window.h"
#include "desktop/style.h"
#include "platform/ui/errors.h"

namespace kv::app::qt {
namespace {

// Read in both directions, by buttonFor and answerFor, so a number and a button must each appear
// in one row at most.
constexpr std::array<std::pair<int32_t, QMessageBox::StandardButton>, 7> kAnswers{{
    {ui::mb::kOk, QMessageBox::Ok},
    {ui::mb::kCancel, QMessageBox::Cancel},
    {ui::mb::kAbort, QMessageBox::Abort},
    {ui::mb::kRetry, QMessageBox::Retry},
    {ui::mb::kIgnore, QMessageBox::Ignore},
    {ui::mb::kYes, QMessageBox::Yes},
    {ui::mb::kNo, QMessageBox::No},
}};

// The plug-ins name their boxes after their libraries; the user knows the product and its parts.
struct BoxTitle {
  std::string_view library;
  const char* shown;
};
// Titles are compared whole, so "kvChem" does not catch "kvChem_Tarn" and the order of rows does
// not matter. The shown text is UTF-8 because of its dash.
constexpr std::array<BoxTitle, 4> kBoxTitles{{
    {.library = "kv52r280Cal", .shown = "kvvalmo \u2014 Calibration"},
    {.library = "kvChem_Tarn", .shown = "kvvalmo \u2014 Chemistry"},
    {.library = "kvChem", .shown = "kvvalmo \u2014 Chemistry"},
    {.library = "Error: kvChem", .shown = "kvvalmo \u2014 Chemistry"},
}};
constexpr const char* kProductName = "kvvalmo";

QMessageBox::StandardButton buttonFor(int32_t answer) {
  for (const auto& [a, b] : kAnswers)
    if (a == answer) return b;
  return QMessageBox::NoButton;
}

QMessageBox::Icon iconFor(int32_t style) {
  switch (ui::mb::icon(style)) {
    case ui::mb::kCritical:
      return QMessageBox::Critical;
    case ui::mb::kQuestion:
      return QMessageBox::Question;
    case ui::mb::kExclamation:
      return QMessageBox::Warning;
    case ui::mb::kInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// A description that already names its patterns in parentheses loses them; Qt's list
// shows the ones given after it.
QString describe(const ui::FilterEntry& entry) {
  QString description = toQString(entry.description).trimmed();
  const qsizetype open = description.lastIndexOf(QLatin1Char('('));
  // The brackets go only if they close the text and hold a '*': "Desc (*.a)" becomes "Desc" and
  // gets its patterns back below, while "Report (old)" stays whole.
  if (description.endsWith(QLatin1Char(')')) && open >= 0 &&
      description.mid(open).contains(QLatin1Char('*')))
    description = description.left(open).trimmed();
  QStringList patterns;
  for (const std::string& p : entry.patterns)
    patterns << (p == "*.*" ? QStringLiteral("*") : toQString(p));  // "*.*" is every file
  // An entry without patterns shows all files.
  if (patterns.isEmpty()) patterns << QStringLiteral("*");
  return description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Reduces "*.txt", ".txt" and "txt" to the bare "txt" that is handed to Qt as the suffix. What
// still has a wildcard, as "*.*" does after losing its "*.", gives no suffix.
QString cleanSuffix(const std::string& defaultExt) {
  QString ext = toQString(defaultExt);
  if (ext.startsWith(QStringLiteral("*."))) ext.remove(0, 2);
  if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  return ext.contains(QLatin1Char('*')) || ext.contains(QLatin1Char('?')) ? QString() : ext;
}

void configure(QFileDialog& dialog, const ui::FileDialogOptions& o, bool save) {
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // A save may name a new file, so fileMustExist counts for opening alone.
  dialog.setFileMode(!save && o.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !o.overwritePrompt);
  if (!o.title.empty()) dialog.setWindowTitle(toQString(o.title));
  if (!o.initDir.empty()) dialog.setDirectory(toQString(o.initDir));
  const QStringList filters = nameFilters(o.filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // The index counts from 1: with three filters, 2 selects the second, 0 falls back to the first
    // and 9 to the last. The clamp needs a non-empty list, or its upper bound would be -1.
    const qsizetype index = std::clamp<qsizetype>(o.filterIndex - 1, 0, filters.size() - 1);
    dialog.selectNameFilter(filters[index]);
  }
  dialog.setDefaultSuffix(cleanSuffix(o.defaultExt));
  const QString name = toQString(o.fileName);
  // A name with wildcards is a pattern rather than a file, so it is not preselected.
  if (!name.isEmpty() && !name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?')))
    dialog.selectFile(name);
}

}  // namespace

QString boxTitle(const std::string& title) {
  if (title.empty()) return QString::fromLatin1(kProductName);
  for (const BoxTitle& t : kBoxTitles)
    if (t.library == title) return QString::fromUtf8(t.shown);
  return toQString(title);
}

QWidget* hostWindow() {
  // Found by type among the top-level windows; a main window that is hidden or not yet shown does
  // not count.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<MainWindow*>(w) && w->isVisible()) return w;
  return nullptr;
}

MessageBoxLook messageBoxLook(int32_t style) {
  MessageBoxLook look;
  look.buttons.clear();
  for (int32_t answer : ui::mb::buttons(style)) look.buttons.push_back(buttonFor(answer));
  look.defaultButton = buttonFor(ui::mb::defaultAnswer(style));
  look.icon = iconFor(style);
  return look;
}

// The 0 also covers NoButton, which has no row in the table; msgBox relies on that to notice a box
// closed without a click.
int32_t answerFor(QMessageBox::StandardButton button) {
  for (const auto& [a, b] : kAnswers)
    if (b == button) return a;
  return 0;
}

QStringList nameFilters(const std::string& filter) {
  QStringList out;
  for (const ui::FilterEntry& entry : ui::parseFilter(filter)) out << describe(entry);
  return out;
}

int32_t QtDialogs::msgBox(const std::string& text, int32_t style, const std::string& title) {
  const MessageBoxLook look = messageBoxLook(style);
  QMessageBox box(owner());
  box.setIcon(look.icon);
  box.setWindowTitle(boxTitle(title));
  box.setText(toQString(text));
  QMessageBox::StandardButtons buttons;
  for (auto b : look.buttons) buttons |= b;
  box.setStandardButtons(buttons);
  box.setDefaultButton(look.defaultButton);
  box.exec();
  // With no clicked button, standardButton gives NoButton and the answer is 0, which leads to the
  // choice below.
  const int32_t answer = answerFor(box.standardButton(box.clickedButton()));
  if (answer) return answer;
  // Closed without a button: Cancel where there is one, else the default.
  for (auto b : look.buttons)
    if (b == QMessageBox::Cancel) return ui::mb::kCancel;
  return ui::mb::defaultAnswer(style);
}

// The QPointer turns null when its widget is destroyed, so dialogs then fall back to the host's
// window instead of using a dead owner.
QWidget* QtDialogs::owner() const { return owner_ ? owner_.data() : hostWindow(); }

ui::FileDialogResult QtDialogs::showOpen(const ui::FileDialogOptions& options) {
  return fileDialog(options, false);
}

ui::FileDialogResult QtDialogs::showSave(const ui::FileDialogOptions& options) {
  return fileDialog(options, true);
}

ui::FileDialogResult QtDialogs::fileDialog(const ui::FileDialogOptions& options, bool save) {
  QFileDialog dialog(owner());
  configure(dialog, options, save);
  ui::FileDialogResult result;
  // Cancelling leaves the name empty. A chosen name is completed here too, by the model's own
  // extension rule.
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    result.fileName =
        ui::withDefaultExtension(dialog.selectedFiles().front().toStdString(), options.defaultExt);
  // Cancelling is an error just for callers that asked for it; the others recognise it by the
  // empty name.
  if (result.fileName.empty() && options.cancelError) result.error = ui::err::kDialogCancelled;
  return result;
}

}  // namespace kv::app::qt
