// kvsimd's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/host_session.h"

namespace kv::app {

// The meter is for this machine's programs unless another address is named.
constexpr const char* kMeterLoopback = "127.0.0.1";

struct SimdOptions {
  std::string socket;
  std::string hostFolder;
  SimChoice sim;
  std::vector<std::string> faults;  // the words after "sim fault", each as one text
  bool quiet = false;               // no transfer log
  std::string ask;                  // a control line for a running daemon: the client mode
  // The simulated bench meter on TCP, when asked for: where it listens (port 0: a free one).
  std::string meterAddress = kMeterLoopback;
  std::optional<uint16_t> meterPort;
  bool help = false, version = false;
};

// Nothing, with the reason, when the words do not make a command line.
std::optional<SimdOptions> parseSimdOptions(const std::vector<std::string>& args,
                                            std::string& error);
std::string simdUsage();

}  // namespace kv::app
