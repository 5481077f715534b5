#include "app/kvvalmo/headless.h"

#include <fstream>
#include <iostream>
#include <memory>

#include "app/script/script_runner.h"

namespace kv::app {

int runHeadless(const Options& options) {
  std::unique_ptr<Clock> clock;
  if (options.realTime)
    clock = std::make_unique<RealClock>();
  else
    clock = std::make_unique<VirtualClock>();
  ScriptRunner runner(options.hostFolder, *clock, std::cout);
  runner.setDeviceChoice(options.device);
  if (options.script == "-") return runner.run(std::cin);
  std::ifstream file(options.script);
  if (!file) {
    std::cerr << "kvvalmo: cannot read the script " << options.script << "\n";
    return 2;
  }
  return runner.run(file);
}

}  // namespace kv::app
