// SimGauge: a register-level model of the fuel gauge behind the host's device interface.
//
// Bus framing (this file) is kept apart from the register logic (sim_gauge.cpp): a transfer of
// n bytes at command c reads or writes the registers c .. c+n-1 one by one. Normal mode
// answers at bus address 0xAA, ROM mode at 0x16; any other address, or the one of the other
// mode, is not acknowledged (772). docs/simulator.md describes the registers, the control
// subcommands, the laws that turn the pack's true values into readings, and the faults.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/host_device.h"
#include "platform/clock/clock.h"
#include "sim/data_flash.h"
#include "sim/sim_styles.h"
#include "xcfg/model.h"

namespace kv::sim {

class SimMeter;

constexpr uint8_t kNormalAddress = 0xAA;
constexpr uint8_t kRomAddress = 0x16;
constexpr uint16_t kNominalVoltageScale = 20451;
// The ROM-mode command that programs one 32-byte row of the flash; a target names it in its
// INI ("ROM Mode"/"ProgramRow"), since the chip's own code is a property of the device.
constexpr uint8_t kRomProgramRow = 0x0A;

struct SimConfig {
  int style = 6;                 // calibration style, a code of sim_styles.h: registers, places
  uint16_t deviceType = 0x0550;  // answer to subcommand 0x0001
  uint16_t firmware = 0x0110;    // answer to subcommand 0x0002, BCD
  uint8_t macRegister = 0x00;    // manufacturer-access register: takes the subcommands too
  std::array<uint16_t, 2> fullAccessKey{0x0414, 0x3672};
  bool sealed = false;
  int32_t offsetCalMs = 3000;  // how long a CC or board offset calibration keeps its bits
  int32_t flashWriteMs = 20;   // how long a committed block or a ROM-mode row programs,
                               // answering nothing; 0: at once
  uint16_t flags = 0x0000;     // the flags register 0x0E
};

// The pack as it really is.
struct Truth {
  double voltageMv = 3800;
  double temperatureC = 25;
  double currentMa = 0;  // negative while discharging
};

// How the chip's front end errs; 1 and 0 are a perfect chip.
struct HardwareErrors {
  double voltageGain = 1;
  double temperatureOffsetC = 0;
  double ccGain = 1;
  double ccOffset = 0;     // coulomb-counter offset of the chip, counts
  double boardOffset = 0;  // offset the board adds, counts
};

struct Transaction {
  int64_t timeMs;
  uint8_t address;
  uint8_t command;
  bool write;
  std::vector<uint8_t> bytes;  // written, or delivered
  int32_t status;
};

enum class Mode { Normal, Calibration, Rom };

class SimGauge : public host::HostDevice {
 public:
  // `description` lays out and fills the data flash and says where the chemistry tables lie.
  static std::unique_ptr<SimGauge> create(Clock& clock, const xcfg::Model& description,
                                          SimConfig config, std::string* error = nullptr);
  ~SimGauge() override;

  int32_t CheckForError() override;
  void Delay(int32_t ms) override;
  void I2CPower(int16_t value) override;

  // The pack and the chip; the bench meter on the pack sees the same truth.
  void setTruth(const Truth& t);
  const Truth& truth() const { return truth_; }
  void setErrors(const HardwareErrors& e) { errors_ = e; }
  const HardwareErrors& errors() const { return errors_; }
  SimMeter& meter() { return *meter_; }
  // Seeded noise on the raw readings (standard deviations); 0 turns it off.
  void setNoise(double voltageMv, double ccCounts, uint32_t seed);
  // An automatic offset calibration (CCA) runs for that long from now.
  void startCca(int32_t ms);

  // Faults on demand; each is undone by clearFaults(), which also disarms those of armAfter.
  void nackCommand(uint8_t command, int count = -1);  // -1: until cleared
  void nackAll(int count = -1);
  void nackRate(double probability, uint32_t seed);
  void shortReads(int deliverAtMost);  // reads deliver at most that many bytes; -1: off
  void setSealed(bool sealed) { config_.sealed = sealed; }
  void setFullAccessKey(std::array<uint16_t, 2> key) { config_.fullAccessKey = key; }
  void busyStuck(bool stuck) { busyStuck_ = stuck; }
  void failVerify(bool fail) { failVerify_ = fail; }
  // Commits and ROM-mode row programs acknowledged but not stored.
  void dropCommits(int count = -1);
  void queueHostError(int32_t code) { hostErrors_.push_back(code); }
  void clearFaults();
  // Power loss: every volatile state back to its reset value; the data flash is kept, but a
  // block or row that is programming is left torn (the bytes programmed so far, the rest 0xFF).
  void powerCycle();
  // Runs `fault` just before the (transfers+1)-th bus transfer from now (0: before the next
  // one). Each fires once; several may be armed.
  void armAfter(int transfers, std::function<void(SimGauge&)> fault);
  // Bus transfers received since creation, acknowledged or not.
  int64_t transferCount() const { return transfers_; }

