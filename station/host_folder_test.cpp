#include "station/host_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/library_trust.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> pluginFiles() {
  std::vector<std::string> files;
  std::stringstream list(KV_PLUGIN_FILES);
  for (std::string file; std::getline(list, file, ':');) files.push_back(file);
  return files;
}

// A prefix as `cmake --install` lays it out: bin/, the sample and the plug-in libraries.
class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const stdfs::path bin = stdfs::path(dir.path()) / "usr" / "bin";
    stdfs::create_directories(bin);
    program = (bin / "kvvalmo").string();
    const stdfs::path sample = (bin / KV_INSTALLED_SAMPLE).lexically_normal();
    const stdfs::path libs = (bin / KV_INSTALLED_LIBRARIES).lexically_normal();
    stdfs::create_directories(sample);
    stdfs::create_directories(libs);
    stdfs::copy(KV_SAMPLE_SOURCE, sample, stdfs::copy_options::recursive);
    for (const auto& file : pluginFiles()) {
      stdfs::copy_file(file, libs / stdfs::path(file).filename());
      libraries.push_back(stdfs::path(file).filename().string());
    }
    layout = {sample.string(), libs.string()};
    folder = dir.file("home/.local/share/kvvalmo");
  }

  int make() { return makeHostFolder(layout, libraries, folder, error); }

  fs::TempDir dir;
  std::string program, folder, error;
  InstalledLayout layout;
  std::vector<std::string> libraries;
};

TEST_F(InstalledTree, IsFoundFromTheProgramAndNotFromABuildTree) {
  auto found = installedLayout(program);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->sample, layout.sample);
  EXPECT_EQ(found->libraries, layout.libraries);
  stdfs::create_directories(dir.file("build/bin"));
  EXPECT_FALSE(installedLayout(dir.file("build/bin/kvvalmo")));
  EXPECT_FALSE(installedLayout(""));
}

TEST(UserHostFolder, FollowsXdgDataHomeElseHome) {
  struct Case {
    const char *xdg, *home, *expected;
  } cases[] = {
      {"/x/data", "/h", "/x/data/kvvalmo"},
      {nullptr, "/h", "/h/.local/share/kvvalmo"},
      {"", "/h", "/h/.local/share/kvvalmo"},
      {"relative/data", "/h", "/h/.local/share/kvvalmo"},
      {nullptr, "relative", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(userHostFolder(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

// A umask that lets the group write must not reach the folder: the host would refuse the
// plug-ins in it.
TEST_F(InstalledTree, FirstStartCopiesTheSampleAndLinksTrustedLibraries) {
  const mode_t saved = ::umask(002);
  const int status = make();
  ::umask(saved);
  ASSERT_EQ(status, 0) << error;
  EXPECT_EQ(fs::readFile(folder + "/kvValmo.ini"), fs::readFile(layout.sample + "/kvValmo.ini"));
  EXPECT_TRUE(fs::exists(folder + "/Plugins/kvCHEM.ini"));
  EXPECT_TRUE(fs::isDirectory(folder + "/Plugins/Projects"));
  for (const auto& library : libraries) {
    const std::string link = folder + "/Plugins/" + library;
    ASSERT_TRUE(stdfs::is_symlink(link)) << link;
    EXPECT_EQ(stdfs::read_symlink(link), stdfs::path(layout.libraries) / library);
    EXPECT_EQ(host::untrustedLibrary(link), "");
  }
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) continue;
    const auto perms = entry.status().permissions();
    EXPECT_EQ(perms & (stdfs::perms::group_write | stdfs::perms::others_write), stdfs::perms::none)
        << entry.path();
  }
  for (const auto& entry : stdfs::directory_iterator(dir.file("home/.local/share")))
    EXPECT_EQ(entry.path().filename(), "kvvalmo") << "left behind";
}

TEST_F(InstalledTree, LaterStartsLeaveTheUsersFolderAsItIs) {
  ASSERT_EQ(make(), 0) << error;
  ASSERT_FALSE(fs::writeFileAtomic(folder + "/kvValmo.ini", "[Mine]\nKept=1\n"));
  ASSERT_FALSE(fs::removeFile(folder + "/Plugins/kvCHEM.ini"));
  // An upgrade brings a new sample.
  ASSERT_FALSE(fs::writeFileAtomic(layout.sample + "/kvValmo.ini", "[New]\n"));
  ASSERT_EQ(make(), 0) << error;
  EXPECT_EQ(fs::readFile(folder + "/kvValmo.ini"), "[Mine]\nKept=1\n");
  EXPECT_FALSE(fs::exists(folder + "/Plugins/kvCHEM.ini"));
}

TEST_F(InstalledTree, AnEmptyFolderIsFilled) {
  stdfs::create_directories(folder);
  ASSERT_EQ(make(), 0) << error;
  EXPECT_TRUE(fs::exists(folder + "/kvValmo.ini"));
}

TEST_F(InstalledTree, WhatCannotBeMadeIsSaidAndLeavesNothing) {
  struct Case {
    const char* name;
    std::string folder, sample, reason;
  } cases[] = {
      {"a file where a parent folder goes", dir.file("plain/kvvalmo"), layout.sample,
       "Not a directory"},
      {"no sample to copy", dir.file("home/kvvalmo"), dir.file("nowhere"),
       "No such file or directory"},
  };
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("plain"), "x"));
  for (const auto& c : cases) {
    error.clear();
    folder = c.folder;
    layout.sample = c.sample;
    EXPECT_EQ(make(), 1) << c.name;
    EXPECT_EQ(error, "cannot make the host folder " + c.folder + ": " + c.reason) << c.name;
    EXPECT_FALSE(fs::exists(c.folder)) << c.name;
  }
  EXPECT_FALSE(stdfs::exists(dir.file("home")) && !stdfs::is_empty(dir.file("home")))
      << "a half-made copy was left";
}

}  // namespace
}  // namespace kv::app
