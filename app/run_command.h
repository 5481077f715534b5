// kvvalmo run: a product's procedure on one pack, headless, with one verdict and its exit
// status (docs/procedures.md).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "station/host_session.h"

namespace kv::app {

struct RunOptions {
  std::string hostFolder;
  std::string product;  // a name in the host folder's Products/, or a path to an .ini file
  std::string pack, operatorName;
  std::string references;  // "voltage=4012,temperature=24.6,current=-1800"
  std::string rework;
  std::string resultFile;
  DeviceChoice device;
  std::vector<std::string> simCommands;
  bool help = false;
};

// The words after "run"; nothing, with the reason, for words that are not understood.
std::optional<RunOptions> parseRunOptions(const std::vector<std::string>& args, std::string& error);
const char* runUsage();

// 0 pass, 3 fail, 4 tester fault, 5 a record kept nowhere, 1 a product file or host folder
// that cannot be used, 2 bad usage (a product that is nowhere among them). --help: the usage
// on `out`, 0.
int runPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kv::app
