#pragma once

#include "app/options.h"

namespace kv::app {

// The desktop window on the options' device, or, with a screenshot path, the window rendered
// off screen after the options' script. The exit status.
int runWindow(const Options& options, int argc, char** argv);

}  // namespace kv::app
