// A guided run for a newcomer without a display: the plug-ins on the simulated gauge, step by
// step, each step a sentence and what came of it. It runs on a copy of the host folder, so the
// user's settings and records stay as they were.
#pragma once

#include <iosfwd>
#include <string>

namespace kv::app {

// What `kvvalmo tour --help` prints.
const char* tourUsage();

// 0 when every step did what it says, 1 otherwise (the step says why).
int runTour(const std::string& hostFolder, std::ostream& out);

}  // namespace kv::app
