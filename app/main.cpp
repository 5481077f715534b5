// kvvalmo: the host application. A window on the simulator or a real adapter, or a headless
// script run, or a screenshot of the window after a script, or the records of a host folder,
// or a guided tour for a newcomer without a display, or the web dashboard over the records.
#include <QtGlobal>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "app/headless.h"
#include "app/options.h"
#include "app/records_command.h"
#include "app/tour.h"
#include "app/window_mode.h"
#include "dashboard/serve_command.h"
#include "station/host_folder.h"

namespace {

// An installed program makes the user's host folder at its first start.
bool hostFolderReady(const std::string& folder) {
  std::string error;
  if (kv::app::prepareHostFolder(folder, error) == 0) return true;
  std::cerr << "kvvalmo: " << error << "\n";
  return false;
}

int records(const std::vector<std::string>& args) {
  const bool named = std::find(args.begin(), args.end(), "--host-folder") != args.end();
  if (!named && !hostFolderReady(kv::app::defaultHostFolder())) return 1;
  return kv::app::runRecords(args, std::cout, std::cerr);
}

int serve(const std::vector<std::string>& args) {
  const bool named = std::find(args.begin(), args.end(), "--host-folder") != args.end();
  const std::string folder = kv::app::defaultHostFolder();
  if (!named && !hostFolderReady(folder)) return 1;
  return kv::dashboard::runServe(args, folder, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "records")
    return records(std::vector<std::string>(argv + 2, argv + argc));
  if (argc > 1 && std::string(argv[1]) == "serve")
    return serve(std::vector<std::string>(argv + 2, argv + argc));
  const bool tour = argc > 1 && std::string(argv[1]) == "tour";
  std::string error;
  auto options =
      kv::app::parseOptions(std::vector<std::string>(argv + 1 + tour, argv + argc), error);
  if (!options) {
    std::cerr << "kvvalmo: " << error << "\n" << kv::app::usageText();
    return 2;
  }
  if (options->help) {
    std::cout << kv::app::usageText();
    return 0;
  }
  if (options->version) {
    std::cout << kv::app::versionText(qVersion()) << "\n";
    return 0;
  }
  if (!hostFolderReady(options->hostFolder)) return 1;
  if (tour) return kv::app::runTour(options->hostFolder, std::cout);
  if (options->headless) return kv::app::runHeadless(*options);
  return kv::app::runWindow(*options, argc, argv);
}
