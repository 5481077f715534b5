// Whether an image can belong to the connected gauge: the checks against the sample devices'
// own layouts, as the simulated gauges of each hold their flash.
#include "chemistry/core/image_check.h"

#include <gtest/gtest.h>

#include "host/cfg_reader.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::chem {
namespace {

struct Device {
  const char* encr;
  uint16_t type, firmware;
  DeviceId id;
};
const Device k550{"kv550_1_10.encr", 0x0550, 0x0110, {"0550", "0110"}};
const Device k551{"kv551_2_01.encr", 0x0551, 0x0201, {"0551", "0201"}};

std::string path(const Device& d) { return std::string(KV_SAMPLE_SOURCE) + "/" + d.encr; }

class ImageCheck : public ::testing::Test {
 protected:
  void SetUp() override { m.reader = &reader; }
  FlashLayout layoutOf(const Device& d) {
    std::string why;
    auto l = LayoutOfDescription(m, path(d), why);
    EXPECT_TRUE(l) << why;
    return l.value_or(FlashLayout{});
  }
  // The flash a gauge of that device holds from power-on, as an image file holds it.
  static std::unique_ptr<sim::SimGauge> gaugeOf(VirtualClock& clock, const Device& d) {
    auto r = xcfg::loadFile(path(d));
    EXPECT_TRUE(r.ok) << r.error;
    sim::SimConfig c;
    c.deviceType = d.type;
    c.firmware = d.firmware;
    return sim::SimGauge::create(clock, r.model, c);
  }
  std::string imageOf(const Device& d) {
    auto g = gaugeOf(clock, d);
    const auto& f = g->flash().image();
    return std::string(f.begin(), f.end()) + '\0';
  }

  VirtualClock clock;
  host::CfgReader reader{KV_READER_LIBRARY};
  ChemModule m;
};

TEST_F(ImageCheck, TheLayoutIsWhereTheGaugeKeepsItsSubclassesAndItsChecksumHoldsThere) {
  for (const Device* d : {&k550, &k551}) {
    SCOPED_TRACE(d->encr);
    const FlashLayout l = layoutOf(*d);
    auto g = gaugeOf(clock, *d);
    std::array<bool, gauge::rom::kRows> held{};
    for (int id : g->flash().subclasses())
      for (int b = 0; b < g->flash().subclassSize(id) / 32; ++b)
        held[static_cast<size_t>(g->flash().subclassAddress(id) / 32 + b)] = true;
    EXPECT_EQ(l.used, held);
    auto sum = chemistryChecksumOf(imageOf(*d), l);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->computed, sum->kept) << "the gauge's own flash verifies";
    EXPECT_EQ(l.description, d->encr);
  }
}

