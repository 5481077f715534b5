// The i2c-dev adapters the kernel lists, and what answers on each: a gauge at its normal
// address (0xAA) with its device type and firmware, a gauge in ROM mode (0x16), or why the
// node could not be opened. Finding them only reads, apart from what identification writes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "station/host_session.h"
#include "station/i2c_sys.h"

namespace kv::app {

// Where the kernel lists its i2c-dev adapters, a folder i2c-N each with the adapter's name.
constexpr const char* kI2cDevClass = "/sys/class/i2c-dev";

struct Adapter {
  int number = 0;
  std::string name;       // as the kernel gives it
  std::string node;       // "/dev/i2c-N"
  std::string openError;  // empty: the node opened as an adapter
  bool gauge = false;     // something answered identification at 0xAA
  Identity identity;      // what it said it is, when it did
  std::string gaugeNote;  // why it was not taken as a gauge of the installation's; empty: it is
  bool romGauge = false;  // something answered at 0x16
  bool opened() const { return openError.empty(); }
  // How the host opens it: as --device i2c:NODE.
  DeviceChoice choice() const;
};

// The adapters listed under `root` (kI2cDevClass, or a tree of its shape), by bus number, not
// yet probed. A root that is missing or holds none gives none.
std::vector<Adapter> listAdapters(const std::string& root);

// What opening and identifying a node needs: the installation whose targets say where a gauge
// answers its device query, and the system calls (the kernel's when empty).
struct ProbeSetting {
  std::string hostFolder;
  std::function<std::unique_ptr<I2cSys>()> i2cSys;
};

// Opens the adapter's node as the host does and asks at both addresses.
void probeAdapter(Adapter& adapter, const ProbeSetting& setting, Clock& clock);

// listAdapters, each probed.
std::vector<Adapter> findAdapters(const std::string& root, const ProbeSetting& setting,
                                  Clock& clock);

// One line: "ADAPTER /dev/i2c-3 name=\"…\" 0xAA=gauge device=550.1.10 0x16=silent".
std::string adapterLine(const Adapter& adapter);
// What a list with no adapters says: "NOTE no i2c-dev adapter under ROOT: …".
std::string noAdaptersLine(const std::string& root);

}  // namespace kv::app
