// The simulator as a black box on the bus: defaults, registers, control subcommands, data
// flash, ROM mode and faults.
#include <gtest/gtest.h>

#include "sim/sim_test_support.h"

namespace kv::sim {
namespace {

using testing::Bench;

// Drives the simulated gauge through bus reads and writes and checks its answers, its stored flash
// and its transfer log. Words go to the control register as subcommands, while data flash is
// reached by selecting a block at 0x3E, staging bytes at 0x40 and committing with a checksum at
// 0x60. Calibrations and flash programming take time on a shared clock, so tests sleep to just
// before or exactly at a deadline. Faults are set on the gauge object directly and then observed
// from the bus.
class Protocol : public Bench {};

TEST_F(Protocol, AnswersOnlyAtTheAddressOfItsMode) {
  int32_t st = 0;
  read(0x00, 2, kNormalAddress, &st);
  EXPECT_EQ(st, 0);
  read(0x00, 2, kRomAddress, &st);
  EXPECT_EQ(st, host::status::kNoAcknowledge);
  read(0x00, 2, 0x55, &st);
  EXPECT_EQ(st, host::status::kNoAcknowledge);
  EXPECT_EQ(write(0x00, {0x01, 0x00}, 0x10), host::status::kNoAcknowledge);
}

TEST_F(Protocol, DeviceQueryBySubcommandInEitherWriteForm) {
  EXPECT_EQ(control(0x0001), 0x0550);
  EXPECT_EQ(control(0x0002), 0x0110);
  // The low byte is merely held. The write of the high byte to 0x01 runs the subcommand, so until
  // then the register still gives the previous answer.
  write(0x00, {0x01});
  EXPECT_EQ(word(0x00), 0x0110) << "nothing executes before the high byte";
  write(0x01, {0x00});
  EXPECT_EQ(word(0x00), 0x0550);
  EXPECT_EQ(read(0x00, 1)[0], 0x50) << "the answer stays for byte-wise reads";
  EXPECT_EQ(read(0x01, 1)[0], 0x05);
  EXPECT_EQ(control(0x0000), 0x0000) << "a subcommand without an answer gives the status";
}

TEST_F(Protocol, ConfiguredIdentityAndManufacturerAccessRegister) {
  SimConfig c;
  c.deviceType = 0x0551;
  c.firmware = 0x0201;
  c.macRegister = 0x44;
  make("kv551_2_01.encr", c);
  sub(0x0001, 0x44);
  EXPECT_EQ(word(0x44), 0x0551);
  // An answer is not tied to the register that asked for it: this subcommand goes in at 0x44 and
  // its result is read at 0x00.
  sub(0x0002, 0x44);
  EXPECT_EQ(word(0x00), 0x0201);
}

TEST_F(Protocol, RegistersAutoIncrement) {
  gauge->setTruth({3700, 25, 0});
  auto both = read(0x08, 4);  // voltage, then 0x0A..0x0B
  EXPECT_EQ(both[0] | both[1] << 8, 3700);
  // 3700 is 0x0E74, so 0x08 gives 0x74 and 0x09 gives 0x0E. Two separate reads fit together here
  // because the true voltage stays put between them.
  auto parts = read(0x08, 1);
  EXPECT_EQ(parts[0], 3700 & 0xFF);
  EXPECT_EQ(read(0x09, 1)[0], 3700 >> 8);
  EXPECT_EQ(word(0x0C), 2982) << "0.1 K";
}

TEST_F(Protocol, StyleSelectsTheStandardCommands) {
  SimConfig c;
  c.style = 2;
  make("kv551_2_01.encr", c);
  gauge->setTruth({3650, 30, -1500});
  EXPECT_EQ(word(0x04), 3650);
  // 30 °C is 2732 + 300 = 3032 in 0.1 K.
  EXPECT_EQ(word(0x02), 3032);
  EXPECT_EQ(static_cast<int16_t>(control(0x0010)), -1500);
  EXPECT_EQ(word(0x08), 0) << "style 2 has no voltage at 0x08";
}

TEST_F(Protocol, RawCalibrationBlockLayouts) {
  gauge->setTruth({4000, 25, 0});
  gauge->setErrors({1, 0, 1, 5, 0});
  auto raw = read(0x79, 16);
  EXPECT_EQ(static_cast<int16_t>(raw[1] | raw[2] << 8), 5) << "coulomb counter";
  EXPECT_EQ(raw[3] | raw[4] << 8, 4000) << "battery voltage";
  EXPECT_EQ(raw[5] | raw[6] << 8, 2982) << "TS1";

  SimConfig c;
  c.style = 4;
  make("kv550_1_10.encr", c);
  gauge->setTruth({4000, 25, 0});
  gauge->setErrors({1, 0, 1, 200, 0});
  raw = read(0x79, 16);
  // With a one-byte counter the voltage and temperature move down one place, to bytes 1 and 3. The
  // value 200 would come out as -56 if the byte were taken as signed.
  EXPECT_EQ(raw[0], 200) << "style 4: one unsigned byte";
  EXPECT_EQ(raw[1] | raw[2] << 8, 4000);
  EXPECT_EQ(raw[3] | raw[4] << 8, 2982);
}

TEST_F(Protocol, BlockCommitsOnlyWithTheRightChecksum) {
  auto row = dfRead(104, 0);
  ASSERT_EQ(row.size(), 32u);
  auto changed = row;
  changed[20] ^= 0x5A;
  // The order matters: select subclass and block, stage the 32 bytes, then write the checksum,
  // which is what triggers the commit.
  write(0x3E, {104, 0});
  write(0x40, changed);
  write(0x60, {static_cast<uint8_t>(checksum(changed) + 1)});
  EXPECT_EQ(dfRead(104, 0), row) << "a wrong checksum leaves the flash";
  dfWrite(104, 0, changed);
  EXPECT_EQ(dfRead(104, 0), changed);

  std::vector<uint8_t> ff(32, 0xFF);
  // 32 x 0xFF sums to 0x1FE0; the low byte 0xE0 inverted is 0x1F.
  EXPECT_EQ(checksum(ff), 0x1F);
}

TEST_F(Protocol, BlocksOfALongSubclassAndOutsideAny) {
  auto block2 = dfRead(120, 2);  // OCVa Table: bytes 64..95
  uint8_t b[2];
  ASSERT_TRUE(gauge->flash().read(120, 80, b, 2));
  // Block 2 starts at byte 64, so byte 80 of the subclass is at index 80 - 64 = 16.
  EXPECT_EQ(block2[16], b[0]);
  // A block that does not exist reads as zeros and is still acknowledged, so a caller cannot tell
  // it from real zeros by the status.
  EXPECT_EQ(dfRead(200, 0), std::vector<uint8_t>(32, 0)) << "no such subclass";
  EXPECT_EQ(dfRead(104, 5), std::vector<uint8_t>(32, 0)) << "past the subclass";
}

TEST_F(Protocol, SealedOrDroppedCommitsStoreNothing) {
  auto row = dfRead(104, 0);
  auto changed = row;
  changed[31] = 0x77;
  gauge->setSealed(true);
  dfWrite(104, 0, changed);
  EXPECT_EQ(dfRead(104, 0), row);
  // Bit 0x2000 of the status word tells that the gauge is sealed.
  EXPECT_TRUE(control(0x0000) & 0x2000);
  gauge->setSealed(false);
  gauge->dropCommits(1);
  dfWrite(104, 0, changed);
  EXPECT_EQ(dfRead(104, 0), row);
  dfWrite(104, 0, changed);
  EXPECT_EQ(dfRead(104, 0), changed) << "only one commit was dropped";
}

// A committed block programs for flashWriteMs, and the gauge answers nothing meanwhile.
class Programming : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    before = dfRead(104, 0);
    after = before;
    // The bytes run from 0xA0 to 0xBF, all different and none 0xFF, so the place where a torn
    // block ends can be seen exactly.
    for (size_t i = 0; i < after.size(); ++i) after[i] = static_cast<uint8_t>(0xA0 + i);
  }
  std::vector<uint8_t> before, after;
};

