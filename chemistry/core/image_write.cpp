#include "chemistry/core/image_write.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

#include "chemistry/core/communication.h"
#include "chemistry/core/flash_image.h"
#include "gauge/commands.h"
#include "host/operation_recorder.h"
#include "platform/fs/files.h"

namespace kv::chem {
namespace {

namespace rom = gauge::rom;
using gauge::kRomAddress;

constexpr Pace kPace = Pace::kPolled;  // the write is new: nothing relies on its timing
// Tries in total, the first one included.
constexpr int kRowAttempts = 3;
// writeRow's message spells this limit out as "1 s", so the two have to change together.
constexpr int32_t kProgramLimitMs = 1000;
constexpr int kSteps = 3 * rom::kRows;  // backup read, programming, verify: a step a row each
constexpr int kNameVariants = 100;
const char* const kTitle = "kvChem_Tarn";

int rowAddress(int row) { return rom::kFlashBase + rom::kRowSize * row; }

std::string rowName(int row) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "row %d (0x%04X)", row, rowAddress(row));
  return buf;
}

// Reasons start in lower case because the log puts them after a colon; only the user's message
// opens with one. The cast is needed because toupper is undefined for negative char values.
std::string capitalized(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string rowsWritten(int n) {
  return std::to_string(n) + " of " + std::to_string(rom::kRows) + " rows";
}

// The image must reach to the end of the row, 1024 bytes for row 31. The closing 0x00 behind them
// belongs to no row.
RomRow rowOf(const std::string& image, int row) {
  RomRow r{};
  std::copy_n(image.begin() + rom::kRowSize * row, rom::kRowSize, r.begin());
  return r;
}

void log(ChemModule& m, const std::string& text) {
  if (m.reporting) m.reporting->WriteUILog(" kvCHEM : " + text);
}

// Without dialogs the answer counts as No, so differing rows are not programmed unasked.
bool ask(ChemModule& m, const std::string& text, int32_t defaultButton) {
  return m.dialogs && m.dialogs->msgBox(text, ui::mb::kYesNo | ui::mb::kQuestion | defaultButton,
                                        kTitle) == ui::mb::kYes;
}

// The progress bar over the three passes of a write.
class Steps {
 public:
  explicit Steps(ChemModule& m) : m_(m) {}
  void next() {
    ++done_;
    // Integer percent of 96 steps: 33 after the backup read, 66 after programming, 100 after the
    // verify. A write that ends early leaves the bar where it was.
    if (m_.progress) m_.progress->SetProgress(static_cast<int16_t>(done_ * 100 / kSteps));
  }

 private:
  ChemModule& m_;
  int done_ = 0;
};

// The gauge's whole flash as an image: 0, or the failing row's status.
int32_t readFlash(ChemModule& m, std::string& image, Steps& steps) {
  // Filling with zeros also sets the closing byte, which the loop never touches.
  image.assign(kImageSize, '\0');
  for (int i = 0; i < rom::kRows; ++i, steps.next()) {
    RomRow row{};
    if (int32_t st = ReadRomRow(m, i, row, kPace)) return st;
    std::copy(row.begin(), row.end(), image.begin() + rom::kRowSize * i);
  }
  return 0;
}

// ROM mode and what the flash holds: empty, or why not (and out of ROM mode again).
std::string enterAndRead(ChemModule& m, const ImageWrite& w, std::string& held, Steps& steps) {
  std::string why;
  if (EnterRomMode(m, w.cmd, w.key, kPace) != 0)
    why = "the gauge did not enter ROM mode: check the full-access key and the connection";
  else if (readFlash(m, held, steps) != 0)
    why = "the data flash could not be read from the device";
  // On success the gauge stays in ROM mode, and leaving it becomes the caller's duty. A failed
  // entry is followed by a leave as well.
  if (!why.empty()) LeaveRomMode(m, kPace);
  return why;
}

int32_t sendProgram(ChemModule& m, uint8_t code, int row, const RomRow& bytes) {
  const int address = rowAddress(row);
  const auto lo = static_cast<uint8_t>(address & 0xFF), hi = static_cast<uint8_t>(address >> 8);
  // The checksum covers the code, both address bytes, the count and the data. Code 0x0A, row 3
  // (0x4060) and 32 bytes of 0xFF give 10 + 96 + 64 + 32 + 8160 = 8362, or 0x20AA: 0xAA goes out
  // as the low byte, 0x20 as the high one. The largest possible sum fits in these two bytes.
  int sum = code + lo + hi + rom::kRowSize;
  for (uint8_t b : bytes) sum += b;
  const std::pair<uint8_t, uint8_t> head[] = {{rom::kCommand, code},
                                              {rom::kAddressLow, lo},
                                              {rom::kAddressHigh, hi},
                                              {rom::kCount, rom::kRowSize}};
  for (auto [command, value] : head)
    if (int32_t st = WriteI2CByte(m, command, value, kRomAddress)) return st;
  std::array<uint8_t, rom::kRowSize + 1> data{};  // one longer, as the UI log shows it
  std::copy(bytes.begin(), bytes.end(), data.begin());
  if (int32_t st = WriteI2CByteArray(m, rom::kData, data, rom::kRowSize, kRomAddress)) return st;
  if (int32_t st = WriteI2CByte(m, rom::kChecksumLow, static_cast<uint8_t>(sum % 256), kRomAddress))
    return st;
  return WriteI2CByte(m, rom::kChecksumHigh, static_cast<uint8_t>(sum / 256), kRomAddress);
}

// A row is written when it reads back as meant; what the bus acknowledged does not decide it.
// Empty, or why the row failed.
std::string writeRow(ChemModule& m, uint8_t code, int row, const RomRow& want) {
  int32_t sent = 0;
  for (int attempt = 0; attempt < kRowAttempts; ++attempt) {
    // A failed send is only remembered, since the row may have been programmed all the same and
    // the read-back decides. The status is used after the last attempt, and is that attempt's own.
    sent = sendProgram(m, code, row, want);
    // A gauge that stays silent or cannot be read ends the row at once; only a row that reads back
    // different is sent again.
    if (int32_t st = AwaitGauge(m, kRomAddress, kProgramLimitMs))
      return "the gauge did not answer within 1 s of programming it (status " + std::to_string(st) +
             ")";
    RomRow held{};
    if (int32_t st = ReadRomRow(m, row, held, kPace))
      return "it could not be read back (status " + std::to_string(st) + ")";
    if (held == want) return {};
  }
  if (sent != 0)
    return "the gauge did not take the program command (status " + std::to_string(sent) + ")";
  return "it read back different from the image " + std::to_string(kRowAttempts) + " times";
}

struct Outcome {
  // Counts rows that read back right. The row that failed is not among them, though its bytes may
  // have changed.
  int written = 0;
  std::string failure;  // naming the row; empty when all went well
};

// Every row of the image that differs from what the gauge held, then all rows read again.
Outcome programAndVerify(ChemModule& m, uint8_t code, const std::string& image,
                         const std::string& held, Steps& steps, bool stoppable) {
  Outcome o;
  for (int i = 0; i < rom::kRows; ++i, steps.next()) {
    // Asked before each row, differing or not, and never within one, so a row already begun is
    // finished first. The verify pass does not ask.
    if (stoppable && m.gHost && m.gHost->stopRequested()) {
      o.failure = "the write was stopped on request before " + rowName(i);
      return o;
    }
    const RomRow want = rowOf(image, i);
    // This compares with the snapshot, not with the gauge, so held must have been read since the
    // flash last changed. The continue still advances the progress bar.
    if (want == rowOf(held, i)) continue;
    if (auto why = writeRow(m, code, i, want); !why.empty()) {
      o.failure = "programming " + rowName(i) + " failed: " + why;
      return o;
    }
    ++o.written;
  }
  // Skipped rows are read here too: so far only the snapshot vouched for them.
  for (int i = 0; i < rom::kRows; ++i, steps.next()) {
    RomRow now{};
    if (int32_t st = ReadRomRow(m, i, now, kPace)) {
      o.failure = "the read verify failed at " + rowName(i) + ": it could not be read (status " +
                  std::to_string(st) + ")";
      return o;
    }
    if (now != rowOf(image, i)) {
      o.failure = "the read verify failed at " + rowName(i) + ": it differs from the image";
      return o;
    }
  }
  return o;
}

// Uses the same comparison as programAndVerify, so the number in the question is the number of
// rows it sets out to program.
int differingRows(const std::string& a, const std::string& b) {
  int n = 0;
  for (int i = 0; i < rom::kRows; ++i) n += rowOf(a, i) != rowOf(b, i);
  return n;
}

// "name.dfi", else "name_2.dfi" and on: an existing file is never replaced. Empty when none is
// free.
std::string freePath(const std::string& folder, const std::string& name) {
  const size_t dot = name.rfind('.');
  // Only the last dot splits the name: "a.b.dfi" gives "a.b_2.dfi". A name without a dot gets the
  // number at its end.
  const std::string stem = name.substr(0, dot),
                    ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int variant = 1; variant <= kNameVariants; ++variant) {
    const std::string path =
        folder + "/" + (variant == 1 ? name : stem + "_" + std::to_string(variant) + ext);
    if (!fs::exists(path)) return path;
  }
  return {};
}

