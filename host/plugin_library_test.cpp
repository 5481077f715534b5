/*
 * Opens real plug-in libraries through PluginLibrary and checks both outcomes: a usable library
 * gives a control that the host drives by name, and an unusable one gives a failure kind and a
 * message with its path. RecordingDevice and TestContainer play the host's side, so that a call
 * from the plug-in back into the host can be observed. The refusal tests build files and folders
 * in a temporary directory and set their modes with chmod, so the umask does not affect the
 * result. Several tests compare whole messages, so rewording a refusal means changing them here
 * too.
 */
#include "host/plugin_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::host {
namespace {

using fs::TempDir;

// Acknowledges block writes and keeps them for the test. Block reads deliver no bytes and report
// no acknowledge.
class RecordingDevice : public HostDevice {
 public:
  // Address and bytes of each write in call order; the command byte is not kept.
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
  // Created from windows_ by its initialiser, so it must stay declared after windows_.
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
  // Declared after the library and before the control: locals are destroyed in reverse order, so
  // the control goes first and the library outlives it, as create() requires.
  TestContainer container;
  auto control = lib->create(container);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->className(), "Echo");
  EXPECT_EQ(container.windows_.parent(control->surface().hwnd()), container.window_);

  EXPECT_EQ(control->setProperty("TargetAddress", Value(int16_t{170})), 0);
  EXPECT_EQ(control->setProperty("TargetInfo", Value(std::string("550.1.10"))), 0);
  control->show();
  // The second call shows that each show counts and writes once: Shows becomes 2 and the device
  // holds two writes, the first to address 170.
  control->show();
  Value shows;
  EXPECT_EQ(control->getProperty("Shows", shows), 0);
  EXPECT_EQ(std::get<int32_t>(shows), 2);
  EXPECT_EQ(control->surface().get<ui::Label>("lblInfo").caption(), "550.1.10");
  ASSERT_EQ(container.device.writes.size(), 2u) << "Show reached the host through Parent";
  EXPECT_EQ(container.device.writes[0].first, 170);

  // Arguments go in by reference and a method may change them: Swap turns {1, 2} into {2, 1}, and
  // Add then works on the swapped pair and returns 3.
  std::vector<Value> args{Value(int16_t{1}), Value(int16_t{2})};
  Value result;
  EXPECT_EQ(control->callMethod("Swap", args, result), 0);
  EXPECT_EQ(std::get<int16_t>(args[0]), 2);
  EXPECT_EQ(control->callMethod("Add", args, result), 0);
  EXPECT_EQ(std::get<int32_t>(result), 3);

  auto& lbl = control->surface().get<ui::Label>("lblInfo");
  // The cast to the base pointer selects the ui::Control* alternative of Value. That the label
  // ends up hidden shows that the plug-in worked on the host's own object, not on a copy.
  std::vector<Value> obj{Value(static_cast<ui::Control*>(&lbl))};
  EXPECT_EQ(control->callMethod("HideIt", obj, result), 0);
  EXPECT_FALSE(lbl.visible());

  std::vector<Value> none;
  // A failure inside the method comes back as a status code; nothing is thrown across the library
  // boundary into the test.
  EXPECT_EQ(control->callMethod("Fail", none, result), ui::err::kSubscriptOutOfRange);
  control->terminate();
}

TEST(PluginLibrary, SaysWhyALibraryCannotBeUsed) {
  fs::TempDir dir;
  // writeFileAtomic returns an error that is false on success, hence ASSERT_FALSE here and the
  // plain condition in cutCopy.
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
    // A library that failed to open is still an object, and create() on it must return null rather
    // than call an entry point it never found.
    EXPECT_EQ(lib->create(container), nullptr);
  }
}

// A copy of the echo plug-in cut to `length` bytes, as an installation would hold it.
std::string cutCopy(const TempDir& dir, const std::string& whole, size_t length) {
  std::string path = dir.file("cut-" + std::to_string(length) + ".so");
  // The explicit mode matters: a copy writable by others would be refused as Untrusted, and the
  // test would not see the NotALibrary it expects.
  if (fs::writeFileAtomic(path, std::string_view(whole).substr(0, length)) ||
      ::chmod(path.c_str(), 0755) != 0)
    ADD_FAILURE() << "cannot write " << path;
  return path;
}

// Opens the library in a child process, so that a loader killed by a signal shows as a
// failure of this test: 0 when the library was refused with the message for the user.
int refusalInChild(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto lib = PluginLibrary::open(path);
    // Searching backwards from position 0 makes this a "starts with" test, so text may follow the
    // path. The child then leaves through _exit, which skips the exit handlers it inherited from
    // the test program.
    const bool refused = lib->failure() == PluginLibrary::Failure::NotALibrary &&
                         lib->reason().rfind("not a loadable library: " + path, 0) == 0;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // As shells report it: a child killed by signal 11 gives 139, which cannot be confused with the
  // child's own 0 or 1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PluginLibrary, RefusesALibraryCutShortWithoutCrashing) {
  const std::string whole = fs::readFile(KV_ECHO_PLUGIN).value();
  // Makes sure that the small fixed lengths below are real cuts of the library.
  ASSERT_GT(whole.size(), 4096u);
  // Every KiB up to 128 KiB, each at another offset within its KiB, then coarser.
  std::vector<size_t> lengths{0, 1, 63, 64, 65, 1000, whole.size() - 1};
  // For k = 1 the cut is at 1024 + 37 = 1061 bytes; for k = 28, 28 * 37 = 1036 wraps to 12 and the
  // cut is at 28684.
  for (size_t k = 1; k <= 128; ++k) lengths.push_back(k * 1024 + (k * 37) % 1024);
  for (size_t n = 128 * 1024; n < whole.size(); n += 16 * 1024) lengths.push_back(n);
  TempDir dir;
  for (size_t length : lengths) {
    // The KiB steps are listed whatever the library's size, and a length that reaches its end
    // would give a whole library, which opens.
    if (length >= whole.size()) continue;
    std::string path = cutCopy(dir, whole, length);
    EXPECT_EQ(refusalInChild(path), 0) << "cut at " << length << " bytes (128 + n: signal n)";
    fs::removeFile(path);
  }
}

