// What both plug-ins know about the command set of this gauge family: bus addresses, the
// standard commands, the control subcommands and status bits, the data-flash block commands
// and the ROM-mode image protocol. Words on the command bus are little-endian; values inside
// data flash are most significant byte first.
#pragma once

#include <cstdint>

namespace kv::gauge {

// Bus addresses (8-bit form, as the host takes them).
constexpr int16_t kNormalAddress = 0xAA;
constexpr int16_t kRomAddress = 0x16;

namespace cmd {
constexpr uint8_t kControl = 0x00;  // subcommands in, status word or an answer out
constexpr uint8_t kCurrent = 0x0A;
constexpr uint8_t kFlags = 0x0E;
constexpr uint8_t kCalModeFlags = 0x3A;  // bit 14: calibration mode, on styles that have it
constexpr uint8_t kDataFlashSubclass = 0x3E;
constexpr uint8_t kDataFlashBlock = 0x3F;
constexpr uint8_t kBlockData = 0x40;      // 32 bytes of the selected block
constexpr uint8_t kBlockChecksum = 0x60;  // writing it commits the block
constexpr uint8_t kBlockDataControl = 0x61;
constexpr uint8_t kSecondRowEnable = 0x62;  // written before the second calibration row
constexpr uint8_t kRawCalibration = 0x79;   // 16 bytes of raw readings
constexpr int kRawCalibrationSize = 16;
}  // namespace cmd

namespace sub {
constexpr uint16_t kStatus = 0x0000;
constexpr uint16_t kDeviceType = 0x0001;
constexpr uint16_t kFirmwareVersion = 0x0002;  // BCD: 0x0110 is 1.10
constexpr uint16_t kBoardOffsetCalibration = 0x0009;
constexpr uint16_t kCCOffsetCalibration = 0x000A;
constexpr uint16_t kOffsetCalibrationEnd = 0x000B;
constexpr uint16_t kCalModeDisarm = 0x0013;
constexpr uint16_t kChemistryVerify = 0x001B;
constexpr uint16_t kCalModeArm = 0x002D;
constexpr uint16_t kCalModeExit = 0x0080;
constexpr uint16_t kCalModeEnter = 0x0081;
constexpr uint16_t kRomModeEnter = 0x0F00;  // after the two words of the full-access key
}  // namespace sub

// Bits of the control status word.
namespace status {
constexpr uint16_t kOffsetStored = 0x0200;  // the last offset calibration stored its result
constexpr uint16_t kBoardOffsetBusy = 0x0400;
constexpr uint16_t kCcaBusy = 0x0800;  // automatic offset calibration, or CC offset running
constexpr uint16_t kOffsetBusy = kBoardOffsetBusy | kCcaBusy;
constexpr uint16_t kCalibrationMode = 0x1000;
constexpr uint16_t kSealed = 0x2000;
constexpr uint16_t kVerifyFailed = 0x8000;
}  // namespace status

constexpr uint16_t kCalModeFlagBit = 0x4000;       // in the word at cmd::kCalModeFlags
constexpr uint8_t kCalModeRegistersSubclass = 64;  // byte 1 bit 6 on the other styles
constexpr uint8_t kCalModeRegistersBit = 0x40;

// The two calibration rows: block 0 of each subclass.
constexpr uint8_t kCalRow1Subclass = 104;
constexpr uint8_t kCalRow2Subclass = 105;
constexpr uint8_t kSecondRowEnableValue = 0x94;

// ROM mode (address kRomAddress): a command byte, its parameters and a 16-bit checksum
// (the sum of command and parameters); writing the checksum's high byte executes.
namespace rom {
constexpr uint8_t kCommand = 0x00;
constexpr uint8_t kAddressLow = 0x01;
constexpr uint8_t kAddressHigh = 0x02;
constexpr uint8_t kCount = 0x04;
constexpr uint8_t kData = 0x05;
constexpr uint8_t kChecksumLow = 0x64;
constexpr uint8_t kChecksumHigh = 0x65;
constexpr uint8_t kReadFlash = 0x07;
constexpr uint8_t kLeave = 0x0F;
constexpr uint16_t kFlashBase = 0x4000;
constexpr int kRows = 32;
constexpr int kRowSize = 32;
constexpr int kFlashSize = kRows * kRowSize;
}  // namespace rom

}  // namespace kv::gauge
