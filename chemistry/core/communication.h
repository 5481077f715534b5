// The chemistry plug-in's bus transfers: bytes, words, integers and blocks on gauge
// commands. Each returns the host status unchanged, hands a failing one to ReportCommError
// and leaves a line in the UI log. A read that delivers fewer bytes than asked is a failed
// read (gauge::kShortRead). A word needs two commands, so command 255 takes none: refused
// with a message and 999, before any transfer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "chemistry/core/chem_module.h"

namespace kv::chem {

// How the settling pauses are spent: each in full (the settled pace), or only as long as the
// gauge takes to answer (the polled pace).
enum class Pace { kSettled, kPolled };

// The polled pace when fast programming is on.
inline Pace paceOf(const ChemModule& m) {
  return m.fastProgramming ? Pace::kPolled : Pace::kSettled;
}

int32_t ReadI2CByteArray(ChemModule& m, uint8_t command, std::span<uint8_t> buffer, int16_t& count,
                         int16_t address);
int32_t WriteI2CByteArray(ChemModule& m, uint8_t command, std::span<uint8_t> buffer, int16_t count,
                          int16_t address);
int32_t ReadI2CByte(ChemModule& m, uint8_t command, int16_t& value, int16_t address);
// At the polled pace the second byte is read right after the first.
int32_t ReadI2CWord(ChemModule& m, uint8_t command, uint8_t& msb, uint8_t& lsb, int16_t address,
                    Pace pace = Pace::kSettled);
int32_t WriteI2CByte(ChemModule& m, uint8_t command, uint8_t value, int16_t address);
int32_t WriteI2CWord(ChemModule& m, uint8_t command, uint8_t msb, uint8_t lsb, int16_t address);
int32_t WriteI2CInteger(ChemModule& m, uint8_t command, int16_t value, int16_t address);

// Whether the gauge answers at that address: 0, or the failing status. Never reported: the
// gauge answers nothing while it programs a block, and those misses are no errors.
int32_t ProbeGauge(ChemModule& m, int16_t address);

// The host's delay, then a wait of the same length that processes pending messages.
void Pause(ChemModule& m, float seconds);
// Processes pending messages until the time of day has moved on by `seconds` (or midnight).
void WaitSeconds(ChemModule& m, float seconds);
// A settling pause at the settled pace. At the polled pace it ends as soon as the gauge answers
// at that address, asked every poll with messages processed meanwhile, and lasts no longer than
// the pause would have.
void Settle(ChemModule& m, Pace pace, float seconds, int16_t address);

// "12  0  " for a buffer's bytes up to, not including, its last index.
std::string byteList(std::span<const uint8_t> buffer);

}  // namespace kv::chem