// The mode bits are the rule, not what this user may do: the tests run as root too.
TEST(PluginLibrary, RefusesALibraryOthersCanWrite) {
  // Index into subject[] below, so both must keep the same order.
  enum Named { kLibrary, kPluginFolder, kHostFolder };
  struct {
    const char* what;
    mode_t hostMode, folderMode, fileMode;
    Named named;
    const char* mode;
  } cases[] = {
      {"folder group-writable", 0755, 0775, 0755, kPluginFolder, "0775"},
      {"folder world-writable", 0755, 0757, 0755, kPluginFolder, "0757"},
      {"library group-writable", 0755, 0755, 0775, kLibrary, "0775"},
      {"library world-writable", 0755, 0755, 0666, kLibrary, "0666"},
      {"host folder group-writable", 0775, 0755, 0755, kHostFolder, "0775"},
      {"host folder world-writable", 0757, 0755, 0755, kHostFolder, "0757"},
      {"host folder open to all, sticky", 01777, 0755, 0755, kHostFolder, "1777"},
  };
  // Each case opens up exactly one of the three levels, so the message can name only that one. The
  // sticky bit does not excuse a host folder: mode 01777 is refused as well.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The name "Plugins" is what brings the parent folder into the check; see
    // AnyOtherFolderIsJudgedAlone.
    const std::string host = dir.file("host"), folder = host + "/Plugins",
                      lib = folder + "/libecho.so";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    std::filesystem::copy_file(KV_ECHO_PLUGIN, lib);
    ASSERT_EQ(::chmod(lib.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chmod(host.c_str(), c.hostMode), 0);
    auto opened = PluginLibrary::open(lib);
    EXPECT_EQ(opened->failure(), PluginLibrary::Failure::Untrusted);
    const std::string subject[] = {lib, folder + ", the folder of " + lib + ",",
                                   host + ", the host folder of " + lib + ","};
    EXPECT_EQ(opened->reason(),
              subject[c.named] + " is writable by others (mode " + c.mode + "): not loaded");
    // The counter-check: with nothing changed but the modes the same file opens, so the refusal
    // above came from the mode bits alone.
    for (const std::string& path : {host, folder, lib}) ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    EXPECT_TRUE(PluginLibrary::open(lib)->ok()) << "the same library, no longer writable";
  }
}

// Only a plug-in folder is judged by the folder that holds it.
TEST(PluginLibrary, AnyOtherFolderIsJudgedAlone) {
  TempDir dir;
  const std::string open = dir.file("open"), lib = open + "/libs/libecho.so";
  ASSERT_TRUE(std::filesystem::create_directories(open + "/libs"));
  std::filesystem::copy_file(KV_ECHO_PLUGIN, lib);
  ASSERT_EQ(::chmod((open + "/libs").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(lib.c_str(), 0755), 0);
  // Same layout as the refused host folder cases, but the library's folder is called "libs", so
  // the open parent does not count.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  auto opened = PluginLibrary::open(lib);
  EXPECT_TRUE(opened->ok()) << opened->reason();
}

TEST(PluginLibrary, ALinkIsJudgedByTheFolderOfItsTargetToo) {
  TempDir dir;
  const std::string shared = dir.file("shared"), plugins = dir.file("Plugins");
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  ASSERT_TRUE(std::filesystem::create_directory(plugins));
  std::filesystem::copy_file(KV_ECHO_PLUGIN, shared + "/libecho.so");
  // The link sits in a folder that passes, while its target sits in one where anybody could
  // replace the file.
  ASSERT_EQ(::symlink((shared + "/libecho.so").c_str(), (plugins + "/libecho.so").c_str()), 0);
  ASSERT_EQ(::chmod(plugins.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  auto opened = PluginLibrary::open(plugins + "/libecho.so");
  EXPECT_EQ(opened->failure(), PluginLibrary::Failure::Untrusted);
  // The message names the resolved target and its folder, not the link that was opened.
  EXPECT_THAT(opened->reason(), ::testing::HasSubstr(shared + ", the folder of " + shared +
                                                     "/libecho.so, is writable by others"));
}

TEST(PluginLibrary, ALinkedPluginFolderIsJudgedByTheFolderHoldingItsTarget) {
  TempDir dir;
  const std::string open = dir.file("open"), host = dir.file("host");
  ASSERT_TRUE(std::filesystem::create_directories(open + "/Plugins"));
  ASSERT_TRUE(std::filesystem::create_directory(host));
  std::filesystem::copy_file(KV_ECHO_PLUGIN, open + "/Plugins/libecho.so");
  // Here the folder is the link. The parent of the path as written, host, has mode 0755; the
  // parent of the real folder, open, has 0777 and must decide.
  ASSERT_EQ(::symlink((open + "/Plugins").c_str(), (host + "/Plugins").c_str()), 0);
  for (const std::string& path : {host, open + "/Plugins", open + "/Plugins/libecho.so"})
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  auto opened = PluginLibrary::open(host + "/Plugins/libecho.so");
  EXPECT_EQ(opened->failure(), PluginLibrary::Failure::Untrusted);
  EXPECT_EQ(opened->reason(),
            open + ", the host folder of " + open +
                "/Plugins/libecho.so, is writable by others (mode 0777): not loaded");
}

}  // namespace
}  // namespace kv::host