TEST_F(Programming, NothingIsAcknowledgedUntilTheBlockIsStored) {
  commit(104, 0, after);
  // Emptying the log here drops the commit's own acknowledged transfers, which would otherwise
  // fail the loop below.
  gauge->takeLog();
  clock.sleepMs(19);
  int32_t st = 0;
  read(0x00, 2, kNormalAddress, &st);
  EXPECT_EQ(st, host::status::kNoAcknowledge);
  read(0x00, 2, kRomAddress, &st);
  EXPECT_EQ(st, host::status::kNoAcknowledge);
  EXPECT_EQ(write(0x3E, {104, 0}), host::status::kNoAcknowledge);
  for (const auto& t : gauge->takeLog()) EXPECT_EQ(t.status, host::status::kNoAcknowledge);
  // This looks at the flash itself, not over the bus, since the gauge would not answer yet.
  EXPECT_EQ(flashBlock(104, 0), before) << "not stored yet";
  clock.sleepMs(1);
  EXPECT_EQ(flashBlock(104, 0), after);
  EXPECT_EQ(dfRead(104, 0), after);
}

TEST_F(Programming, APowerLossWhileProgrammingTearsTheBlock) {
  struct {
    int elapsedMs;
    // The bytes finished are 32 x elapsed / 20, rounded down: 5 ms gives 8 and 19 ms gives 30.4,
    // so 30. At 0 ms the whole row is already lost to 0xFF, old contents included; at 20 ms it is
    // complete.
    size_t newBytes;
  } cases[] = {{0, 0}, {5, 8}, {19, 30}, {20, 32}};
  for (auto& c : cases) {
    make();
    commit(104, 0, after);
    clock.sleepMs(c.elapsedMs);
    gauge->powerCycle();
    auto want = after;
    std::fill(want.begin() + static_cast<long>(c.newBytes), want.end(), 0xFF);
    EXPECT_EQ(flashBlock(104, 0), want) << c.elapsedMs << " ms";
    EXPECT_EQ(control(0x0001), 0x0550) << "a power cycle ends the programming";
  }
}

