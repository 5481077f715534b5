// The command line of kvvalmo.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/session/host_session.h"

namespace kv::app {

struct Options {
  std::string hostFolder;  // default: the installation staged beside the program
  DeviceChoice device;
  bool headless = false;
  std::string script;  // "-" for standard input
  bool realTime = false;
  std::string screenshot;
  std::vector<std::string> simCommands;  // "truth voltage=4000": script "sim" commands
  bool help = false;
};

// Nothing, with the reason in `error`, for a command line that is not understood.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);
const char* usageText();
// The staged sample installation beside the program (bin/../kvValmo), else the build's.
std::string defaultHostFolder();

}  // namespace kv::app