// Empty once the backup is on disk as the image; else why not.
std::string saveBackup(const ImageWrite& w, const std::string& image, std::string& path) {
  std::error_code ec;
  // A folder that exists already is no error here.
  std::filesystem::create_directories(w.backupFolder, ec);
  if (ec) return "the backup folder " + w.backupFolder + " cannot be made: " + ec.message();
  path = freePath(w.backupFolder, w.backupName);
  if (path.empty()) return "there is no free name for the backup in " + w.backupFolder;
  if (auto e = fs::writeFileAtomic(path, image))
    return "the backup " + path + " cannot be written: " + e.message();
  if (fs::readFile(path) != image)
    return "the backup " + path + " does not read back as it was written";
  return {};
}

bool confirmWrite(ChemModule& m, int rows, const ImageWrite& w, const std::string& backup) {
  return ask(m,
             std::to_string(rows) + " of the 32 data flash rows in the device differ from " +
                 w.source +
                 " and will be programmed; the other rows stay as they are. The device's data "
                 "flash as it is now was saved to " +
                 backup + ". Program the device now?",
             ui::mb::kDefaultButton2);
}

// The backup goes back the way the image went in; a stop request that ended the write does
// not end the restore the user then chose.
void offerRestore(ChemModule& m, const ImageWrite& w, const std::string& backup,
                  const std::string& image) {
  const std::string kept = " It is kept in " + backup + ".";
  if (!ask(m,
           "Restore the backup " + backup +
               " to the device? It holds the data flash as it was before this write.",
           0)) {
    tellUser(m, "The backup was not restored." + kept);
    log(m, "Backup not restored");
    return;
  }
  // A new count, because the restore makes its own three passes and the bar starts over.
  Steps steps(m);
  std::string held;
  Outcome o;
  // The flash is read afresh, as the broken-off write has changed it. Comparing with this state
  // sends back just the rows that now differ from the backup.
  o.failure = enterAndRead(m, w, held, steps);
  if (o.failure.empty()) {
    o = programAndVerify(m, w.programRow, image, held, steps, false);
    // Only needed after a successful entry; enterAndRead has already left ROM mode when it returns
    // a reason.
    LeaveRomMode(m, kPace);
  }
  log(m, "Backup restore: " + rowsWritten(o.written) + " written");
  if (o.failure.empty()) {
    tellUser(m, "The backup was restored and verified: " + rowsWritten(o.written) + " written.");
    log(m, "Backup restored and verified");
  } else {
    tellUser(m, "The backup could not be restored: " + o.failure + "." + kept);
    log(m, "Backup restore failed: " + o.failure);
  }
}

