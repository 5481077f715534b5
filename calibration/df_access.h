// The calibration plug-in's access to the gauge's command registers and to the two
// calibration rows of data flash (subclass 104 and 105, block 0), and its timing routines.
// Every routine returns the host status (0 = success) unchanged and shows no message.
#pragma once

#include <cstdint>
#include <vector>

#include "calibration/cal_module.h"

namespace kv::cal {

constexpr int16_t kGaugeAddress = 0xAA;
constexpr int kRowLength = 32;
using RowBuffer = std::array<uint8_t, 33>;

// Register routines, at DeviceAddress.
int32_t ReadByteCmd(CalModule& m, int16_t command);
int32_t WriteByteCmd(CalModule& m, int16_t command, int16_t value);
int32_t ReadWordCmd(CalModule& m, int16_t command, int16_t& word);  // 772 for a short read
int32_t WriteWordCmd(CalModule& m, int16_t command, int32_t word);
int32_t WriteBytePairCmd(CalModule& m, int16_t command, uint8_t first, uint8_t second);
int32_t WriteBlockCmd(CalModule& m, int16_t command, const uint8_t* buffer, int16_t& count);

// Row routines, at 0xAA.
int32_t ReadDFRow(CalModule& m, RowBuffer& buffer, int subclass, int offset, int16_t& count);
int32_t WriteDFRow(CalModule& m, const uint8_t* buffer, int subclass, int offset, int16_t count);
int32_t WriteSecondCalRow(CalModule& m, const uint8_t* buffer, int offset, int16_t count);
int32_t CompareRows(const uint8_t* a, const uint8_t* b, int count);
int32_t ReadFirstCalRow(CalModule& m, RowBuffer& buffer, int16_t& count);
int32_t ReadSecondCalRow(CalModule& m, RowBuffer& buffer, int16_t& count);
uint8_t RowChecksum(const uint8_t* buffer, int count);

// 0; 1 when the first row could not be read (images unchanged); else the second read's status.
int32_t ReadCalRows(CalModule& m);
// 0; a host status; -1 for a read-back that differs; 772 for a row whose length is not 32.
int32_t WriteCalRows(CalModule& m);
// Always 0; flag 1 when the gauge reports calibration mode.
int32_t ReadCalModeFlag(CalModule& m, int16_t& flag);
// The first non-zero status of the probing reads.
int32_t ProbeDevice(CalModule& m);
// The Value texts of CalDFTable from CalRow1, for the debug grid.
void DecodeCalDFTable(CalModule& m);

// Timing on the module's clock.
float StartTimer(CalModule& m);
float ElapsedSeconds(CalModule& m, float start);
void WaitSeconds(CalModule& m, float seconds);  // processes pending messages
void WaitMilliseconds(CalModule& m, int32_t ms);
void Pause(CalModule& m, int32_t ms);  // a blocking sleep: nothing runs

}  // namespace kv::cal
