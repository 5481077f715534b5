/*
 * Keeps one progress form that is built once and reused: DoProgress sets its texts and shows it,
 * SetProgress moves the bar, StopProgress unloads it. m_bFormLoaded and m_bCancel carry the state
 * between these calls.
 */
#include "chemistry/screens/progress_window.h"

namespace kv::chem {

ProgressWindow::ProgressWindow(ui::WindowSystem& windows) : form_("frmProgress", windows) {
  form_.setCaption("Progress...");
  form_.setControlBox(false);
  form_.setBorderStyle(ui::Form::BorderStyle::FixedDialog);
  form_.setStartUpPosition(ui::Form::StartUp::WindowsDefault);
  form_.move(0, 0, 5400, 1800);
  label_ = &form_.add<ui::Label>("lblProgress");
  label_->move(240, 150, 4900, 500);
  label_->setWordWrap(true);
  bar_ = &form_.add<ui::ProgressBar>("prgProgress");
  bar_->move(240, 750, 4900, 350);
  auto& cancel = form_.add<ui::CommandButton>("cmdProgress");
  cancel.setCaption("Cancel");
  cancel.move(1950, 1200, 1500, 400);
  cancel.setVisible(false);
  // A click only raises m_bCancel and changes the label; it does not close the form.
  cancel.Click.connect([this] {
    m_bCancel = true;
    label_->setCaption("CANCELLATION IN PROGRESS - please wait a few seconds");
  });
  form_.Load.connect([this] { form_.setTopMost(true); });  // KeepOnTop
}

void ProgressWindow::DoProgress(const std::string& caption, const std::string& label) {
  m_bCancel = false;
  label_->setCaption(label);
  form_.setCaption(caption);
  // A further call while the form is up changes the texts and clears the cancel flag, without
  // showing it again.
  if (!m_bFormLoaded) {
    form_.show();
    m_bFormLoaded = true;
  }
}

void ProgressWindow::SetProgress(int16_t value) { bar_->setValue(value); }

void ProgressWindow::StopProgress() {
  m_bCancel = false;
  m_bFormLoaded = false;
  form_.unload();
}

}  // namespace kv::chem