TEST_F(Programming, APowerLossBeforeTheCommitLosesTheStagedBytes) {
  write(0x3E, {104, 0});
  write(0x40, after);
  gauge->powerCycle();
  EXPECT_EQ(read(0x3E, 2), (std::vector<uint8_t>{0, 0})) << "the selection is reset";
  // The checksum alone must not revive the lost commit: both the selection and the staged bytes
  // have gone. The sleep that follows lets any programming finish before the flash is read back.
  write(0x60, {checksum(after)});
  clock.sleepMs(20);
  EXPECT_EQ(dfRead(104, 0), before);
}

TEST_F(Programming, ZeroProgrammingTimeStoresAtOnce) {
  SimConfig c;
  c.flashWriteMs = 0;
  make("kv550_1_10.encr", c);
  commit(104, 0, after);
  EXPECT_EQ(dfRead(104, 0), after);
}

TEST_F(Programming, RefusedCommitsDoNotProgram) {
  auto wrong = after;
  write(0x3E, {104, 0});
  write(0x40, wrong);
  write(0x60, {static_cast<uint8_t>(checksum(wrong) + 1)});
  // Reading back without a sleep is part of the check, because a gauge that had begun to program
  // would not acknowledge these transfers.
  EXPECT_EQ(dfRead(104, 0), before) << "answers at once";
  gauge->setSealed(true);
  commit(104, 0, after);
  EXPECT_EQ(dfRead(104, 0), before);
  gauge->setSealed(false);
  gauge->dropCommits(1);
  commit(104, 0, after);
  EXPECT_EQ(dfRead(104, 0), before);
}

