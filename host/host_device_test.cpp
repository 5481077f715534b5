/*
 * Tests the checks, bus claims and listener reports of HostDevice over a small back-end that needs
 * no hardware. The tests call the public methods, which pass accepted arguments on to the
 * overridden transfers. That back-end makes up read data from the command, keeps the last write
 * and counts reads, so a test can tell both what crossed and whether anything did.
 */
#include "host/host_device.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::host {
namespace {

// Answers every read with ascending bytes, delivering at most `deliver` of them.
class CountingDevice : public HostDevice {
 public:
  int deliver = 255;
  // Returned whatever was delivered; a test that wants a failed read without data sets `deliver`
  // to 0 as well.
  int32_t readStatus = 0;
  // The last write only; empty also shows that no write came through.
  std::vector<uint8_t> written;
  int reads = 0;

  int32_t CheckForError() override { return 0; }
  void Delay(int32_t) override {}
  void I2CPower(int16_t) override {}

 protected:
  int32_t readBlock(uint8_t command, int count, uint8_t* buffer, int& delivered, uint8_t) override {
    ++reads;
    delivered = std::min(count, deliver);
    // Command 0x20 with three bytes gives 0x20, 0x21, 0x22. Bytes after the delivered ones are not
    // touched.
    for (int i = 0; i < delivered; ++i) buffer[i] = static_cast<uint8_t>(command + i);
    return readStatus;
  }
  int32_t writeBlock(uint8_t, const uint8_t* data, int count, uint8_t) override {
    written.assign(data, data + count);
    return 0;
  }
};

TEST(HostDevice, CountByReferenceReportsWhatWasDelivered) {
  CountingDevice dev;
  // The filler differs from all bytes read in this test, so an untouched place is easy to tell.
  std::vector<uint8_t> buf(4, 0xEE);
  int16_t count = 2;
  dev.deliver = 1;
  EXPECT_EQ(dev.I2CReadBlock_(0x10, byRef(count), buf, 0xAA), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0x10, 0xEE, 0xEE, 0xEE})) << "the rest is left as it was";

  dev.deliver = 255;
  // A plain number picks the overload by value; only byRef picks the one that writes the count
  // back.
  EXPECT_EQ(dev.I2CReadBlock_(0x20, 3, buf, 0xAA), 0);  // count by value
  EXPECT_EQ(buf, (std::vector<uint8_t>{0x20, 0x21, 0x22, 0xEE}));
}

TEST(HostDevice, RefusesArgumentsOutsideTheBusOrTheBuffer) {
  CountingDevice dev;
  std::vector<uint8_t> buf(3);
  int16_t count = 4;
  // Each row breaks one rule: the command below and above a byte, a negative count, a count of 4
  // for the three-byte buffer, and an address above a byte.
  struct {
    int16_t command, count, address;
  } bad[] = {{-1, 1, 0xAA}, {256, 1, 0xAA}, {0, -1, 0xAA}, {0, 4, 0xAA}, {0, 1, 300}};
  for (auto& b : bad) {
    EXPECT_EQ(dev.I2CReadBlock_(b.command, b.count, buf, b.address), status::kBadParameter);
    EXPECT_EQ(dev.I2CWriteBlock(b.command, b.count, buf, b.address), status::kBadParameter);
  }
  EXPECT_EQ(dev.I2CReadBlock_(0, byRef(count), buf, 0xAA), status::kBadParameter);
  // The count is overwritten with 0, not left at the 4 that was asked for.
  EXPECT_EQ(count, 0);
  // No read and no write arrived, so the refusals came before the back-end.
  EXPECT_EQ(dev.reads, 0);
  EXPECT_TRUE(dev.written.empty());
}

TEST(HostDevice, WritesTheFirstCountBytes) {
  CountingDevice dev;
  std::vector<uint8_t> buf{1, 2, 3};
  EXPECT_EQ(dev.I2CWriteBlock(0x40, 2, buf, 0xAA), 0);
  EXPECT_EQ(dev.written, (std::vector<uint8_t>{1, 2}));
}

