/*
 * Checks the entry-point template with a minimal container and a control that records what it saw.
 * One test passes arguments that must be refused and looks for side effects; the other makes two
 * controls and compares their module and folders. Module state lasts as long as the process, so
 * each test instantiates its own module type to start from a fresh one.
 */
#include "host/plugin_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace kv::host {
namespace {

class BareContainer : public Container {
 public:
  HostDevice* Parent() override { return nullptr; }
  Clock& clock() override { return clock_; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  ui::WindowSystem& windows() override { return windows_; }
  ui::Hwnd hwnd() override { return window_; }

 private:
  VirtualClock clock_;
  ui::ScriptedDialogs dialogs_;
  ui::WindowSystem windows_;
  // Must stay declared after windows_: members are initialized in declaration order, and this
  // initializer calls it.
  ui::Hwnd window_ = windows_.create("HostTab");
};

// Each test its own module type: the library's module outlives every test.
template <int>
struct Module {
  int controls = 0;
  std::string folder;  // as the module hook left it
};

template <class M>
class Probe : public PluginControl {
 public:
  Probe(Container& c, M& module)
      : PluginControl("Probe", c), module(module), folderWhenMade(module.folder) {
    ++module.controls;
  }
  void onShow() override {}
  M& module;
  std::string folderWhenMade;
  std::string folder;  // as the control hook left it
};

TEST(PluginEntry, RefusesAnotherContractOrAMissingContainerOrResultAndMakesNothing) {
  using M = Module<0>;
  BareContainer container;
  PluginControl* made = nullptr;
  struct {
    const char* call;
    int32_t version;
    Container* container;
    PluginControl** control;
  } cases[] = {{"an older contract", kContractVersion - 1, &container, &made},
               {"a newer contract", kContractVersion + 1, &container, &made},
               {"no container", kContractVersion, nullptr, &made},
               {"nowhere to put the control", kContractVersion, &container, nullptr}};
  // Reached only by a call that goes on to make a control.
  LibraryFolderUse<Probe<M>, M> use{
      .module = [](M& m, const std::string&) { m.folder = "reached"; }};
  // Each row breaks exactly one condition and keeps the others valid, so a refusal can only come
  // from that one.
  for (const auto& c : cases) {
    EXPECT_EQ((createControl<Probe<M>, M>(c.version, c.container, c.control, use)), 1) << c.call;
    EXPECT_EQ(made, nullptr) << c.call;
  }
  // The refused calls return before touching the module, so this call is what first constructs it,
  // with a zero count and an empty folder.
  EXPECT_EQ(libraryModule<M>().controls, 0);
  EXPECT_EQ(libraryModule<M>().folder, "");
}

TEST(PluginEntry, EveryControlSharesTheLibrarysOneModuleAndLearnsItsFolder) {
  using M = Module<1>;
  BareContainer container;
  LibraryFolderUse<Probe<M>, M> use{
      .module = [](M& m, const std::string& folder) { m.folder = folder; },
      .control = [](Probe<M>& p, const std::string& folder) { p.folder = folder; }};
  PluginControl* first = nullptr;
  PluginControl* second = nullptr;
  ASSERT_EQ((createControl<Probe<M>, M>(kContractVersion, &container, &first, use)), 0);
  // Owned from here on, and declared after the container, so the controls are destroyed before the
  // container they refer to.
  std::unique_ptr<PluginControl> a(first);
  // Empty braces leave both hooks null: the second control shares the module but its own folder
  // stays empty.
  ASSERT_EQ((createControl<Probe<M>, M>(kContractVersion, &container, &second, {})), 0);
  std::unique_ptr<PluginControl> b(second);
  // The downcast is valid because createControl was instantiated with this Probe type.
  auto& p = static_cast<Probe<M>&>(*first);
  auto& q = static_cast<Probe<M>&>(*second);
  EXPECT_EQ(&p.module, &libraryModule<M>());
  EXPECT_EQ(&q.module, &p.module);
  EXPECT_EQ(libraryModule<M>().controls, 2);

  const std::string folder = libraryFolder();
  EXPECT_EQ(p.folderWhenMade, folder) << "the module learns it before the control is made";
  EXPECT_EQ(p.folder, folder);
  EXPECT_EQ(q.folder, "") << "no hook, nothing done";
  // Compares the directories themselves rather than their spelling, since the loader may report a
  // relative path where canonical gives an absolute one.
  EXPECT_TRUE(std::filesystem::equivalent(
      folder, std::filesystem::canonical("/proc/self/exe").parent_path()))
      << folder << ": the folder of the binary this code is built into";
}

}  // namespace
}  // namespace kv::host
