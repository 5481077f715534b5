// A station on the simulator for the tests of what runs on it: the sample installation with
// the built plug-ins in a folder of the test's own (a run writes records and may change the
// plug-ins' settings), and a session on its identified simulated gauge. The test defines
// KV_SAMPLE_SOURCE and KV_PLUGIN_FILES (the libraries, ':'-separated).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "platform/clock/clock.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ui/dialogs.h"
#include "station/host_session.h"
#include "station/product.h"

namespace kv::app::testing {

inline void copySampleHost(const std::string& to) {
  namespace stdfs = std::filesystem;
  stdfs::copy(KV_SAMPLE_SOURCE, to, stdfs::copy_options::recursive);
  std::stringstream list(KV_PLUGIN_FILES);
  for (std::string file; std::getline(list, file, ':');)
    stdfs::copy_file(file, to + "/Plugins/" + stdfs::path(file).filename().string());
}

struct SampleBench {
  explicit SampleBench(const SimChoice& sim = {}) {
    copySampleHost(folder);
    session = std::make_unique<HostSession>(folder, clock, dialogs);
    DeviceChoice choice;
    choice.sim = sim;
    std::string error;
    EXPECT_TRUE(session->openDevice(choice, &error)) << error;
    EXPECT_TRUE(session->identify(&error)) << error;
  }
  // The product file Products/NAME.ini with `text`, as the procedure reads it.
  Product product(const std::string& name, const std::string& text) {
    const std::string path = folder + "/Products/" + name + ".ini";
    EXPECT_FALSE(fs::writeFileAtomic(path, text));
    std::string error;
    auto p = readProduct(path, error);
    EXPECT_TRUE(p) << error;
    return p.value_or(Product{});
  }
  sim::SimGauge& gauge() { return *session->simulator(); }

  fs::TempDir dir;
  std::string folder = dir.file("host");
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<HostSession> session;
};

}  // namespace kv::app::testing
