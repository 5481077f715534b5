// Message boxes and file dialogs as real Qt dialogs, answering in the model's numbers. They open
// over their owner, or over the host's window when none was given (the session's dialogs are
// made before it): above the progress window of the operation that raised them, and centred on
// the host's window.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"

class QWidget;

namespace kv::app::qt {

// What a message box style asks for: the buttons in order, the default one and the icon.
struct MessageBoxLook {
  std::vector<QMessageBox::StandardButton> buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};
MessageBoxLook messageBoxLook(int32_t style);
// The title a box shows: a plug-in's library name becomes the product's ("kv52r280Cal" is
// "kvvalmo — Calibration"), no title the product's name, any other as it is.
QString boxTitle(const std::string& title);
// The host's main window while it is shown; else null.
QWidget* hostWindow();
// The model's answer for a button; 0 for one no style offers.
int32_t answerFor(QMessageBox::StandardButton button);

// "Desc (*.a)|*.a|All (*.*)|*.*" as Qt name filters: "Desc (*.a)", "All (*)".
QStringList nameFilters(const std::string& filter);

class QtDialogs : public ui::Dialogs {
 public:
  explicit QtDialogs(QWidget* owner) : owner_(owner) {}
  QWidget* owner() const;

  int32_t msgBox(const std::string& text, int32_t style, const std::string& title) override;
  ui::FileDialogResult showOpen(const ui::FileDialogOptions& options) override;
  ui::FileDialogResult showSave(const ui::FileDialogOptions& options) override;

 private:
  ui::FileDialogResult fileDialog(const ui::FileDialogOptions& options, bool save);

  QPointer<QWidget> owner_;
};

}  // namespace kv::app::qt
