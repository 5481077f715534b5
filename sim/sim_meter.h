// SimMeter: a bench multimeter wired to the simulated pack, answering SCPI lines as the meters
// libsigrok's scpi-dmm driver speaks to. It reads the pack's truth through errors of its own (a
// gain, an offset, noise), can be left in a mode the host did not ask for, or answer nothing.
// It is reached from other threads (a TCP server), so every member takes its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/sim_gauge.h"

namespace kv::sim {

struct MeterSettings {
  double gain = 1;
  double offset = 0;  // in the reading's unit: V, A, degC
  double noise = 0;   // a fraction of the reading, uniform +-, reproducible from seed
  // "" follows the host; else the mode it stays in ("ac-volts", "ohms", "dc-amps", ...): a knob
  // turned to the wrong function.
  std::string stuck = "";
  bool silent = false;  // takes every line, answers none
  uint32_t seed = 1;
};

// The functions the meter has, by the names settings and scripts use.
struct MeterMode {
  const char* name;      // "dc-volts"
  const char* function;  // the SCPI function after CONF:, short form ("VOLT:DC")
  const char* unit;      // of a reading, for people: "V"
};
const std::vector<MeterMode>& meterModes();
const MeterMode* meterModeNamed(const std::string& name);

// Where the meter's answer to *IDN? comes from: a model the scpi-dmm driver knows, a serial
// and a firmware of the simulator's own.
constexpr const char* kMeterIdentity = "Agilent Technologies,34405A,KVSIM0001,1.00-kv";

class SimMeter {
 public:
  SimMeter();

  void setTruth(const Truth& t);
  Truth truth() const;
  // New settings start the noise again from their seed; a stuck mode is taken at once.
  void setSettings(const MeterSettings& s);
  MeterSettings settings() const;
  // The mode it is in now, by name.
  std::string mode() const;

  // The reply to one line, without its newline; nothing for a command, for a line it does not
  // know (which leaves an error for SYST:ERR?), or when silent.
  std::optional<std::string> answer(const std::string& line);

 private:
  // A command's row: its header, or the head and tail around a function ("CONF:" FUNCTION "",
  // "MEAS:" FUNCTION "?"), and what it does, given the function.
  using Reply = std::optional<std::string>;
  struct Command {
    const char* head;
    const char* tail;  // null: the header is `head` alone
    Reply (SimMeter::*run)(const std::string& function);
  };
  static const std::vector<Command>& commands();
  Reply answerOne(const std::string& header);

  Reply identity(const std::string&);
  Reply complete(const std::string&);
  Reply clearStatus(const std::string&);
  Reply reset(const std::string&);
  Reply nextError(const std::string&);
  Reply configurationQuery(const std::string&);
  Reply readingQuery(const std::string&);
  Reply nothing(const std::string&);
  Reply configure(const std::string& function);
  Reply measure(const std::string& function);

  void select(const MeterMode& m);
  std::string reading();
  std::string configuration() const;
  void error(const std::string& text);

  mutable std::mutex mutex_;
  Truth truth_;
  MeterSettings settings_;
  const MeterMode* mode_;
  std::mt19937 rng_;
  std::deque<std::string> errors_;
};

}  // namespace kv::sim
