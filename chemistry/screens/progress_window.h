// frmProgress: the window long operations show while they work, kept above the others.
#pragma once

#include <memory>
#include <string>

#include "chemistry/core/chem_module.h"
#include "platform/ui/controls.h"

namespace kv::chem {

class ProgressWindow : public ChemProgress {
 public:
  explicit ProgressWindow(ui::WindowSystem& windows);

  void DoProgress(const std::string& caption, const std::string& label) override;
  void SetProgress(int16_t value) override;
  void StopProgress() override;

  bool m_bCancel = false;
  bool m_bFormLoaded = false;
  ui::Form& form() { return form_; }

 private:
  ui::Form form_;
  ui::Label* label_;
  ui::ProgressBar* bar_;
};

}  // namespace kv::chem
