#include "app/kvvalmo/headless.h"

#include <fstream>
#include <iostream>
#include <memory>

#include "app/script/script_runner.h"
#include "platform/clock/wall_time.h"

namespace kv::app {

int runHeadless(const Options& options) {
  std::unique_ptr<Clock> clock;
  if (options.realTime)
    clock = std::make_unique<RealClock>();
  else
    clock = std::make_unique<VirtualClockOnRealDate>();
  std::ifstream file;
  if (options.script != "-") {
    file.open(options.script);
    if (!file) {
      std::cerr << "kvvalmo: cannot read the script " << options.script << "\n";
      return 2;
    }
  }
  // The command line's sim words are its own, not a script line's: checked before anything runs.
  std::string failure;
  for (const auto& words : options.simCommands) {
    if (!ScriptRunner::check("sim " + words, failure)) {
      std::cerr << "kvvalmo: --sim \"" << words << "\": " << failure << "\n";
      return 2;
    }
  }
  ScriptRunner runner(options.hostFolder, *clock, std::cout);
  runner.setDeviceChoice(options.device);
  runner.setPowerOnSim(options.simCommands);
  // A real adapter is the command line's choice, not the script's: one that cannot be used
  // is said as such, before the script's first line.
  if (options.device.kind == DeviceChoice::Kind::I2c && !runner.openSession(failure)) {
    std::cerr << "kvvalmo: " << failure << "\n";
    return 2;
  }
  return runner.run(options.script == "-" ? std::cin : file);
}

}  // namespace kv::app
