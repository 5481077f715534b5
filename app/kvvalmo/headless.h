#pragma once

#include <string>

#include "app/kvvalmo/options.h"
#include "app/script/script_runner.h"

namespace kv::app {

// The --bus-log file, opened now (false with the reason when it cannot be written) and given
// to every session the runner opens.
bool attachBusLog(const Options& options, ScriptRunner& runner, std::string& error);

// Runs the options' script with no window; the exit status.
int runHeadless(const Options& options);

}  // namespace kv::app