// Fit only for failures before the first row is programmed, since its message promises that
// nothing was written.
int32_t refuse(ChemModule& m, const std::string& why) {
  tellUser(m, capitalized(why) + ". Nothing was written.");
  log(m, "Data flash write failed: " + why);
  return kShownFailure;
}

}  // namespace

std::string imageFileProblem(const std::string& bytes) {
  if (bytes.size() != kImageSize)
    return "it has " + std::to_string(bytes.size()) + " bytes, an image has " +
           std::to_string(kImageSize) + " (32 rows of 32 bytes and a closing 0x00)";
  // back() needs a string that is not empty, which the size check above guarantees.
  if (bytes.back() != '\0') {
    char buf[8];
    // Without the cast a byte from 0x80 up would be sign-extended where char is signed, and print
    // as 0xFFFFFF80.
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned char>(bytes.back()));
    return std::string("its last byte is ") + buf + ", an image closes with 0x00";
  }
  return {};
}

std::optional<uint8_t> parseProgramRow(const std::string& text) {
  unsigned v = 0;
  // Two digits at most keep the value within 0xFF, so the cast at the end loses nothing.
  if (text.empty() || text.size() > 2) return std::nullopt;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  // from_chars stops quietly at the first character that is no digit: "1G" parses as 1, and only
  // the end pointer shows the leftover.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return static_cast<uint8_t>(v);
}

