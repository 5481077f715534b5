#include "station/adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/fs/temp_dir.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

// A kernel's /sys/class/i2c-dev in a test folder: a folder i2c-N with its name file each.
struct FakeClass {
  fs::TempDir dir;
  void add(const std::string& folder, const std::string& name) {
    stdfs::create_directories(dir.file(folder));
    std::ofstream(dir.file(folder + "/name")) << name << "\n";
  }
};

// The kernel under one node: how it opens, what it can do, and a gauge answering the device
// query at one 7-bit address (none: nothing answers) as a chip's control register does.
struct Node {
  int openResult = 3;  // a descriptor, or -errno
  unsigned long funcs = I2C_FUNC_I2C;
  int gaugeAt = -1;
  uint16_t deviceType = 0x0550, firmware = 0x0110;
};

// What the bus carried.
struct Seen {
  std::set<int> addressesAsked;
  std::vector<std::vector<uint8_t>> writes;  // every write message's bytes
};

class NodeSys : public I2cSys {
 public:
  NodeSys(const Node& n, Seen& seen) : n_(n), seen_(seen) {}
  int open(const char*, int) override { return n_.openResult; }
  int functions(int, unsigned long* funcs) override {
    *funcs = n_.funcs;
    return 0;
  }
  int close(int) override { return 0; }
  int ioctl(int, unsigned long, i2c_rdwr_ioctl_data* data) override {
    for (uint32_t i = 0; i < data->nmsgs; ++i) {
      i2c_msg& m = data->msgs[i];
      seen_.addressesAsked.insert(m.addr);
      if (m.addr != n_.gaugeAt) return -ENXIO;
      if ((m.flags & I2C_M_RD) == 0) {
        seen_.writes.emplace_back(m.buf, m.buf + m.len);
        if (m.len == 3) subcommand_ = static_cast<uint16_t>(m.buf[1] | m.buf[2] << 8);
        continue;
      }
      const uint16_t word = subcommand_ == 0x0001 ? n_.deviceType : n_.firmware;
      for (uint16_t j = 0; j < m.len; ++j) m.buf[j] = static_cast<uint8_t>(word >> (8 * (j % 2)));
    }
    return static_cast<int>(data->nmsgs);
  }

 private:
  const Node& n_;
  Seen& seen_;
  uint16_t subcommand_ = 0;
};

ProbeSetting settingFor(const Node& node, Seen& seen) {
  return {.hostFolder = KV_STAGE_DIR, .i2cSys = [&node, &seen] {
            return std::unique_ptr<I2cSys>(std::make_unique<NodeSys>(node, seen));
          }};
}

Adapter probed(const Node& node, Seen& seen) {
  FakeClass sys;
  sys.add("i2c-4", "kv adapter");
  auto adapters = listAdapters(sys.dir.path());
  EXPECT_EQ(adapters.size(), 1u);
  VirtualClock clock;
  probeAdapter(adapters.at(0), settingFor(node, seen), clock);
  return adapters.at(0);
}