TEST_F(Protocol, CalibrationModeNeedsItsSequence) {
  sub(0x0081);
  EXPECT_EQ(gauge->mode(), Mode::Normal) << "entry without 0x002D";
  for (uint16_t w : {0x0013, 0x002D, 0x0081}) sub(w);
  EXPECT_EQ(gauge->mode(), Mode::Calibration);
  EXPECT_TRUE(control(0x0000) & 0x1000);
  EXPECT_EQ(word(0x3A) & 0x4000, 0x4000) << "style 6 shows it at 0x3A too";
  // The 0x002D that allowed entry is used up, so leaving needs another one right before 0x0080.
  sub(0x0080);
  EXPECT_EQ(gauge->mode(), Mode::Calibration);
  sub(0x002D);
  sub(0x0080);
  EXPECT_EQ(gauge->mode(), Mode::Normal);
  EXPECT_EQ(word(0x3A), 0);
}

TEST_F(Protocol, StyleTwoShowsCalibrationModeInDataFlash) {
  SimConfig c;
  c.style = 2;
  make("kv551_2_01.encr", c);
  EXPECT_EQ(dfRead(64, 0)[1] & 0x40, 0);
  for (uint16_t w : {0x0013, 0x002D, 0x0081}) sub(w);
  // This style reports the mode as bit 0x40 of byte 1 in subclass 64, and 0x3A stays zero. A host
  // must therefore look in a different place for each style.
  EXPECT_EQ(dfRead(64, 0)[1] & 0x40, 0x40);
  EXPECT_EQ(word(0x3A), 0);
  sub(0x002D);
  sub(0x0080);
  EXPECT_EQ(dfRead(64, 0)[1] & 0x40, 0);
}

// A style the simulator's table has no row for answers at the default registers, shows
// calibration mode in the registers subclass and has no calibration constants: what its flash
// holds moves no reading, and an offset calibration stores nothing.
TEST_F(Protocol, AStyleWithoutARowHasTheDefaultRegistersAndNoConstants) {
  for (int style : {-1, 9}) {
    SimConfig c;
    c.style = style;
    make("kv550_1_10.encr", c);
    gauge->setTruth({3650, 30, 0});
    EXPECT_EQ(word(0x08), 3650) << style;
    EXPECT_EQ(word(0x0C), 3032) << style;
    EXPECT_EQ(static_cast<int16_t>(control(0x0018)), 0) << style;
    auto row = dfRead(104, 0);
    row[12] = 0x10;  // where style 6 keeps its temperature offset
    row[14] = 0x60;  // and its voltage scale
    dfWrite(104, 0, row);
    EXPECT_EQ(word(0x08), 3650) << style;
    EXPECT_EQ(word(0x0C), 3032) << style;

    for (uint16_t w : {0x0013, 0x002D, 0x0081}) sub(w);
    EXPECT_EQ(dfRead(64, 0)[1] & 0x40, 0x40) << style;
    EXPECT_EQ(word(0x3A), 0) << style;
    sub(0x002D);
    sub(0x0080);

    const auto before = dfRead(104, 0);
    sub(0x000A);
    clock.sleepMs(gauge->config().offsetCalMs);
    EXPECT_EQ(control(0x0000) & 0x0A00, 0) << style << ": done, and nothing stored";
    EXPECT_EQ(dfRead(104, 0), before) << style;
  }
}

