// Bus errors as the user sees them: a short status text, in some cases a message box, and
// after repeated silence from the gauge the question whether to ignore future errors; and
// the UI log, one line per event, written while the device's target INI switches it on.
#pragma once

#include <cstdint>
#include <string>

#include "chemistry/core/chem_module.h"
#include "chemistry/core/ini_value.h"

namespace kv::chem {

void ReportCommError(ChemModule& m, int32_t code);
// The gauge answered again: the failed communication and the count of its silences start over.
// What the user answered to the question stands.
void CommunicationRestored(ChemModule& m);
void WriteUILog(ChemModule& m, const std::string& text);

// What the core's transfers report and log through.
class ScreenReporting : public ChemReporting {
 public:
  explicit ScreenReporting(ChemModule& m) : m_(m) {}
  void ReportCommError(int32_t code) override { kv::chem::ReportCommError(m_, code); }
  void WriteUILog(const std::string& text) override { kv::chem::WriteUILog(m_, text); }

 private:
  ChemModule& m_;
};

}  // namespace kv::chem