TEST(Adapters, AreListedByBusNumberWithTheKernelsNamesAndTheirNodes) {
  FakeClass sys;
  sys.add("i2c-10", "SoC I2C adapter 2");
  sys.add("i2c-2", "USB adapter at bus 001 device 004");
  sys.add("i2c-9", "SMBus adapter at efa0");
  // Not an adapter's folder: the class holds nothing else, a tree of its shape might.
  sys.add("i2c-x", "stray");
  sys.add("power", "stray");
  const auto adapters = listAdapters(sys.dir.path());
  ASSERT_EQ(adapters.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/dev/i2c-2", "USB adapter at bus 001 device 004"},
      {"/dev/i2c-9", "SMBus adapter at efa0"},
      {"/dev/i2c-10", "SoC I2C adapter 2"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(adapters[i].node, expected[i].first);
    EXPECT_EQ(adapters[i].name, expected[i].second);
  }
}

TEST(Adapters, NoneWhereTheClassIsMissingOrEmpty) {
  FakeClass sys;
  EXPECT_TRUE(listAdapters(sys.dir.path()).empty());
  EXPECT_TRUE(listAdapters(sys.dir.file("missing")).empty());
  EXPECT_EQ(noAdaptersLine("/sys/class/i2c-dev"),
            "NOTE no i2c-dev adapter under /sys/class/i2c-dev: load the i2c-dev module (sudo "
            "modprobe i2c-dev) and plug the adapter in");
}

// Each answer of the bus, and the line the listing gives for it.
TEST(Adapters, SayWhatAnswersAtEachAddressOrWhyTheNodeCannotBeOpened) {
  struct Case {
    const char* name;
    Node node;
    std::string line;
  };
  const std::string head = "ADAPTER /dev/i2c-4 name=\"kv adapter\" ";
  std::vector<Case> cases = {
      {"gauge", {.gaugeAt = 0x55}, head + "0xAA=gauge device=550.1.10 0x16=silent"},
      {"in ROM mode", {.gaugeAt = 0x0B}, head + "0xAA=silent 0x16=gauge"},
      {"nothing", {}, head + "0xAA=silent 0x16=silent"},
      {"a gauge the installation has no target for",
       {.gaugeAt = 0x55, .deviceType = 0x0777, .firmware = 0x0102},
       head + "0xAA=gauge device=777.1.02 note=\"no target for device 777_1_02 in kvValmo.ini\" "
              "0x16=silent"},
      {"no access",
       {.openResult = -EACCES},
       head + "error=\"/dev/i2c-4: Permission denied. Join the group that owns the node, usually "
              "i2c (sudo usermod -aG i2c $USER), then log in again; docs/i2c-dev.md has a udev "
              "rule where there is no such group.\""},
      {"no node",
       {.openResult = -ENOENT},
       head + "error=\"/dev/i2c-4: No such file or directory. Load the i2c-dev module (sudo "
              "modprobe i2c-dev); ls /sys/class/i2c-dev/ lists the adapters and their numbers.\""},
      {"SMBus only",
       {.funcs = I2C_FUNC_SMBUS_QUICK},
       head + "error=\"/dev/i2c-4 is an SMBus-only adapter: it cannot do the plain I2C transfers "
              "the gauge needs. Use an adapter that can.\""},
  };
  for (const auto& c : cases) {
    Seen seen;
    const Adapter a = probed(c.node, seen);
    EXPECT_EQ(adapterLine(a), c.line) << c.name;
  }
}

// Finding a gauge asks its type and firmware as identification does and reads at the ROM-mode
// address; it writes nothing else, so no chip is changed by being looked for.
TEST(Adapters, AProbeWritesOnlyTheDeviceQuery) {
  Seen seen;
  const Adapter a = probed({.gaugeAt = 0x55}, seen);
  ASSERT_TRUE(a.gauge);
  EXPECT_EQ(a.identity.deviceKey, "550_1_10");
  EXPECT_EQ(seen.addressesAsked, (std::set<int>{0x55, 0x0B}));
  // A list, not a set: GCC 12's Release build warns of the set's byte comparison.
  const std::vector<std::vector<uint8_t>> allowed = {
      {0x00, 0x01, 0x00}, {0x00, 0x02, 0x00}, {0x00}};
  for (const auto& w : seen.writes)
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), w), allowed.end())
        << w.size() << " bytes written";
}

TEST(Adapters, OpenAsTheHostsDeviceOptionDoes) {
  FakeClass sys;
  sys.add("i2c-7", "kv adapter");
  const DeviceChoice c = listAdapters(sys.dir.path()).at(0).choice();
  EXPECT_EQ(c.kind, DeviceChoice::Kind::I2c);
  EXPECT_EQ(c.i2cPath, "/dev/i2c-7");
}

}  // namespace
}  // namespace kv::app
