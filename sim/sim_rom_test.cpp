// ROM-mode programming as a host sees it on the bus: a row programs for the flash's time,
// answering nothing, and only a whole, checked row on its boundary programs at all.
#include <gtest/gtest.h>

#include "sim/sim_test_support.h"

namespace kv::sim {
namespace {

using testing::Bench;

// Sends ROM-mode row programming to the simulated gauge as raw bus writes and checks what its
// flash then holds. The fixture enters ROM mode in SetUp(), program() sends one row with the
// address, count or checksum a RowWrite asks for, and the virtual clock decides how far the
// programming has got. imageRow() looks straight into the simulator's flash, while romRow() reads
// the same row back over the bus. A test that calls make() gets a new gauge and has to call
// enter() again before it programs.
struct RowWrite {
  uint16_t address = 0x4000;
  uint8_t count = 32;
  int checksumAdjust = 0;
};

class RomWrite : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    enter();
    // Gives 0xC0 to 0xDF, 32 different bytes and none of them 0xFF, so a torn row's 0xFF tail
    // cannot be mistaken for data.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0xC0 ^ i);
  }
  void enter() {
    sub(0x0414);
    sub(0x3672);
    sub(0x0F00);
    ASSERT_EQ(gauge->mode(), Mode::Rom);
  }
  // The program-row command with its parameters, data and checksum; writing 0x65 executes.
  void program(const std::vector<uint8_t>& data, RowWrite w = {}) {
    const uint8_t l = w.address & 0xFF, h = w.address >> 8;
    // The checksum covers the command, both address bytes, the count and the data. It follows the
    // changed count or address, so a bad case is wrong in that one thing only; checksumAdjust
    // alone makes the sum itself wrong.
    int sum = kRomProgramRow + l + h + w.count + w.checksumAdjust;
    for (uint8_t b : data) sum += b;
    write(0x00, {kRomProgramRow}, kRomAddress);
    write(0x01, {l, h}, kRomAddress);
    write(0x04, {w.count}, kRomAddress);
    write(0x05, data, kRomAddress);
    write(0x64, {uint8_t(sum & 0xFF)}, kRomAddress);
    write(0x65, {uint8_t(sum >> 8)}, kRomAddress);
  }
  std::vector<uint8_t> romRow(int row) {
    const int address = 0x4000 + 32 * row;
    const uint8_t l = address & 0xFF, h = static_cast<uint8_t>(address >> 8);
    // Row 3 lies at 0x4060, so the sum is 0x07 + 0x60 + 0x40 + 0x20 = 0xC7.
    const int sum = 0x07 + l + h + 32;
    write(0x00, {0x07}, kRomAddress);
    write(0x01, {l, h}, kRomAddress);
    write(0x04, {32}, kRomAddress);
    write(0x64, {uint8_t(sum & 0xFF), uint8_t(sum >> 8)}, kRomAddress);
    return read(0x05, 32, kRomAddress);
  }
  std::vector<uint8_t> imageRow(int row) {
    const auto& image = gauge->flash().image();
    return {image.begin() + 32 * row, image.begin() + 32 * row + 32};
  }
  bool answersAtRom() {
    int32_t st = 0;
    read(0x00, 1, kRomAddress, &st);
    return st == 0;
  }
  std::vector<uint8_t> pattern = std::vector<uint8_t>(32);
};

TEST_F(RomWrite, ARowProgramsForTheFlashTimeAnsweringNothing) {
  const auto before = imageRow(3);
  program(pattern, {.address = 0x4060});
  clock.sleepMs(19);
  EXPECT_FALSE(answersAtRom());
  EXPECT_EQ(imageRow(3), before) << "not stored yet";
  clock.sleepMs(1);
  EXPECT_TRUE(answersAtRom());
  EXPECT_EQ(imageRow(3), pattern);
  EXPECT_EQ(romRow(3), pattern);
  EXPECT_EQ(gauge->mode(), Mode::Rom);
}

TEST_F(RomWrite, EveryRowProgramsEvenOutsideAnySubclassAndOnASealedGauge) {
  gauge->setSealed(true);  // ROM mode needed the full-access key
  // The first, a middle and the last row: 0x4000, 0x4220 and 0x43E0, the last one ending where the
  // 1024 bytes of flash end.
  for (int row : {0, 17, 31}) {
    // Makes each row's data different, so a row stored at another row's address would show.
    pattern[0] = static_cast<uint8_t>(row);
    program(pattern, {.address = static_cast<uint16_t>(0x4000 + 32 * row)});
    clock.sleepMs(20);
    EXPECT_EQ(romRow(row), pattern) << row;
  }
}

TEST_F(RomWrite, WhatIsNotAWholeCheckedRowProgramsNothing) {
  // 0x3FE0 is one whole row before the flash and 0x4400 the first address after it, so both are on
  // a row boundary and only the range is wrong.
  struct Case {
    const char* what;
    RowWrite w;
  } cases[] = {
      {"wrong checksum", {.checksumAdjust = 1}},
      {"count 31", {.count = 31}},
      {"count 0", {.count = 0}},
      {"off the row boundary", {.address = 0x4001}},
      {"below the flash", {.address = 0x3FE0}},
      {"past the flash", {.address = 0x4400}},
  };
  const auto image = gauge->flash().image();
  for (const auto& c : cases) {
    program(pattern, c.w);
    EXPECT_TRUE(answersAtRom()) << c.what << ": nothing programs, so it answers at once";
    EXPECT_EQ(gauge->flash().image(), image) << c.what;
  }
}

TEST_F(RomWrite, ADroppedProgramIsAcknowledgedButNotStored) {
  const auto before = imageRow(0);
  gauge->dropCommits(1);
  gauge->takeLog();
  program(pattern);
  for (const auto& t : gauge->takeLog()) EXPECT_EQ(t.status, 0);
  clock.sleepMs(20);
  EXPECT_EQ(romRow(0), before);
  program(pattern);
  clock.sleepMs(20);
  EXPECT_EQ(romRow(0), pattern) << "only one was dropped";
}

TEST_F(RomWrite, APowerLossWhileARowProgramsTearsIt) {
  struct {
    // The bytes stored grow with the time passed out of 20 ms: 5 * 32 / 20 = 8, and 19 * 32 / 20 =
    // 30.4, cut to 30. The rest of the row reads 0xFF.
    int elapsedMs;
    size_t newBytes;
  } cases[] = {{0, 0}, {5, 8}, {10, 16}, {19, 30}};
  for (auto& c : cases) {
    // A new gauge for each case, so no case starts from the row the last one tore.
    make();
    enter();
    program(pattern, {.address = 0x4020});
    clock.sleepMs(c.elapsedMs);
    gauge->powerCycle();
    auto want = pattern;
    std::fill(want.begin() + static_cast<long>(c.newBytes), want.end(), 0xFF);
    EXPECT_EQ(imageRow(1), want) << c.elapsedMs << " ms";
    EXPECT_EQ(gauge->mode(), Mode::Normal);
    EXPECT_EQ(control(0x0001), 0x0550);
  }
}

TEST_F(RomWrite, ZeroProgrammingTimeStoresAtOnce) {
  SimConfig c;
  c.flashWriteMs = 0;
  make("kv550_1_10.encr", c);
  enter();
  program(pattern);
  EXPECT_TRUE(answersAtRom());
  EXPECT_EQ(romRow(0), pattern);
}

}  // namespace
}  // namespace kv::sim