TEST_F(Protocol, OffsetCalibrationsHoldTheirBusyBitsThenStore) {
  gauge->setErrors({1, 0, 1, -6.25, 2});
  sub(0x000A);
  // A coulomb-counter calibration raises 0x0800 alone, while a board calibration raises 0x0400 as
  // well. The mask covers both bits to tell the two apart.
  EXPECT_EQ(control(0x0000) & 0x0C00, 0x0800);
  clock.sleepMs(2999);
  EXPECT_EQ(control(0x0000) & 0x0800, 0x0800);
  clock.sleepMs(2);
  EXPECT_EQ(control(0x0000) & 0x0800, 0);
  uint8_t b[2];
  gauge->flash().read(104, 8, b, 2);
  // The word is signed and stored high byte first: -6.25 x 16 = -100.
  EXPECT_EQ(static_cast<int16_t>(b[0] << 8 | b[1]), -100) << "16 x the chip's offset";
  // The result is already stored, so this ends the calibration without discarding it. The board
  // offset that follows takes a single byte, 2 x 16 = 32.
  sub(0x000B);

  sub(0x0009);
  EXPECT_EQ(control(0x0000) & 0x0C00, 0x0C00);
  clock.sleepMs(3000);
  EXPECT_EQ(control(0x0000) & 0x0C00, 0);
  gauge->flash().read(104, 10, b, 1);
  EXPECT_EQ(b[0], 32) << "16 x the board's offset";
}

TEST_F(Protocol, AnEndSubcommandAbandonsARunningOffsetCalibration) {
  gauge->setErrors({1, 0, 1, 4, 0});
  sub(0x000A);
  clock.sleepMs(1000);
  sub(0x000B);
  // The wait runs well past the original 3000 ms deadline, to show that the abandoned calibration
  // does not finish later.
  clock.sleepMs(5000);
  EXPECT_EQ(control(0x0000) & 0x0800, 0);
  uint8_t b[2];
  gauge->flash().read(104, 8, b, 2);
  EXPECT_EQ(b[0] << 8 | b[1], 0) << "nothing was stored";
}

// Status bit 9 says that the offset calibration asked for stored its result.
TEST_F(Protocol, OffsetStoredBitIsSetOnlyWhenAnOffsetWasStored) {
  EXPECT_EQ(control(0x0000) & 0x0200, 0) << "at power-on";
  // The second pass begins with the bit still set by the first, so finding it clear at 2999 ms
  // also shows that a start resets it.
  for (uint16_t start : {0x000A, 0x0009}) {
    sub(start);
    clock.sleepMs(2999);
    EXPECT_EQ(control(0x0000) & 0x0200, 0) << "running " << start;
    clock.sleepMs(1);
    EXPECT_EQ(control(0x0000) & 0x0200, 0x0200) << "stored " << start;
    sub(0x000B);
    EXPECT_EQ(control(0x0000) & 0x0200, 0x0200) << "ending a completed one keeps it";
  }
}

TEST_F(Protocol, OffsetStoredBitIsClearedByAStartAnAbandonAndAPowerLoss) {
  auto stored = [&] {
    sub(0x000A);
    clock.sleepMs(3000);
    return control(0x0000) & 0x0200;
  };
  // The bit has to be set first, or the checks for clearing it would pass without proving
  // anything.
  ASSERT_TRUE(stored());
  sub(0x0009);
  EXPECT_EQ(control(0x0000) & 0x0200, 0) << "a start";
  clock.sleepMs(1000);
  sub(0x000B);
  clock.sleepMs(5000);
  EXPECT_EQ(control(0x0000) & 0x0200, 0) << "an abandon";
  ASSERT_TRUE(stored());
  gauge->powerCycle();
  EXPECT_EQ(control(0x0000) & 0x0200, 0) << "a power loss";
  gauge->setErrors({1, 0, 1, 4, 0});
  sub(0x000A);
  clock.sleepMs(1000);
  gauge->powerCycle();
  clock.sleepMs(5000);
  EXPECT_EQ(control(0x0000) & 0x0200, 0) << "a power loss mid-calibration stores nothing";
  EXPECT_EQ(flashBlock(104, 0)[8], 0);
}

