// Whether a data-flash image can belong to the connected gauge, told before any row is
// programmed. An image carries no name of its device, so what is checked is what the device
// fixes: the device type and firmware in the names the plug-in gives image files, the rows
// its description lays out, and the static chemistry checksum the gauge keeps over its tables.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "chemistry/core/chem_module.h"
#include "gauge/commands.h"

namespace kv::chem {

// "0551" and "0201", as the proposed and backup names write them.
struct DeviceId {
  std::string type, firmware;
  std::string text() const { return type + " firmware " + firmware; }
};

// Where the connected device's description puts its data in the flash image.
struct FlashLayout {
  std::string description;                     // the .encr file, for messages
  std::array<bool, gauge::rom::kRows> used{};  // rows some subclass occupies
  struct Span {
    int offset = 0, length = 0;  // in the image
  };
  std::vector<Span> summed;  // the bytes the static chemistry checksum sums
  int checksumAt = -1;       // the checksum word in the image; -1 when the device keeps none
};

// The layout of the description file at `path`, which is loaded for the purpose and
// unloaded; nothing, with why, when it does not load or does not fit the flash.
std::optional<FlashLayout> LayoutOfDescription(ChemModule& m, const std::string& path,
                                               std::string& why);

// The device and firmware a file name of the plug-in's own forms names: "0550_0110.dfi" and
// "0550_0110_backup_20261223T204500Z.rom"; nothing for any other name.
std::optional<DeviceId> deviceOfImageName(const std::string& path);

// Each is empty when the image passes, else why it cannot belong to `device`, naming both.
// Needs nothing but the file:
std::string imageProvenanceProblem(const std::string& image, const std::string& path,
                                   const DeviceId& device);
// Needs the flash the gauge holds, read before anything is written:
std::string imageLayoutProblem(const std::string& image, const std::string& path,
                               const std::string& held, const FlashLayout& layout,
                               const DeviceId& device);

// The static chemistry checksum over the image as the layout places the tables, and the word
// the image keeps; nothing when the device keeps none.
struct ChecksumPair {
  uint16_t computed = 0, kept = 0;
};
std::optional<ChecksumPair> chemistryChecksumOf(const std::string& image,
                                                const FlashLayout& layout);

}  // namespace kv::chem