TEST_F(ImageCheck, AnImageBelongsToItsOwnDeviceOnlyAndTheRefusalNamesBoth) {
  struct Case {
    const Device *from, *into;
    const char* says;  // empty: accepted
  } cases[] = {
      {&k550, &k550, ""},
      {&k551, &k551, ""},
      {&k550, &k551, "its chemistry tables, where kv551_2_01.encr places them, sum to"},
      {&k551, &k550,
       "it holds data in row 17 (0x4220), where kv550_1_10.encr lays out no subclass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from->encr) + " into " + c.into->encr);
    const std::string image = imageOf(*c.from), held = imageOf(*c.into);
    const std::string why =
        imageLayoutProblem(image, "/images/x.dfi", held, layoutOf(*c.into), c.into->id);
    if (!*c.says) {
      EXPECT_EQ(why, "");
      continue;
    }
    EXPECT_EQ(why.rfind("The file /images/x.dfi is no image of the connected device (" +
                            c.into->id.text() + "): ",
                        0),
              0u)
        << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

TEST_F(ImageCheck, RowsOutsideTheLayoutMayHoldNothingOrWhatTheGaugeHolds) {
  const FlashLayout l = layoutOf(k550);
  const std::string own = imageOf(k550);
  std::string held = own;
  held.replace(32 * 20, 32, std::string(32, '\x5A'));  // a row a past write left behind
  struct Case {
    char fill;
    bool accepted;
  } cases[] = {{'\0', true}, {'\xFF', true}, {'\x5A', true}, {'\x11', false}};
  for (const auto& c : cases) {
    std::string image = own;
    image.replace(32 * 20, 32, std::string(32, c.fill));
    EXPECT_EQ(imageLayoutProblem(image, "x.dfi", held, l, k550.id).empty(), c.accepted)
        << static_cast<int>(static_cast<uint8_t>(c.fill));
  }
}

TEST_F(ImageCheck, AChemistryCutShortIsRefused) {
  std::string image = imageOf(k550);
  const FlashLayout l = layoutOf(k550);
  image[static_cast<size_t>(l.summed.at(1).offset)] ^= 0x01;  // one OCVa byte
  const std::string why = imageLayoutProblem(image, "x.dfi", imageOf(k550), l, k550.id);
  EXPECT_NE(why.find("or holds a chemistry cut short, which the gauge would not verify"),
            std::string::npos)
      << why;
}

TEST_F(ImageCheck, ADescriptionThatCannotBeReadGivesNoLayout) {
  std::string why;
  EXPECT_FALSE(LayoutOfDescription(m, "/nonexistent/x.encr", why));
  EXPECT_NE(why.find("/nonexistent/x.encr cannot be read"), std::string::npos) << why;
}

TEST(ImageProvenance, ErasedBlankOrOtherDevicesImagesAreRefusedBeforeTheBus) {
  std::string data(1024, '\x12');
  data += '\0';
  const DeviceId device{"0551", "0201"};
  struct Case {
    std::string image, path, says;  // says empty: accepted
  } cases[] = {
      {std::string(1024, '\xFF') + '\0', "a.dfi", "every byte of it is 0xFF, an erased data flash"},
      {std::string(1024, '\0') + '\0', "a.dfi", "every byte of it is 0x00"},
      {data, "/p/0550_0110.dfi", "its name says it was saved from device 0550 firmware 0110"},
      {data, "/p/0551_0110_backup_20261223T204500Z_2.rom",
       "its name says it was saved from device 0551 firmware 0110"},
      {data, "/p/0551_0201_backup_20261223T204500Z.dfi", ""},
      {data, "/p/0551_0201.rom", ""},
      {data, "/p/0550_0110_pack7.dfi", ""},  // a name of the user's own says nothing
      {data, "/p/pack7.dfi", ""},
  };
  for (const auto& c : cases) {
    const std::string why = imageProvenanceProblem(c.image, c.path, device);
    if (c.says.empty()) {
      EXPECT_EQ(why, "") << c.path;
      continue;
    }
    EXPECT_EQ(why.rfind("The file " + c.path +
                            " is no image of the connected device (0551 firmware 0201): ",
                        0),
              0u)
        << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

TEST(ImageProvenance, OnlyThePluginsOwnNameFormsNameADevice) {
  struct Case {
    const char* name;
    std::optional<std::string> device;
  } cases[] = {
      {"0550_0110.dfi", "0550 firmware 0110"},
      {"/x/y/055a_0110.ROM", "055A firmware 0110"},
      {"0551_0201_backup_20261223T204500Z.dfi", "0551 firmware 0201"},
      {"0551_0201_backup_20261223T204500Z_12.dfi", "0551 firmware 0201"},
      {"0551_0201_backup_.dfi", std::nullopt},
      {"0551_0201_backup_2026x.dfi", std::nullopt},
      {"0551_02a1.dfi", std::nullopt},
      {"0551_0201", std::nullopt},
      {"0551_0201_copy.dfi", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = deviceOfImageName(c.name);
    EXPECT_EQ(d ? std::optional<std::string>(d->text()) : std::nullopt, c.device) << c.name;
  }
}

}  // namespace
}  // namespace kv::chem
