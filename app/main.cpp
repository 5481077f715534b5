// kvvalmo: the host application. A window on the simulator or a real adapter, or a headless
// script run, or a screenshot of the window after a script, or the records of a host folder,
// or a guided tour for a newcomer without a display, or the web dashboard over the records,
// or the adapters and meters that are connected.
#include <QtGlobal>
#include <iostream>
#include <string>
#include <vector>

#include "app/devices_command.h"
#include "app/headless.h"
#include "app/options.h"
#include "app/records_command.h"
#include "app/run_command.h"
#include "app/tour.h"
#include "app/window_mode.h"
#include "dashboard/serve_command.h"
#include "platform/cli/command_line.h"
#include "station/host_folder.h"

namespace {

// An installed program makes the user's host folder at its first start.
bool hostFolderReady(const std::string& folder) {
  std::string error;
  if (kv::app::prepareHostFolder(folder, error) == 0) return true;
  std::cerr << "kvvalmo: " << error << "\n";
  return false;
}

// The default folder is made only for a command that will use it: not for --help, nor for a
// command line it refuses (which it says itself).
int records(const std::vector<std::string>& args) {
  std::string error;
  const auto o = kv::app::parseRecordsOptions(args, error);
  const std::string folder = kv::app::defaultHostFolder();
  if (o && !o->help && o->hostFolder == folder && !hostFolderReady(folder)) return 1;
  return kv::app::runRecords(args, std::cout, std::cerr);
}

int serve(const std::vector<std::string>& args) {
  std::string error;
  const std::string folder = kv::app::defaultHostFolder();
  const auto o = kv::dashboard::parseServeOptions(args, folder, error);
  if (o && !o->help && o->hostFolder == folder && !hostFolderReady(folder)) return 1;
  return kv::dashboard::runServe(args, folder, std::cerr);
}

int run(const std::vector<std::string>& args) {
  std::string error;
  const auto o = kv::app::parseRunOptions(args, error);
  const std::string folder = kv::app::defaultHostFolder();
  if (o && !o->help && o->hostFolder == folder && !hostFolderReady(folder)) return 1;
  return kv::app::runPack(args, std::cout, std::cerr);
}

// The window's QApplication takes the program's name and Qt's own options, nothing else: an
// option of the host's, such as --style, is not Qt's to read.
int window(const kv::app::Options& options, char* program) {
  std::vector<std::string> words = options.qtArguments;
  std::vector<char*> argv{program};
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(argv.size()) - 1;
  return kv::app::runWindow(options, argc, argv.data());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "records") return records(std::vector<std::string>(argv + 2, argv + argc));
  if (command == "run") return run(std::vector<std::string>(argv + 2, argv + argc));
  if (command == "serve") return serve(std::vector<std::string>(argv + 2, argv + argc));
  // Only reads the host folder: an installed host's is not made for it.
  if (command == "devices")
    return kv::app::runDevices(std::vector<std::string>(argv + 2, argv + argc), std::cout,
                               std::cerr);
  const bool tour = command == "tour";
  const std::string program = tour ? "kvvalmo tour" : "kvvalmo";
  std::string error;
  auto options =
      kv::app::parseOptions(std::vector<std::string>(argv + 1 + tour, argv + argc), error);
  if (!options) {
    std::cerr << kv::cli::refusal(program, error) << "\n";
    return 2;
  }
  if (options->help) {
    std::cout << (tour ? kv::app::tourUsage() : kv::app::usageText());
    return 0;
  }
  if (options->version) {
    std::cout << kv::app::versionText(qVersion()) << "\n";
    return 0;
  }
  if (!hostFolderReady(options->hostFolder)) return 1;
  if (tour) return kv::app::runTour(options->hostFolder, std::cout);
  if (options->headless) return kv::app::runHeadless(*options);
  return window(*options, argv[0]);
}
