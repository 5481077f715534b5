#pragma once

#include "app/kvvalmo/options.h"

namespace kv::app {

// Runs the options' script with no window; the exit status.
int runHeadless(const Options& options);

}  // namespace kv::app
