// The procedure's last step: what the run wrote, read back from the gauge without writing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "station/host_session.h"

namespace kv::app {

struct ReadBackResult {
  bool mute = false;   // the gauge stopped answering: the tester's fault
  std::string failed;  // what did not read back as written; empty when all did
};

// `chemId`: the Chem ID the run programmed, empty when none; `constants`: each calibration
// constant the run wrote, as its record names it, with the value written.
ReadBackResult readBack(HostSession& session, const std::string& chemId,
                        const std::vector<std::pair<std::string, std::string>>& constants);

}  // namespace kv::app