  // A transfer of the address alone, no command byte (an SMBus quick command, a zero-length
  // message): 0 when the gauge acknowledges it, else 772. Counted and logged like any other,
  // with command 0.
  int32_t probe(uint8_t address, bool read);
  // Whether the last transfer that was not acknowledged failed at its address (nothing
  // answered) rather than at its command byte (the gauge answered its address, then refused).
  bool lastNackAtAddress() const { return lastNackAtAddress_; }

  // What tests and the host's tools read.
  Mode mode() const;
  uint16_t controlStatus() const;
  // The flash as it is now (a block or an offset calibration that has come due is stored
  // first).
  const DataFlash& flash() {
    updateTimers();
    return flash_;
  }
  bool poke(int subclass, int offset, const std::vector<uint8_t>& bytes);
  const SimConfig& config() const { return config_; }
  std::vector<Transaction> takeLog();
  int powerValue() const { return power_; }

  // The readings as the chip reports them now, for tests (mV, 0.1 K, mA, counts).
  int reportedVoltage() const;
  int reportedTemperatureK10() const;
  int reportedCurrent() const;
  int rawCoulombCounter() const;
  int rawTemperatureK10() const;

 protected:
  int32_t readBlock(uint8_t command, int count, uint8_t* buffer, int& delivered,
                    uint8_t address) override;
  int32_t writeBlock(uint8_t command, const uint8_t* data, int count, uint8_t address) override;

 private:
  SimGauge(Clock& clock, const xcfg::Model& description, DataFlash flash, SimConfig config);

  // Bus framing.
  void beginTransfer();  // armed faults strike, the count goes up, timers come due
  bool acknowledges(uint8_t address, uint8_t command);
  bool addressAcknowledged(uint8_t address);
  bool glitched();
  void log(uint8_t address, uint8_t command, bool write, const uint8_t* bytes, int n,
           int32_t status);

  // Register logic, normal mode.
  uint8_t readRegister(uint8_t reg);
  void writeRegister(uint8_t reg, uint8_t value);
  void subcommand(uint16_t word);
  void beginRead();  // snapshot of the live readings for one transfer
  std::array<uint8_t, kRawBlockSize> rawBlock() const;
  void commitBlock(uint8_t checksum);
  void selectBlock();
  void setCalMode(bool on);
  bool storeOffset(int place, int value);
  bool dropped();
  void startProgramming(int row, const std::array<uint8_t, kBlockSize>& bytes);
  void tearProgramming();

  // Register logic, ROM mode.
  uint8_t readRomRegister(uint8_t reg);
  void writeRomRegister(uint8_t reg, uint8_t value);
  void executeRomCommand();
  void programRow();

  // Laws.
  struct Reading {
    int voltage = 0, temperature = 0, current = 0, rawCc = 0, rawTemp = 0;
  };
  Reading measure() const;
  int16_t flashWord(int subclass, int offset) const;
  double calFloat(int row, int offset, double fallback) const;
  uint16_t voltageScale() const;
  double noise(double sigma) const;
  void updateTimers();
  bool verifyChemistry() const;

  Clock& clock_;
  xcfg::Model description_;
  DataFlash flash_;
  SimConfig config_;
  const SimStyle& style_;  // of config_.style
  double nominalGain_;

  Truth truth_;
  std::unique_ptr<SimMeter> meter_;
  HardwareErrors errors_;
  double noiseMv_ = 0, noiseCounts_ = 0;
  mutable std::mt19937 noiseRng_{1};

  // Volatile state.
  uint8_t controlLow_ = 0, macLow_ = 0;
  std::optional<uint16_t> answer_;  // of the last subcommand that has one
  std::deque<uint16_t> recentSubcommands_;
  bool calArmed_ = false, calMode_ = false, romMode_ = false;
  bool verifyFailed_ = false;
  int64_t ccaUntilMs_ = -1, ccCalUntilMs_ = -1, boardCalUntilMs_ = -1;
  bool ccCalPending_ = false, boardCalPending_ = false;
  bool offsetStored_ = false;  // status bit 9
  uint8_t dfSubclass_ = 0, dfBlock_ = 0;
  std::array<uint8_t, kBlockSize> staged_{};
  Reading snapshot_;
  std::array<uint8_t, 6> romParams_{};         // command, addr lo, addr hi, -, count
  std::array<uint8_t, kBlockSize> romData_{};  // 0x05..0x24: the bytes read, or to program
  uint16_t romChecksum_ = 0;
  int power_ = -1;

  // A committed block or a ROM-mode row while the flash programs it: a row of the image.
  struct Programming {
    int row = 0;
    std::array<uint8_t, kBlockSize> bytes{};
    int64_t startMs = 0;
  };
  std::optional<Programming> programming_;

  // Faults.
  int nackCommand_ = -1, nackCommandCount_ = 0, nackAllCount_ = 0;
  double nackRate_ = 0;
  std::mt19937 nackRng_{1};
  int deliverAtMost_ = -1;
  bool busyStuck_ = false, failVerify_ = false;
  int dropCommits_ = 0;
  std::deque<int32_t> hostErrors_;
  struct Armed {
    int64_t beforeTransfer;
    std::function<void(SimGauge&)> fault;
  };
  std::vector<Armed> armed_;

  int64_t transfers_ = 0;
  bool lastNackAtAddress_ = true;
  std::vector<Transaction> log_;
};

}  // namespace kv::sim
