#include "host/plugin_library.h"

#include <gtest/gtest.h>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::host {
namespace {

class RecordingDevice : public HostDevice {
 public:
  std::vector<std::pair<int, std::vector<uint8_t>>> writes;
  int32_t CheckForError() override { return 0; }
  void Delay(int32_t) override {}
  void I2CPower(int16_t) override {}

 protected:
  int32_t readBlock(uint8_t, int, uint8_t*, int& delivered, uint8_t) override {
    delivered = 0;
    return status::kNoAcknowledge;
  }
  int32_t writeBlock(uint8_t command, const uint8_t* data, int count, uint8_t address) override {
    writes.push_back({address, std::vector<uint8_t>(data, data + count)});
    (void)command;
    return 0;
  }
};

class TestContainer : public Container {
 public:
  RecordingDevice device;
  VirtualClock clock_;
  ui::ScriptedDialogs dialogs_;
  ui::WindowSystem windows_;
  ui::Hwnd window_ = windows_.create("HostTab");

  HostDevice* Parent() override { return &device; }
  Clock& clock() override { return clock_; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  ui::WindowSystem& windows() override { return windows_; }
  ui::Hwnd hwnd() override { return window_; }
};

TEST(PluginLibrary, CreatesAControlThatTheHostDrivesByName) {
  auto lib = PluginLibrary::open(KV_ECHO_PLUGIN);
  ASSERT_TRUE(lib->ok()) << lib->reason();
  TestContainer container;
  auto control = lib->create(container);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->className(), "Echo");
  EXPECT_EQ(container.windows_.parent(control->surface().hwnd()), container.window_);

  EXPECT_EQ(control->setProperty("TargetAddress", Value(int16_t{170})), 0);
  EXPECT_EQ(control->setProperty("TargetInfo", Value(std::string("550.1.10"))), 0);
  control->show();
  control->show();
  Value shows;
  EXPECT_EQ(control->getProperty("Shows", shows), 0);
  EXPECT_EQ(std::get<int32_t>(shows), 2);
  EXPECT_EQ(control->surface().get<ui::Label>("lblInfo").caption(), "550.1.10");
  ASSERT_EQ(container.device.writes.size(), 2u) << "Show reached the host through Parent";
  EXPECT_EQ(container.device.writes[0].first, 170);

  std::vector<Value> args{Value(int16_t{1}), Value(int16_t{2})};
  Value result;
  EXPECT_EQ(control->callMethod("Swap", args, result), 0);
  EXPECT_EQ(std::get<int16_t>(args[0]), 2);
  EXPECT_EQ(control->callMethod("Add", args, result), 0);
  EXPECT_EQ(std::get<int32_t>(result), 3);

  auto& lbl = control->surface().get<ui::Label>("lblInfo");
  std::vector<Value> obj{Value(static_cast<ui::Control*>(&lbl))};
  EXPECT_EQ(control->callMethod("HideIt", obj, result), 0);
  EXPECT_FALSE(lbl.visible());

  std::vector<Value> none;
  EXPECT_EQ(control->callMethod("Fail", none, result), ui::err::kSubscriptOutOfRange);
  control->terminate();
}

TEST(PluginLibrary, SaysWhyALibraryCannotBeUsed) {
  fs::TempDir dir;
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("text.so"), "not a library"));
  struct {
    std::string path;
    PluginLibrary::Failure failure;
  } cases[] = {
      {dir.file("missing.so"), PluginLibrary::Failure::FileMissing},
      {dir.file("text.so"), PluginLibrary::Failure::NotALibrary},
      {KV_NO_ENTRY_PLUGIN, PluginLibrary::Failure::EntryPointMissing},
  };
  TestContainer container;
  for (auto& c : cases) {
    auto lib = PluginLibrary::open(c.path);
    EXPECT_EQ(lib->failure(), c.failure) << lib->reason();
    EXPECT_NE(lib->reason().find(c.path), std::string::npos);
    EXPECT_EQ(lib->create(container), nullptr);
  }
}

}  // namespace
}  // namespace kv::host