std::string backupName(const std::string& device, const std::string& firmware, bool rom,
                       const DateTime& utc) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02dZ", utc.year, utc.month, utc.day,
                utc.hour, utc.minute, utc.second);
  return device + "_" + firmware + "_backup_" + stamp + (rom ? ".rom" : ".dfi");
}

DateTime utcNow() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0: 126 and 11 become 2026 and 12.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int32_t WriteFlashImage(ChemModule& m, const ImageWrite& w) {
  if (auto why = imageProvenanceProblem(w.image, w.source, w.device); !why.empty())
    return refuse(m, why);
  Steps steps(m);
  std::string held, backup;
  if (auto why = enterAndRead(m, w, held, steps); !why.empty()) return refuse(m, why);
  if (auto why = w.layout ? imageLayoutProblem(w.image, w.source, held, *w.layout, w.device)
                          : std::string();
      !why.empty()) {
    LeaveRomMode(m, kPace);
    return refuse(m, why);
  }
  if (auto why = saveBackup(w, held, backup); !why.empty()) {
    LeaveRomMode(m, kPace);
    return refuse(m, why);
  }
  log(m, "Backup of the device data flash: " + backup);
  host::noteInput(m.gHost, "backup", backup);
  const int differing = differingRows(w.image, held);
  if (differing > 0 && !confirmWrite(m, differing, w, backup)) {
    LeaveRomMode(m, kPace);
    log(m, "Data flash write declined: nothing was written");
    return kShownFailure;
  }
  const Outcome o = programAndVerify(m, w.programRow, w.image, held, steps, true);
  const int32_t left = o.failure.empty() ? LeaveRomModeQuietly(m, kPace) : LeaveRomMode(m, kPace);
  host::noteValue(m.gHost, "rows written", "0", std::to_string(o.written));
  host::noteVerify(m.gHost, "read verify", o.failure.empty());
  log(m, "Data flash write: " + rowsWritten(o.written) + " written");
  if (o.failure.empty() && left != 0) {
    // Programmed, but not done: the one last box says both, as the record does.
    tellUser(m, "Data flash programmed and verified: " + rowsWritten(o.written) +
                    " written, but the gauge did not leave ROM mode (status " +
                    std::to_string(left) + "): " + kStillInRomMode);
    log(m, "Data flash programmed and verified; the gauge did not leave ROM mode");
    return left;
  }
  if (o.failure.empty()) {
    tellUser(m, "Data flash programmed and verified: " + rowsWritten(o.written) + " written.");
    log(m, "Data flash programmed and verified");
    return 0;
  }
  tellUser(m, capitalized(o.failure) + ". " + rowsWritten(o.written) + " were written.");
  log(m, "Data flash write failed: " + o.failure);
  offerRestore(m, w, backup, held);
  return kShownFailure;
}

}  // namespace kv::chem