TEST(HostDevice, AFailedReadPassesItsStatusUp) {
  CountingDevice dev;
  dev.readStatus = status::kNoAcknowledge;
  dev.deliver = 0;
  std::vector<uint8_t> buf(2);
  int16_t count = 2;
  EXPECT_EQ(dev.I2CReadBlock_(0x00, byRef(count), buf, 0xAA), status::kNoAcknowledge);
  EXPECT_EQ(count, 0);
}

TEST(HostDevice, OneOwnerHoldsTheBusAtATime) {
  CountingDevice dev;
  // Only the addresses of these variables matter: they serve as two distinct owners.
  int chemistry = 0, calibration = 0;
  {
    BusLease update(&dev, &chemistry);
    ASSERT_TRUE(update.held());
    EXPECT_TRUE(dev.busHeldByOther(&calibration));
    EXPECT_FALSE(dev.busHeldByOther(&chemistry));
    BusLease nested(&dev, &chemistry);
    EXPECT_TRUE(nested.held()) << "the owner's own claims nest";
    // At the end of the scope the leases go in reverse order. This one was refused and releases
    // nothing, then the nested one takes the claims from 2 to 1 and the first frees the bus.
    BusLease step(&dev, &calibration);
    EXPECT_FALSE(step.held());
  }
  EXPECT_FALSE(dev.busHeldByOther(&calibration)) << "released with the last lease";
  dev.releaseBus(&chemistry);  // a release without a claim changes nothing
  BusLease step(&dev, &calibration);
  EXPECT_TRUE(step.held());
}

TEST(HostDevice, AStopRequestLastsAsLongAsTheOperation) {
  CountingDevice dev;
  int chemistry = 0;
  dev.requestStop();
  EXPECT_FALSE(dev.stopRequested()) << "nothing runs: nothing to stop";
  {
    BusLease update(&dev, &chemistry);
    dev.requestStop();
    EXPECT_TRUE(dev.stopRequested());
  }
  EXPECT_FALSE(dev.stopRequested()) << "the next operation starts unasked";
}

// The bus monitor sees every transfer as it crossed, a secret masked, and nothing of a call
// the device refused before the bus.
TEST(HostDevice, ListenersSeeEveryTransferWithSecretsMasked) {
  struct Seen : TransferListener {
    std::vector<Transfer> all;
    // Keeps a copy, since the transfer passed in is a local of the caller and ends with the
    // notification.
    void onTransfer(const Transfer& t) override { all.push_back(t); }
  } seen;
  CountingDevice dev;
  dev.addTransferListener(&seen);
  std::vector<uint8_t> buf(4);
  int16_t count = 3;
  // Three bytes are asked for and two delivered, so the listener must get two, not the count
  // requested.
  dev.deliver = 2;
  dev.I2CReadBlock_(0x10, byRef(count), buf, 0xAA);
  const std::vector<uint8_t> key{0x14, 0x04};
  dev.setMaskData(true);
  dev.I2CWriteBlock(0x00, 2, key, 0xAA);
  // Masking is decided as each write is reported, so the write already seen stays masked and the
  // next one is shown.
  dev.setMaskData(false);
  dev.I2CWriteBlock(0x3E, 1, key, 0xAA);
  dev.I2CWriteBlock(0x3E, 9, key, 0xAA);  // more than the buffer: refused, never sent
  dev.removeTransferListener(&seen);
  dev.I2CWriteBlock(0x3F, 1, key, 0xAA);
  // Of five calls three are seen: the one with a count of 9 was refused, and the last came after
  // the listener was removed.
  ASSERT_EQ(seen.all.size(), 3u);
  EXPECT_FALSE(seen.all[0].write);
  EXPECT_EQ(seen.all[0].bytes, (std::vector<uint8_t>{0x10, 0x11})) << "the bytes delivered";
  EXPECT_TRUE(seen.all[1].masked);
  EXPECT_EQ(seen.all[1].bytes, (std::vector<uint8_t>{0, 0})) << "never the key itself";
  EXPECT_EQ(seen.all[2].command, 0x3E);
  EXPECT_FALSE(seen.all[2].masked);
  EXPECT_EQ(seen.all[2].bytes, (std::vector<uint8_t>{0x14}));
}

}  // namespace
}  // namespace kv::host
