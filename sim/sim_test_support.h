// A gauge on the bench for the simulator's tests: a sample device, the virtual clock, and the
// bus transfers a host would make.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::sim::testing {

// Gives each test a simulated gauge made from a sample description, with short helpers for the
// block transfers a host sends. make() builds the gauge on the fixture's own virtual clock, and a
// test may call it again for another description or configuration. The other helpers all end in
// write(), read() or a direct look at the gauge's flash. Time passes in a test through
// clock.sleepMs(), so a commit() has to be followed by a wait, which dfWrite() includes.
inline xcfg::Model sampleDescription(const std::string& name) {
  auto r = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/" + name);
  EXPECT_TRUE(r.ok) << r.error;
  return r.model;
}

class Bench : public ::testing::Test {
 protected:
  void make(const std::string& description = "kv550_1_10.encr", SimConfig config = {}) {
    desc = sampleDescription(description);
    std::string error;
    gauge = SimGauge::create(clock, desc, config, &error);
    // A failed assertion leaves only make(); inside SetUp() it also makes GoogleTest skip the test
    // body.
    ASSERT_TRUE(gauge) << error;
  }
  void SetUp() override { make(); }

  int32_t write(uint8_t cmd, std::vector<uint8_t> bytes, uint8_t addr = kNormalAddress) {
    return gauge->I2CWriteBlock(cmd, static_cast<int16_t>(bytes.size()), bytes, addr);
  }
  std::vector<uint8_t> read(uint8_t cmd, int n, uint8_t addr = kNormalAddress,
                            int32_t* status = nullptr) {
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    int16_t count = static_cast<int16_t>(n);
    int32_t st = gauge->I2CReadBlock_(cmd, host::byRef(count), buf, addr);
    if (status) *status = st;
    // The gauge may change count through the reference, so a short read comes back as a shorter
    // vector.
    buf.resize(static_cast<size_t>(count));
    return buf;
  }
  int word(uint8_t cmd) {
    auto b = read(cmd, 2);
    // Low byte first and signed: 0xFF, 0xFF gives -1. The value -99999 lies outside 16 bits, so a
    // short read cannot pass for a word.
    return b.size() == 2 ? static_cast<int16_t>(b[0] | b[1] << 8) : -99999;
  }
  void sub(uint16_t w, uint8_t reg = 0x00) { write(reg, {uint8_t(w & 0xFF), uint8_t(w >> 8)}); }
  uint16_t control(uint16_t w) {
    sub(w);
    return static_cast<uint16_t>(word(0x00));
  }
  std::vector<uint8_t> dfRead(uint8_t subclass, uint8_t block) {
    write(0x3E, {subclass, block});
    return read(0x40, 32);
  }
  static uint8_t checksum(const std::vector<uint8_t>& row) {
    unsigned sum = 0;
    for (uint8_t b : row) sum += b;
    // 32 bytes of 0x01 add up to 32, which gives 223.
    return static_cast<uint8_t>(255 - (sum & 0xFF));
  }
  // Stages and commits a block; the flash then programs it, answering nothing.
  void commit(uint8_t subclass, uint8_t block, const std::vector<uint8_t>& row) {
    write(0x3E, {subclass, block});
    write(0x40, row);
    write(0x60, {checksum(row)});
  }
  // A commit and the wait for it to be programmed.
  void dfWrite(uint8_t subclass, uint8_t block, const std::vector<uint8_t>& row) {
    commit(subclass, block, row);
    clock.sleepMs(gauge->config().flashWriteMs);
  }
  std::vector<uint8_t> flashBlock(int subclass, int block) {
    std::vector<uint8_t> b(kBlockSize);
    gauge->flash().readBlock(subclass, block, b.data());
    return b;
  }

  // Declared before gauge, so it is destroyed after the gauge that was created on it.
  VirtualClock clock;
  xcfg::Model desc;
  std::unique_ptr<SimGauge> gauge;
};

}  // namespace kv::sim::testing