TEST_F(Protocol, AutomaticOffsetCalibrationSetsBitElevenWhileItRuns) {
  gauge->startCca(20000);
  // An automatic calibration uses the same bit as one asked for with 0x000A, so this bit alone
  // does not tell which of them is running.
  EXPECT_TRUE(control(0x0000) & 0x0800);
  clock.sleepMs(20000);
  EXPECT_FALSE(control(0x0000) & 0x0800);
}

TEST_F(Protocol, ChemistryVerifyComputesItsOwnChecksum) {
  EXPECT_FALSE(control(0x001B) & 0x8000) << "a fresh gauge holds a consistent chemistry";
  auto row = dfRead(121, 0);  // OCVb Table
  // Flipping one bit breaks the match and flipping it again restores it. The result bit 0x8000
  // thus follows the stored table and does not stick after a failure.
  row[0] ^= 0x01;
  dfWrite(121, 0, row);
  EXPECT_TRUE(control(0x001B) & 0x8000);
  row[0] ^= 0x01;
  dfWrite(121, 0, row);
  EXPECT_FALSE(control(0x001B) & 0x8000);
  gauge->failVerify(true);
  EXPECT_TRUE(control(0x001B) & 0x8000);
}

TEST_F(Protocol, SplitTableDeviceVerifiesItsTwoTables) {
  SimConfig c;
  c.style = 2;
  make("kv551_2_01.encr", c);
  EXPECT_FALSE(control(0x001B) & 0x8000);
  auto row = dfRead(126, 0);  // R_b Lo Table
  row[3] += 1;
  dfWrite(126, 0, row);
  EXPECT_TRUE(control(0x001B) & 0x8000);
}

class Rom : public Bench {
 protected:
  // The two key words and 0x0F00 must arrive in this order with nothing between them. A wrong key
  // is not reported; the gauge just stays in normal mode.
  void enter(uint16_t k1 = 0x0414, uint16_t k2 = 0x3672) {
    sub(k1);
    sub(k2);
    sub(0x0F00);
  }
  // The 32 bytes at a flash address through the ROM-mode protocol.
  std::vector<uint8_t> romRow(uint16_t address, int checksumAdjust = 0) {
    uint8_t l = address & 0xFF, h = address >> 8;
    write(0x00, {0x07}, kRomAddress);
    write(0x01, {l}, kRomAddress);
    write(0x02, {h}, kRomAddress);
    write(0x04, {0x20}, kRomAddress);
    // The checksum is a plain 16-bit sum of command, address and count, sent low byte first. For
    // address 0x40A0 it is 0x07 + 0xA0 + 0x40 + 0x20 = 0x107, so 0x07 goes to 0x64 and 0x01 to
    // 0x65.
    int sum = 0x07 + l + h + 0x20 + checksumAdjust;
    write(0x64, {uint8_t(sum & 0xFF)}, kRomAddress);
    write(0x65, {uint8_t(sum >> 8)}, kRomAddress);
    return read(0x05, 32, kRomAddress);
  }
  void leave() {
    write(0x00, {0x0F}, kRomAddress);
    // The exit command has no address or count, so its checksum is just the command byte, 0x000F.
    write(0x64, {0x0F}, kRomAddress);
    write(0x65, {0x00}, kRomAddress);
  }
};

TEST_F(Rom, TheKeyOpensRomModeAndRowsComeFromTheImage) {
  enter();
  ASSERT_EQ(gauge->mode(), Mode::Rom);
  int32_t st = 0;
  read(0x00, 2, kNormalAddress, &st);
  EXPECT_EQ(st, host::status::kNoAcknowledge) << "the normal address is gone";
  const auto& image = gauge->flash().image();
  for (int row : {0, 5, 31}) {
    // The flash image begins at 0x4000 in ROM mode, with 32 bytes a row: row 5 is at 0x40A0.
    auto data = romRow(static_cast<uint16_t>(0x4000 + 32 * row));
    EXPECT_EQ(data, std::vector<uint8_t>(image.begin() + 32 * row, image.begin() + 32 * row + 32))
        << row;
  }
  leave();
  EXPECT_EQ(gauge->mode(), Mode::Normal);
  EXPECT_EQ(control(0x0001), 0x0550);
}

