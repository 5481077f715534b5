// The calibration plug-in's access to the gauge's command registers and to the two
// calibration rows of data flash, and its timing routines. Every routine returns the host
// status (0 = success) unchanged and shows no message; a read that delivers fewer bytes than
// asked fails with gauge::kShortRead.
#pragma once

#include <cstdint>

#include "calibration/cal_module.h"

namespace kv::cal {

// Register routines, at DeviceAddress.
int32_t ReadByteCmd(CalModule& m, uint8_t command);
int32_t WriteByteCmd(CalModule& m, uint8_t command, uint8_t value);
int32_t ReadWordCmd(CalModule& m, uint8_t command, int16_t& word);
int32_t WriteWordCmd(CalModule& m, uint8_t command, int32_t word);  // low byte first
int32_t WriteBytePairCmd(CalModule& m, uint8_t command, uint8_t first, uint8_t second);

// The block the row names, read whole; the row is unchanged when the read fails.
int32_t ReadDFRow(CalModule& m, gauge::DFBlock& row);
// Commits the row, waits while the gauge programs it and reads it back (gauge::kMismatch
// when it differs after the retries); the row is clean when the gauge holds it.
int32_t WriteDFRow(CalModule& m, gauge::DFBlock& row);
// The same after the write that enables the second calibration row.
int32_t WriteSecondCalRow(CalModule& m, gauge::DFBlock& row);

// 0; kFirstRowUnread when the first row could not be read (both unchanged); else the second
// read's status.
constexpr int32_t kFirstRowUnread = 1;
int32_t ReadCalRows(CalModule& m);
// Writes the rows the procedures changed (the second only where the style keeps calibration
// in it): 0, a host status, or gauge::kMismatch for a row the gauge does not hold.
int32_t WriteCalRows(CalModule& m);
// Flag 1 when the gauge reports calibration mode; 0 also when it could not be read.
int32_t ReadCalModeFlag(CalModule& m, int16_t& flag);
// The first non-zero status of the probing reads.
int32_t ProbeDevice(CalModule& m);
// The Value texts of CalDFTable, for the debug grid: each constant from where the style keeps
// it, "n/a" for one the style does not have.
void DecodeCalDFTable(CalModule& m);

// Timing on the module's clock.
float StartTimer(CalModule& m);
float ElapsedSeconds(CalModule& m, float start);
void WaitSeconds(CalModule& m, float seconds);  // processes pending messages
void WaitMilliseconds(CalModule& m, int32_t ms);
void Pause(CalModule& m, int32_t ms);  // a blocking sleep: nothing runs

}  // namespace kv::cal
