// kvvalmo devices: what is connected. The i2c-dev adapters, with what answers on each, and
// the meters: those the host folder's settings name and those libsigrok finds itself.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct DevicesOptions {
  std::string hostFolder;
  std::string sysfs;  // where the adapters are listed; default the kernel's
  bool help = false;
};

// The words after "devices"; nothing, with the reason, for words that are not understood.
std::optional<DevicesOptions> parseDevicesOptions(const std::vector<std::string>& args,
                                                  std::string& error);
const char* devicesUsage();

// A line an item on `out`: "ADAPTER …" for each adapter, then "METER …" for each meter.
// 0 once the listing was made, even an empty one; 2 bad usage. --help: the usage, 0.
int runDevices(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kv::app