TEST_F(Rom, AWrongKeyOrChecksumGivesNothing) {
  enter(0x0414, 0x3673);
  EXPECT_EQ(gauge->mode(), Mode::Normal);
  sub(0x0414);
  // A harmless status request between the key words is enough to spoil the sequence.
  sub(0x0000);
  sub(0x3672);
  sub(0x0F00);
  EXPECT_EQ(gauge->mode(), Mode::Normal) << "the key words must come right before 0x0F00";
  enter();
  ASSERT_EQ(gauge->mode(), Mode::Rom);
  auto row0 =
      std::vector<uint8_t>(gauge->flash().image().begin(), gauge->flash().image().begin() + 32);
  // If the row were all zeros, the refused read below would look the same as a good one.
  ASSERT_NE(row0, std::vector<uint8_t>(32, 0));
  EXPECT_EQ(romRow(0x4000, 1), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(romRow(0x4000), row0);
}

TEST_F(Protocol, NackFaultsCountDownOrLast) {
  gauge->nackCommand(0x08, 2);
  int32_t st = 0;
  read(0x08, 2, kNormalAddress, &st);
  EXPECT_EQ(st, host::status::kNoAcknowledge);
  // A transfer for another command does not use up the count, so one refusal is still left for
  // 0x08.
  read(0x0C, 2, kNormalAddress, &st);
  EXPECT_EQ(st, 0) << "only that command";
  read(0x08, 2, kNormalAddress, &st);
  EXPECT_EQ(st, host::status::kNoAcknowledge);
  read(0x08, 2, kNormalAddress, &st);
  EXPECT_EQ(st, 0);
  gauge->nackAll();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(write(0x00, {0, 0}), host::status::kNoAcknowledge);
  gauge->clearFaults();
  EXPECT_EQ(write(0x00, {0, 0}), 0);
}

TEST_F(Protocol, NackRateIsReproducibleFromItsSeed) {
  auto pattern = [&] {
    // Setting the rate again reseeds the generator, so both runs refuse the same transfers. About
    // 200 x 0.3 = 60 misses are expected, and the bounds of 30 and 90 leave wide room around that.
    gauge->nackRate(0.3, 42);
    std::string p;
    for (int i = 0; i < 200; ++i) p += write(0x00, {0, 0}) ? 'x' : '.';
    return p;
  };
  std::string first = pattern();
  EXPECT_EQ(pattern(), first);
  auto misses = std::count(first.begin(), first.end(), 'x');
  EXPECT_GT(misses, 30);
  EXPECT_LT(misses, 90);
}

TEST_F(Protocol, ShortReadsDeliverFewerBytes) {
  gauge->shortReads(1);
  EXPECT_EQ(read(0x00, 2).size(), 1u);
  EXPECT_EQ(read(0x40, 32).size(), 1u);
}

TEST_F(Protocol, BusyStuckNeverClears) {
  gauge->busyStuck(true);
  sub(0x000A);
  clock.sleepMs(600000);
  EXPECT_TRUE(control(0x0000) & 0x0800);
  gauge->busyStuck(false);
  // The calibration time ran out long ago, so the bit drops as soon as the fault is lifted.
  EXPECT_FALSE(control(0x0000) & 0x0800);
}

TEST_F(Protocol, HostErrorsComeBackOneByOne) {
  gauge->queueHostError(8);
  gauge->queueHostError(772);
  EXPECT_EQ(gauge->CheckForError(), 8);
  EXPECT_EQ(gauge->CheckForError(), 772);
  EXPECT_EQ(gauge->CheckForError(), 0);
}

// Transfers from the arming on: the first is number 0.
TEST_F(Protocol, AnArmedFaultStrikesJustBeforeItsTransfer) {
  const int64_t start = gauge->transferCount();
  // Two transfers pass first and the fault runs just before the third. Its single refusal falls on
  // that same transfer, which gives "..x.".
  gauge->armAfter(2, [](SimGauge& g) { g.nackAll(1); });
  std::string pattern;
  for (int i = 0; i < 4; ++i) pattern += write(0x00, {0, 0}) ? 'x' : '.';
  EXPECT_EQ(pattern, "..x.");
  EXPECT_EQ(gauge->transferCount(), start + 4);
}

TEST_F(Protocol, UnacknowledgedTransfersCountToo) {
  gauge->nackAll(1);
  gauge->armAfter(1, [](SimGauge& g) { g.nackAll(1); });
  std::string pattern;
  for (int i = 0; i < 3; ++i) pattern += write(0x00, {0, 0}) ? 'x' : '.';
  // If refused transfers were not counted, the armed fault would strike one later and give "x.x".
  EXPECT_EQ(pattern, "xx.");

  commit(104, 0, std::vector<uint8_t>(32, 0x11));
  const int64_t programming = gauge->transferCount();
  for (int i = 0; i < 3; ++i) read(0x00, 2);
  EXPECT_EQ(gauge->transferCount(), programming + 3) << "while the flash programs";
}

TEST_F(Protocol, EachArmedFaultFiresOnceAndClearingDisarms) {
  int fired = 0;
  gauge->armAfter(0, [&](SimGauge&) { ++fired; });
  // Two faults armed for the same transfer both run. The reads after clearFaults() go past the
  // place of the third, which would have added 100.
  gauge->armAfter(0, [&](SimGauge&) { ++fired; });
  gauge->armAfter(5, [&](SimGauge&) { fired += 100; });
  for (int i = 0; i < 3; ++i) read(0x00, 2);
  EXPECT_EQ(fired, 2);
  gauge->clearFaults();
  for (int i = 0; i < 5; ++i) read(0x00, 2);
  EXPECT_EQ(fired, 2);
}

TEST_F(Protocol, PowerLossKeepsTheFlashOnly) {
  auto row = dfRead(104, 0);
  row[30] = 0x42;
  dfWrite(104, 0, row);
  for (uint16_t w : {0x0013, 0x002D, 0x0081}) sub(w);
  gauge->startCca(10000);
  // The row was stored before this point; a block still programming would be torn. Calibration
  // mode and the automatic calibration are both active here, so the zero status below shows that
  // each was reset.
  gauge->powerCycle();
  EXPECT_EQ(gauge->mode(), Mode::Normal);
  EXPECT_EQ(gauge->controlStatus(), 0);
  EXPECT_EQ(dfRead(104, 0)[30], 0x42);
}

TEST_F(Protocol, TransactionLogRecordsEveryTransfer) {
  // Taking the log also empties it, so what earlier transfers left is gone and the two entries
  // below are the ones made here.
  gauge->takeLog();
  clock.sleepMs(250);
  write(0x62, {0x94});
  gauge->nackAll(1);
  read(0x00, 2);
  auto log = gauge->takeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].command, 0x62);
  EXPECT_TRUE(log[0].write);
  EXPECT_EQ(log[0].bytes, std::vector<uint8_t>{0x94});
  EXPECT_EQ(log[0].timeMs, 250);
  EXPECT_EQ(log[1].status, host::status::kNoAcknowledge);
  EXPECT_TRUE(gauge->takeLog().empty());
}

TEST_F(Protocol, DelayRunsOnTheSharedClock) {
  gauge->Delay(1500);
  EXPECT_EQ(clock.monotonicMs(), 1500);
}

}  // namespace
}  // namespace kv::sim
