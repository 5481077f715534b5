/*
 * Simulates a gauge chip at register level: bus transfers go in, and a data flash, a normal and a
 * ROM mode and settable faults decide what comes back. A transfer starts in beginTransfer(), which
 * fires armed faults and catches up with the clock, then passes the acknowledge checks and runs
 * byte by byte through the registers of the current mode. Nothing runs in the background:
 * calibrations and flash programming finish when updateTimers() next runs. Readings are computed
 * from the true values, the set errors and the calibration held in flash, so writing calibration
 * changes what the gauge reports.
 */
#include "sim/sim_gauge.h"

#include <algorithm>
#include <cmath>

#include "sim/gauge_float.h"
#include "sim/sim_meter.h"

namespace kv::sim {
namespace {

constexpr size_t kLogLimit = 200000;
constexpr uint8_t kRomReadFlash = 0x07;
constexpr uint8_t kRomLeave = 0x0F;
constexpr int kRows = kFlashSize / kBlockSize;

int clampInt(double v, int lo, int hi) {
  return static_cast<int>(std::clamp(std::nearbyint(v), double(lo), double(hi)));
}

// Both halves work on negative values as two's complement: -250 is 0xFF06, so lo gives 0x06 and hi
// 0xFF.
uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

}  // namespace

std::unique_ptr<SimGauge> SimGauge::create(Clock& clock, const xcfg::Model& description,
                                           SimConfig config, std::string* error) {
  auto flash = DataFlash::fromDescription(description, error);
  if (!flash) return nullptr;
  return std::unique_ptr<SimGauge>(new SimGauge(clock, description, std::move(*flash), config));
}

SimGauge::SimGauge(Clock& clock, const xcfg::Model& description, DataFlash flash, SimConfig config)
    : clock_(clock),
      description_(description),
      flash_(std::move(flash)),
      config_(config),
      style_(simStyle(config.style)),
      meter_(std::make_unique<SimMeter>()) {
  meter_->setTruth(truth_);
  // The gain the chip's front end really has, taken as what its flash holds at the start.
  nominalGain_ = calFloat(style_.ccGainRow, style_.ccGain, 1.0);
  // measure() divides by this gain. The negated test also catches NaN, which compares false with
  // everything.
  if (!(nominalGain_ > 0) || !std::isfinite(nominalGain_)) nominalGain_ = 1.0;
}

SimGauge::~SimGauge() = default;

void SimGauge::setTruth(const Truth& t) {
  truth_ = t;
  meter_->setTruth(t);
}

// ---- Host operations and bus framing --------------------------------------------------

int32_t SimGauge::CheckForError() {
  // Errors come out oldest first, one a call, and 0 means that none is left.
  if (hostErrors_.empty()) return 0;
  int32_t code = hostErrors_.front();
  hostErrors_.pop_front();
  return code;
}

// Passing time changes nothing by itself: what came due meanwhile takes effect at the next
// transfer.
void SimGauge::Delay(int32_t ms) { clock_.sleepMs(ms); }

void SimGauge::I2CPower(int16_t value) { power_ = value; }

void SimGauge::beginTransfer() {
  // The search starts anew each round because a fault may change the list. A fault that re-arms
  // itself with 0 each time would keep this loop from ending.
  for (;;) {
    auto due = std::find_if(armed_.begin(), armed_.end(),
                            [&](const Armed& a) { return a.beforeTransfer <= transfers_; });
    if (due == armed_.end()) break;
    auto fault = std::move(due->fault);
    armed_.erase(due);  // before it runs: a fault may arm or clear others
    fault(*this);
  }
  ++transfers_;
  // Comes before the address is judged, so a flash whose programming time is over acknowledges
  // this very transfer.
  updateTimers();
}

// The address phase: a programming flash, the other mode's address and a gauge silenced
// whole leave the address itself unanswered.
bool SimGauge::addressAcknowledged(uint8_t address) {
  // Has a meaning only after a refusal; acknowledges() turns it to false when the command byte is
  // what was refused.
  lastNackAtAddress_ = true;
  if (programming_) return false;  // a programming flash answers no address at all
  if (address != (romMode_ ? kRomAddress : kNormalAddress)) return false;
  // A positive count is used up one transfer at a time, a negative one lasts until it is changed.
  // Transfers refused above do not use it up.
  if (nackAllCount_ != 0) {
    if (nackAllCount_ > 0) --nackAllCount_;
    return false;
  }
  return true;
}

// A random NACK is a glitch that loses the address; it is drawn last, as it always was, so
// that a seeded run repeats.
bool SimGauge::glitched() {
  // The rate is tested first: at 0 no number is drawn and the random sequence does not move.
  return nackRate_ > 0 && std::uniform_real_distribution<double>(0, 1)(nackRng_) < nackRate_;
}

bool SimGauge::acknowledges(uint8_t address, uint8_t command) {
  if (!addressAcknowledged(address)) return false;
  // The command is the first register of a transfer, so a block read that merely passes over this
  // register is not refused.
  if (nackCommand_ == command && nackCommandCount_ != 0) {
    if (nackCommandCount_ > 0) --nackCommandCount_;
    lastNackAtAddress_ = false;
    return false;
  }
  return !glitched();
}

// An address with no command byte, so a command fault does not apply; it still counts as a
// transfer and can set off armed faults.
int32_t SimGauge::probe(uint8_t address, bool read) {
  beginTransfer();
  const int32_t st = addressAcknowledged(address) && !glitched() ? 0 : host::status::kNoAcknowledge;
  log(address, 0, !read, nullptr, 0, st);
  return st;
}

void SimGauge::log(uint8_t address, uint8_t command, bool write, const uint8_t* bytes, int n,
                   int32_t status) {
  // Half the log goes at once, the oldest 100000 entries, so that the shift of the rest is rare.
  if (log_.size() >= kLogLimit) log_.erase(log_.begin(), log_.begin() + kLogLimit / 2);
  log_.push_back({clock_.monotonicMs(), address, command, write,
                  std::vector<uint8_t>(bytes, bytes + n), status});
}

int32_t SimGauge::readBlock(uint8_t command, int count, uint8_t* buffer, int& delivered,
                            uint8_t address) {
  beginTransfer();
  delivered = 0;
  if (!acknowledges(address, command)) {
    log(address, command, false, buffer, 0, host::status::kNoAcknowledge);
    return host::status::kNoAcknowledge;
  }
  // A short read still ends with status 0, so the caller has to compare delivered with count. A
  // limit of 0 acknowledges and delivers nothing; a negative one is no limit.
  int n = deliverAtMost_ >= 0 ? std::min(count, deliverAtMost_) : count;
  // One measurement serves the whole block, so that with noise the two bytes of a word still
  // belong together. Bytes read in separate transfers may not.
  if (!romMode_) beginRead();
  for (int i = 0; i < n; ++i) {
    auto reg = static_cast<uint8_t>(command + i);
    buffer[i] = romMode_ ? readRomRegister(reg) : readRegister(reg);
  }
  delivered = n;
  log(address, command, false, buffer, n, 0);
  return 0;
}

int32_t SimGauge::writeBlock(uint8_t command, const uint8_t* data, int count, uint8_t address) {
  beginTransfer();
  if (!acknowledges(address, command)) {
    log(address, command, true, data, count, host::status::kNoAcknowledge);
    return host::status::kNoAcknowledge;
  }
  for (int i = 0; i < count; ++i) {
    auto reg = static_cast<uint8_t>(command + i);
    // Asked anew for each byte, as a byte can switch the mode: once a write to 0x65 leaves ROM
    // mode, the rest of the block goes to the normal registers.
    if (romMode_)
      writeRomRegister(reg, data[i]);
    else
      writeRegister(reg, data[i]);
  }
  log(address, command, true, data, count, 0);
  return 0;
}

// ---- Normal-mode registers ------------------------------------------------------------

uint8_t SimGauge::readRegister(uint8_t reg) {
  const int voltageReg = style_.voltageRegister;
  const int tempReg = style_.temperatureRegister;
  const int socReg = style_.socRegister;
  // Any register but base gets the high byte, so the callers first make sure that reg is base or
  // base + 1.
  auto word = [reg](int base, int value) { return reg == base ? lo(value) : hi(value); };
  // An answer stays readable until the next subcommand clears it; until then it hides the status
  // word.
  const int control = answer_ ? *answer_ : controlStatus();

  if (reg <= 0x01) return word(0x00, control);
  if (config_.macRegister > 0x01 && (reg == config_.macRegister || reg == config_.macRegister + 1))
    return word(config_.macRegister, control);
  if (reg == voltageReg || reg == voltageReg + 1) return word(voltageReg, snapshot_.voltage);
  if (reg == tempReg || reg == tempReg + 1) return word(tempReg, snapshot_.temperature);
  if (reg == 0x0A || reg == 0x0B) return word(0x0A, snapshot_.current);
  if (reg == 0x0E || reg == 0x0F) return word(0x0E, config_.flags);
  // A straight line from 3000 mV (0) to 4200 mV (100): 3600 mV gives 600 / 12 = 50.
  if (reg == socReg || reg == socReg + 1)
    return word(socReg, clampInt((snapshot_.voltage - 3000) / 12.0, 0, 100));
  if (reg == 0x3A || reg == 0x3B)
    return word(0x3A, calMode_ && style_.calModeInFlagsWord ? 0x4000 : 0);
  if (reg == 0x3E) return dfSubclass_;
  if (reg == 0x3F) return dfBlock_;
  if (reg >= 0x40 && reg < 0x40 + kBlockSize) return staged_[reg - 0x40];
  if (reg >= 0x79 && reg < 0x79 + kRawBlockSize) return rawBlock()[reg - 0x79];
  return 0;
}

// The snapshot's readings where the style's raw layout puts them.
std::array<uint8_t, kRawBlockSize> SimGauge::rawBlock() const {
  const RawLayout& at = style_.raw;
  const Reading& r = snapshot_;
  std::array<uint8_t, kRawBlockSize> raw{};
  auto put = [&raw](int pos, int value) {
    // A negative position marks a field that this style's layout lacks.
    if (pos < 0) return;
    raw[static_cast<size_t>(pos)] = lo(value);
    raw[static_cast<size_t>(pos) + 1] = hi(value);
  };
  // One byte holds no sign: a count of -5 shows as 0 and 300 as 255.
  if (at.counterIsByte)
    raw[static_cast<size_t>(at.counter)] = static_cast<uint8_t>(std::clamp(r.rawCc, 0, 255));
  else
    put(at.counter, r.rawCc);
  put(at.voltage, r.voltage);
  put(at.temperature, r.rawTemp);
  put(at.shortedVoltage, r.voltage);
  put(at.shortedTemperature, r.rawTemp);
  return raw;
}

void SimGauge::writeRegister(uint8_t reg, uint8_t value) {
  // The low byte is only held; the high byte runs the word. Writing 0x2D here and then 0x00 to
  // 0x01 runs 0x002D, so the order matters.
  if (reg == 0x00) {
    controlLow_ = value;
  } else if (reg == 0x01) {
    subcommand(static_cast<uint16_t>(controlLow_ | value << 8));
  } else if (config_.macRegister > 0x01 && reg == config_.macRegister) {
    macLow_ = value;
  } else if (config_.macRegister > 0x01 && reg == config_.macRegister + 1) {
    subcommand(static_cast<uint16_t>(macLow_ | value << 8));
  } else if (reg == 0x3E) {
    // A new subclass starts at block 0, so a host that wants another block writes 0x3F after 0x3E.
    dfSubclass_ = value;
    dfBlock_ = 0;
    selectBlock();
  } else if (reg == 0x3F) {
    dfBlock_ = value;
    selectBlock();
  } else if (reg >= 0x40 && reg < 0x40 + kBlockSize) {
    // Changes the staged copy alone; the flash sees nothing until a matching checksum arrives at
    // 0x60.
    staged_[reg - 0x40] = value;
  } else if (reg == 0x60) {
    commitBlock(value);
  }
  // 0x61 (block data control) and 0x62 (second-row enable) are only logged.
}

void SimGauge::selectBlock() { flash_.readBlock(dfSubclass_, dfBlock_, staged_.data()); }

// The checksum is 255 less the low byte of the sum: 32 bytes of 0x10 add up to 0x200, so it is
// 0xFF. A refused commit shows no error on the bus, so a host finds out by reading the block back.
void SimGauge::commitBlock(uint8_t checksum) {
  unsigned sum = 0;
  for (uint8_t b : staged_) sum += b;
  if (checksum != static_cast<uint8_t>(255 - (sum & 0xFF))) return;
  if (config_.sealed) return;
  if (dropped()) return;
  // A subclass of 64 bytes takes blocks 0 and 1; block 2 would need 96. An absent one has size 0
  // and ends here, before its address of -1 could be used.
  if (flash_.subclassSize(dfSubclass_) < (dfBlock_ + 1) * kBlockSize) return;
  // The subclass's first row plus the block: address 96 and block 1 give row 4.
  startProgramming((flash_.subclassAddress(dfSubclass_) / kBlockSize) + dfBlock_, staged_);
}

// A dropped write is acknowledged and forgotten, while the fault lasts.
bool SimGauge::dropped() {
  if (dropCommits_ == 0) return false;
  if (dropCommits_ > 0) --dropCommits_;
  return true;
}

void SimGauge::startProgramming(int row, const std::array<uint8_t, kBlockSize>& bytes) {
  // No programming time means the row is there at once. It also keeps tearProgramming() from
  // dividing by zero, as programming_ is set only past this point.
  if (config_.flashWriteMs <= 0) {
    flash_.writeRow(row, bytes.data());
    return;
  }
  // The flash keeps the old row until updateTimers() finds the time over; meanwhile no address is
  // answered.
  programming_ = Programming{row, bytes, clock_.monotonicMs()};
}

// A row torn by a power loss: what was programmed so far, the rest still erased.
void SimGauge::tearProgramming() {
  const int64_t elapsed = clock_.monotonicMs() - programming_->startMs;
  // With a programming time of 4 ms and 1 ms gone, 32 * 1 / 4 = 8 bytes are new and the other 24
  // read 0xFF.
  const auto done = static_cast<long>(kBlockSize * elapsed / config_.flashWriteMs);
  auto torn = programming_->bytes;
  std::fill(torn.begin() + std::min<long>(done, kBlockSize), torn.end(), 0xFF);
  flash_.writeRow(programming_->row, torn.data());
  programming_.reset();
}

void SimGauge::subcommand(uint16_t word) {
  // Three words are kept because the way into ROM mode is two key words and then 0x0F00.
  recentSubcommands_.push_back(word);
  while (recentSubcommands_.size() > 3) recentSubcommands_.pop_front();
  answer_.reset();
  const int64_t now = clock_.monotonicMs();

  if (word == 0x0001) {
    answer_ = config_.deviceType;
  } else if (word == 0x0002) {
    answer_ = config_.firmware;
  } else if (word == style_.currentSubcommand) {
    // Measured now and frozen as the answer, so reading it later gives the value at the time of
    // the subcommand.
    answer_ = static_cast<uint16_t>(measure().current);
  } else if (word == 0x0009) {
    // The bit stays clear while the calibration runs; updateTimers() sets it if the offset could
    // be stored.
    offsetStored_ = false;
    boardCalPending_ = true;
    boardCalUntilMs_ = now + config_.offsetCalMs;
  } else if (word == 0x000A) {
    offsetStored_ = false;
    ccCalPending_ = true;
    ccCalUntilMs_ = now + config_.offsetCalMs;
  } else if (word == 0x000B) {
    // An offset calibration not yet done is abandoned; one done keeps its bit.
    if (ccCalPending_ || boardCalPending_) offsetStored_ = false;
    ccCalPending_ = boardCalPending_ = false;
  } else if (word == 0x0013) {
    calArmed_ = false;
  } else if (word == 0x002D) {
    calArmed_ = true;
  } else if (word == 0x0080 || word == 0x0081) {
    // Needs 0x002D first, and each use spends it: 0x002D, 0x0081 enters calibration, but a 0x0080
    // right after does nothing until 0x002D is sent again.
    if (calArmed_) setCalMode(word == 0x0081);
    calArmed_ = false;
  } else if (word == 0x001B) {
    verifyFailed_ = failVerify_ || !verifyChemistry();
  } else if (word == 0x0F00) {
    auto& r = recentSubcommands_;
    // r[2] is the 0x0F00 just added. The key words must come directly before it; another
    // subcommand in between spoils the entry.
    if (r.size() == 3 && r[0] == config_.fullAccessKey[0] && r[1] == config_.fullAccessKey[1]) {
      romMode_ = true;
      romParams_.fill(0);
      romData_.fill(0);
    }
  }
}

void SimGauge::setCalMode(bool on) {
  calMode_ = on;
  // Styles without the flags-word bit show the mode as bit 0x40 of a register byte in the flash.
  // That byte outlives a power loss, so powerCycle() has to clear it.
  if (style_.calModeInFlagsWord) return;
  uint8_t b = 0;
  // The mode has already changed here, even if the flash has no such byte.
  if (!flash_.read(kRegistersSubclass, 1, &b, 1)) return;
  b = on ? (b | 0x40) : (b & ~0x40);
  flash_.write(kRegistersSubclass, 1, &b, 1);
}

uint16_t SimGauge::controlStatus() const {
  const int64_t now = clock_.monotonicMs();
  auto running = [&](bool pending, int64_t until) {
    // busyStuck_ keeps a calibration running past its time, for as long as that fault is set.
    return pending && (busyStuck_ || now < until);
  };
  uint16_t s = 0;
  bool board = running(boardCalPending_, boardCalUntilMs_);
  // A board calibration shows both 0x0800 and 0x0400, the other kinds 0x0800 alone.
  if (now < ccaUntilMs_ || running(ccCalPending_, ccCalUntilMs_) || board) s |= 0x0800;
  if (offsetStored_) s |= 0x0200;
  if (board) s |= 0x0400;
  if (calMode_) s |= 0x1000;
  if (config_.sealed) s |= 0x2000;
  if (verifyFailed_) s |= 0x8000;
  return s;
}

// ---- ROM mode ----------------------------------------------------------------------------

uint8_t SimGauge::readRomRegister(uint8_t reg) {
  if (reg <= 0x04) return romParams_[reg];
  if (reg >= 0x05 && reg < 0x05 + kBlockSize) return romData_[reg - 0x05];
  return 0;
}

void SimGauge::writeRomRegister(uint8_t reg, uint8_t value) {
  if (reg == 0x00) {
    // Register 0 has to be written first: parameters or data sent before it are lost.
    romParams_.fill(0);  // a new command starts with no parameters and no data
    romData_.fill(0);
    romParams_[0] = value;
  } else if (reg <= 0x04) {
    romParams_[reg] = value;
  } else if (reg < 0x05 + kBlockSize) {
    romData_[reg - 0x05] = value;
  } else if (reg == 0x64) {
    // Only stored; the high byte at 0x65 starts the command, so this half must come before it.
    romChecksum_ = static_cast<uint16_t>((romChecksum_ & 0xFF00) | value);
  } else if (reg == 0x65) {
    romChecksum_ = static_cast<uint16_t>(value << 8 | (romChecksum_ & 0x00FF));
    executeRomCommand();
  }
}

// Executing consumes the data bytes: a read fills them afresh, a program takes them.
void SimGauge::executeRomCommand() {
  const uint8_t command = romParams_[0];
  unsigned expected = 0;
  // A plain sum, not inverted as in normal mode. Reading 32 bytes at 0x4000 has the parameters 07
  // 00 40 00 20, so the checksum is 0x67. Programming adds the data bytes too.
  for (uint8_t p : romParams_) expected += p;
  if (command == kRomProgramRow)
    for (uint8_t b : romData_) expected += b;
  const bool valid = romChecksum_ == expected;  // a wrong checksum executes nothing
  // Must run before the data is cleared below, because the row is taken from it.
  if (valid && command == kRomProgramRow) programRow();
  romData_.fill(0);
  if (!valid) return;
  if (command == kRomReadFlash) {
    int address = romParams_[1] | romParams_[2] << 8;
    int count = std::min<int>(romParams_[4], kBlockSize);
    int offset = address - kFlashBase;
    // The read has to lie inside the flash as a whole: 16 bytes at offset 1008 end at 1024 and are
    // copied, 17 are not and the data stays zero.
    if (offset >= 0 && offset + count <= kFlashSize)
      std::copy_n(flash_.image().begin() + offset, count, romData_.begin());
  } else if (command == kRomLeave) {
    romMode_ = false;
  }
}

// Only a whole row on its boundary programs. ROM mode took the full-access key, so a sealed
// gauge programs too.
void SimGauge::programRow() {
  const int offset = (romParams_[1] | romParams_[2] << 8) - kFlashBase;
  // The length must be exactly 32. Address 0x4040 is offset 64 and so row 2; 0x4041 programs
  // nothing.
  if (romParams_[4] != kBlockSize || offset < 0 || offset % kBlockSize != 0) return;
  if (offset / kBlockSize >= kRows) return;
  if (dropped()) return;
  startProgramming(offset / kBlockSize, romData_);
}

// ---- Laws ------------------------------------------------------------------------------

int16_t SimGauge::flashWord(int subclass, int offset) const {
  uint8_t b[2] = {0, 0};
  // A negative offset marks a value the style does not have; it reads as 0, like one outside the
  // subclass.
  if (offset < 0 || !flash_.read(subclass, offset, b, 2)) return 0;
  return static_cast<int16_t>(b[0] << 8 | b[1]);
}

double SimGauge::calFloat(int row, int offset, double fallback) const {
  uint8_t b[4];
  // The fallback covers a missing value, not a senseless one: whatever is stored is decoded and
  // returned.
  if (offset < 0 || !flash_.read(row, offset, b, 4)) return fallback;
  return decodeGaugeFloat(b);
}

uint16_t SimGauge::voltageScale() const {
  // Without a stored scale the factor in measure() is exactly 1.
  if (style_.voltScale < 0) return kNominalVoltageScale;
  return static_cast<uint16_t>(flashWord(kCalRow1, style_.voltScale));
}

double SimGauge::noise(double sigma) const {
  if (sigma <= 0) return 0;
  // Each draw moves the sequence on, so with a seeded run an extra measurement shifts the noise of
  // all later ones.
  return std::normal_distribution<double>(0, sigma)(noiseRng_);
}

SimGauge::Reading SimGauge::measure() const {
  Reading r;
  double v = truth_.voltageMv * errors_.voltageGain * voltageScale() / kNominalVoltageScale;
  r.voltage = clampInt(v + noise(noiseMv_), 0, 65535);
  // Tenths of a kelvin: 25 degrees give 250 + 2732 = 2982.
  r.rawTemp = clampInt((truth_.temperatureC + errors_.temperatureOffsetC) * 10 + 2732, 0, 65535);
  int tempOffset = 0;
  uint8_t b = 0;
  if (style_.tempOffset >= 0 && flash_.read(kCalRow1, style_.tempOffset, &b, 1))
    tempOffset = static_cast<int8_t>(b);
  r.temperature = std::clamp(r.rawTemp + tempOffset, 0, 65535);

  // The front end's counts use the gain fixed at construction, the reported current the gain in
  // flash now. With both at 2, 100 mA give -50 counts and read as 100; writing 4 to the flash
  // makes it 200.
  double counts = -truth_.currentMa / (nominalGain_ * errors_.ccGain) + errors_.ccOffset +
                  errors_.boardOffset + noise(noiseCounts_);
  r.rawCc = clampInt(counts, -32768, 32767);
  double gain = calFloat(style_.ccGainRow, style_.ccGain, nominalGain_);
  int offset16 = style_.ccOffset >= 0 ? flashWord(kCalRow1, style_.ccOffset) : 0;
  if (style_.boardOffset >= 0 && flash_.read(kCalRow1, style_.boardOffset, &b, 1)) offset16 += b;
  // Stored offsets are sixteenths of a count. A chip offset of 3 turns -50 into -47 and 100 mA
  // into 94, until a stored 48 takes the 3 off again.
  double current = -gain * (r.rawCc - offset16 / 16.0);
  r.current = std::isfinite(current) ? clampInt(current, -32768, 32767) : 0;
  return r;
}

void SimGauge::beginRead() { snapshot_ = measure(); }

// The offsets an offset calibration measures, in sixteenths of a count: the chip's own with
// its input shorted; the whole front end, whatever current flows, for the board.
void SimGauge::updateTimers() {
  const int64_t now = clock_.monotonicMs();
  // Comes before the calibrations: a row holding older bytes would otherwise overwrite an offset
  // just stored in it.
  if (programming_ && now >= programming_->startMs + config_.flashWriteMs) {
    flash_.writeRow(programming_->row, programming_->bytes.data());
    programming_.reset();
  }
  if (ccCalPending_ && !busyStuck_ && now >= ccCalUntilMs_) {
    ccCalPending_ = false;
    offsetStored_ = storeOffset(style_.ccOffset, clampInt(16 * errors_.ccOffset, -32768, 32767));
  }
  if (boardCalPending_ && !busyStuck_ && now >= boardCalUntilMs_) {
    boardCalPending_ = false;
    // Current flowing during a board calibration is taken for offset: 100 mA at a gain of 2 adds
    // -50 counts, so a true result needs no load.
    double load = -truth_.currentMa / (nominalGain_ * errors_.ccGain);
    // With a byte of its own the board offset is stored apart and unsigned, so a negative one
    // becomes 0. Otherwise chip and board offset share one word, which replaces an earlier chip
    // calibration.
    if (style_.boardOffset >= 0) {
      auto board = static_cast<uint8_t>(clampInt(16 * (errors_.boardOffset + load), 0, 255));
      offsetStored_ = flash_.write(kCalRow1, style_.boardOffset, &board, 1);
    } else {
      offsetStored_ = storeOffset(
          style_.ccOffset,
          clampInt(16 * (errors_.ccOffset + errors_.boardOffset + load), -32768, 32767));
    }
  }
}

bool SimGauge::storeOffset(int place, int value) {
  // False leaves the stored bit clear, so the host sees a calibration that ended without a result.
  if (place < 0) return false;
  uint8_t b[2] = {hi(value), lo(value)};
  return flash_.write(kCalRow1, place, b, 2);
}

// The static chemistry checksum over what the flash holds now: both bytes of the Chem ID, of
// the two OCV tables, of the R_b table(s) and of the two voltage limits.
bool SimGauge::verifyChemistry() const {
  auto stored =
      findItem(description_, "Configuration", "Integrity Data", "Static Chem DF Checksum");
  if (!stored) return true;  // nothing to verify on this device
  unsigned sum = 0;
  auto addBytes = [&](int subclass, int offset, int n) {
    std::vector<uint8_t> b(static_cast<size_t>(n));
    if (flash_.read(subclass, offset, b.data(), n))
      for (uint8_t x : b) sum += x;
  };
  // The named first item only finds the subclass; the bytes are taken from the given offset, two
  // for each word.
  auto addTable = [&](const char* cls, const char* sub, const char* first, int offset, int words) {
    if (auto place = findItem(description_, cls, sub, first))
      addBytes(place->subclass, offset, 2 * words);
  };
  auto addItem = [&](const char* cls, const char* sub, const char* item) {
    if (auto place = findItem(description_, cls, sub, item))
      addBytes(place->subclass, place->offset, 2);
  };
  addItem("OCV Table", "OCVa Table", "Chem ID");
  addTable("OCV Table", "OCVa Table", "Voltage_a 0", 2, 40);
  addTable("OCV Table", "OCVb Table", "Voltage_b 0", 0, 40);
  // A device has either a Hi and Lo pair of tables or a single one; the pair is looked for first.
  if (findItem(description_, "R_b Hi Table", "R_b Hi Table", "R_b 0")) {
    addTable("R_b Hi Table", "R_b Hi Table", "R_b 0", 0, 15);
    addTable("R_b Lo Table", "R_b Lo Table", "R_b 0", 0, 15);
  } else {
    addTable("R_b Table", "R_b Table", "R_b 0", 0, 15);
  }
  addItem("Gas Gauging", "OL Cfg", "Q Invalid MaxV");
  addItem("Gas Gauging", "OL Cfg", "Q Invalid MinV");
  // Fifteen bits are compared: a sum of 0x9234 matches a stored 0x1234, and a stored value with
  // its top bit set matches nothing.
  return (sum & 0x7FFF) == static_cast<uint16_t>(flashWord(stored->subclass, stored->offset));
}

// ---- Settings, faults, inspection --------------------------------------------------------

void SimGauge::setNoise(double voltageMv, double ccCounts, uint32_t seed) {
  noiseMv_ = voltageMv;
  noiseCounts_ = ccCounts;
  noiseRng_.seed(seed);
}

// Runs out by the clock alone; a stuck busy fault does not prolong it.
void SimGauge::startCca(int32_t ms) { ccaUntilMs_ = clock_.monotonicMs() + ms; }

void SimGauge::nackCommand(uint8_t command, int count) {
  nackCommand_ = command;
  nackCommandCount_ = count;
}

void SimGauge::nackAll(int count) { nackAllCount_ = count; }

void SimGauge::nackRate(double probability, uint32_t seed) {
  nackRate_ = probability;
  nackRng_.seed(seed);
}

void SimGauge::shortReads(int deliverAtMost) { deliverAtMost_ = deliverAtMost; }

void SimGauge::dropCommits(int count) { dropCommits_ = count; }

// Noise, measurement errors, running calibrations and a row being programmed are not faults in
// this sense and go on.
void SimGauge::clearFaults() {
  nackCommand_ = -1;
  nackCommandCount_ = nackAllCount_ = 0;
  nackRate_ = 0;
  deliverAtMost_ = -1;
  busyStuck_ = failVerify_ = false;
  dropCommits_ = 0;
  hostErrors_.clear();
  armed_.clear();
}

void SimGauge::armAfter(int transfers, std::function<void(SimGauge&)> fault) {
  // With 0 the fault runs at the start of the next transfer, with 2 after two more have passed; a
  // negative number counts as 0.
  armed_.push_back({transfers_ + std::max(0, transfers), std::move(fault)});
}

void SimGauge::powerCycle() {
  updateTimers();  // what came due before the loss is kept
  // What is left here was cut off midway. It is torn before the calibration bit is cleared, since
  // the torn row could otherwise bring the bit back.
  if (programming_) tearProgramming();
  if (calMode_) setCalMode(false);
  controlLow_ = macLow_ = 0;
  answer_.reset();
  recentSubcommands_.clear();
  // Flash contents, the seal, set faults and the log outlast the power loss.
  calArmed_ = calMode_ = romMode_ = verifyFailed_ = false;
  ccaUntilMs_ = ccCalUntilMs_ = boardCalUntilMs_ = -1;
  ccCalPending_ = boardCalPending_ = offsetStored_ = false;
  dfSubclass_ = dfBlock_ = 0;
  staged_.fill(0);
  romParams_.fill(0);
  romData_.fill(0);
  romChecksum_ = 0;
}

Mode SimGauge::mode() const {
  // Tested first, as ROM mode can be entered from calibration with calMode_ still set.
  if (romMode_) return Mode::Rom;
  return calMode_ ? Mode::Calibration : Mode::Normal;
}

bool SimGauge::poke(int subclass, int offset, const std::vector<uint8_t>& bytes) {
  // Goes past the seal, the checksum and the programming time. A block already staged keeps its
  // old bytes, and committing it would write them back.
  return flash_.write(subclass, offset, bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<Transaction> SimGauge::takeLog() {
  std::vector<Transaction> out;
  out.swap(log_);
  return out;
}

// Each of these measures afresh, so with noise two calls may differ from each other and from the
// registers.
int SimGauge::reportedVoltage() const { return measure().voltage; }
int SimGauge::reportedTemperatureK10() const { return measure().temperature; }
int SimGauge::reportedCurrent() const { return measure().current; }
int SimGauge::rawCoulombCounter() const { return measure().rawCc; }
int SimGauge::rawTemperatureK10() const { return measure().rawTemp; }

}  // namespace kv::sim
