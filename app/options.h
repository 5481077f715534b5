// The command line of kvvalmo.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "station/host_session.h"
#include "station/procedure.h"

namespace kv::app {

struct Options {
  std::string hostFolder;  // default: defaultHostFolder()
  DeviceChoice device;
  bool headless = false;
  std::string script;  // "-" for standard input
  bool realTime = false;
  std::string screenshot;
  std::vector<std::string> simCommands;  // "truth voltage=4000": script "sim" commands
  bool replyMarks = false;               // "OK N" / "ERR N reason" after each script line
  std::string resultFile;                // the run's JSON result, written when it ends
  std::optional<std::string> pack, operatorName;
  std::string busLog;     // every bus transfer as CSV, written as the run goes
  std::string product;    // the window's station view: a name or a path, as findProduct takes it
  References references;  // the station view's, for the references its product takes as options
  bool help = false;
  bool version = false;
  std::vector<std::string> qtArguments;  // Qt's own options, for the window's QApplication
};

// Nothing, with the reason in `error`, for a command line that is not understood.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);
const char* usageText();
// "kvvalmo 1.0.3 (Release build, Qt 6.4.2)"; the Qt version is the one the program runs on.
std::string versionText(const std::string& qtVersion);
// Every option parseOptions knows, "--sim", "-V" and the like.
std::vector<std::string> optionNames();

}  // namespace kv::app
