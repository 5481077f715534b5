// The words of "sim fault": a fault of the simulated gauge, to strike now or armed for a
// later transfer (docs/scripts.md lists them).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/sim_gauge.h"

namespace kv::app {

using SimFault = std::function<void(sim::SimGauge&)>;

// `words` are those after "sim fault". False with the fault's usage in `failure`.
bool parseSimFault(const std::vector<std::string>& words, SimFault& fault, std::string& failure);

}  // namespace kv::app
