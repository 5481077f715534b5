#include "chemistry/screens/error_reporting.h"

#include <cstdio>

#include "chemistry/core/ini_value.h"
#include "platform/clock/wall_time.h"
#include "platform/fs/files.h"
#include "platform/ini/profile.h"

namespace kv::chem {
namespace {

const char* const kTitle = "kvChem_Tarn";
constexpr const char* kCantCommunicate =
    "Can't communicate with target device! Please check connections";

// The host's code for a target it cannot reach at all: no status text, the question instead.
constexpr int32_t kUnreachable = 2;
// No Acknowledge reports in a row that make the question.
constexpr int kNoAcksBeforeQuestion = 3;

struct CodeEffect {
  int32_t code;
  const char* status;  // null: no status text
  const char* box;     // null: no box
};

constexpr CodeEffect kCodes[] = {
    {1, "Lost Sync Byte", nullptr},
    {3, "No RS-232 Response", kCantCommunicate},
    {6, "USB Unknown Error", nullptr},
    {7, "USB Incorrect Parameter", kCantCommunicate},
    {8, "USB Timeout",
     "USB Timeout! Please check connections. For DFI read problem, verify device was never sealed"},
    {9, "USB Invalid data", nullptr},
    {10, "USB Unsolicited Pkt", nullptr},
    {13, "Check Comm Port", nullptr},
    {108, "USB Unsolicited Packet", nullptr},
    {260, "SMBC Locked Low or clock stretch timeout", nullptr},
    {516, "SMBD Locked Low by device", nullptr},
    {host::status::kNoAcknowledge, "No Acknowledge from gauge", nullptr},
    {1028, "SMBD not released for master to gen STOP bit", nullptr},
    {1284, "Bus locked before trying to transmit", nullptr},
};

void setStatus(ChemModule& m, const char* text) {
  if (m.gStatusLabel) m.gStatusLabel->setCaption(text);
}

void ask(ChemModule& m) {
  // With no dialogs to ask through, the answer stays No: the failure is still recorded and later
  // errors are not ignored.
  int32_t answer = ui::mb::kNo;
  if (m.dialogs)
    answer = m.dialogs->msgBox(
        "Communication with the target device cannot be established. Please check the "
        "connections. kvChem cannot operate without an I2C connection to the device. Do you "
        "wish to ignore future errors?",
        ui::mb::kYesNo | ui::mb::kCritical | ui::mb::kDefaultButton2, "WARNING!");
  m.gCommFailed = true;
  m.IgnoreErrors = answer == ui::mb::kYes;
}

std::string dateTime(const ChemModule& m) {
  DateTime d = m.clock ? m.clock->now() : localDateTime();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

}  // namespace

void ReportCommError(ChemModule& m, int32_t code) {
  if (code == 0) return;
  if (code == kUnreachable) {
    if (!m.IgnoreErrors) ask(m);
    return;
  }
  for (const CodeEffect& c : kCodes) {
    if (c.code != code) continue;
    setStatus(m, c.status);
    if (c.box && m.dialogs) m.dialogs->msgBox(c.box, ui::mb::kOkOnly, kTitle);
    if (code == host::status::kNoAcknowledge && ++m.NoAckCount >= kNoAcksBeforeQuestion) {
      m.NoAckCount = 0;
      if (!m.IgnoreErrors) ask(m);
    }
    return;
  }
  setStatus(m, "Target Board Not Responding ");
}

void CommunicationRestored(ChemModule& m) {
  m.gCommFailed = false;
  m.NoAckCount = 0;
}

void WriteUILog(ChemModule& m, const std::string& text) {
  // The dots are replaced in the module's own gTargetInfo, so the change outlasts this call:
  // 550.1.10 becomes 550_1_10.
  for (char& c : m.gTargetInfo)
    if (c == '.') c = '_';
  const std::string target = m.hostFolder + targetIniRel(m, m.gTargetInfo);
  int32_t on = ini::readInt("UILogging", "Log", 0, target);
  // Only the low 16 bits count: 1 switches the log on, 65536 leaves it off.
  if ((on & 0xFFFF) == 0) return;
  // A log that cannot be written never interrupts a transfer.
  fs::appendFile(m.hostFolder + "/kvValmo_uilog.log", dateTime(m) + "  :  " + text + "\r\n");
}

}  // namespace kv::chem
