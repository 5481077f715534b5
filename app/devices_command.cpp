/*
 * Lists what is connected, one line an item. The words are parsed into options whose defaults are
 * set first; then the adapter lines and the meter lines go to the same stream, in that order. The
 * meter half reads the host folder's settings once, hands the configured texts to the scan, and
 * uses the same list again to tell which quantities a found meter serves. Trouble with a device
 * becomes text in the listing, while bad words end in status 2.
 */
#include "app/devices_command.h"

#include <algorithm>
#include <ostream>

#include "host/meter_source.h"
#include "meter/meter.h"
#include "platform/cli/command_line.h"
#include "platform/clock/clock.h"
#include "platform/ini/profile.h"
#include "station/adapters.h"
#include "station/command_table.h"
#include "station/host_folder.h"

namespace kv::app {
namespace {

constexpr const char* kProgram = "kvvalmo devices";

// A setter returns whether it took its value. The help row's assignment yields true, so one
// expression both stores and accepts.
const std::vector<cli::OptionRow<DevicesOptions>> kDevicesOptions = {
    {{{"h", "help"}, ""},
     [](DevicesOptions& o, const std::string&, std::string&) { return o.help = true; }},
    {{{"host-folder"}, "DIR"},
     [](DevicesOptions& o, const std::string& v, std::string&) {
       o.hostFolder = v;
       return true;
     }},
    {{{"sysfs"}, "DIR"},
     [](DevicesOptions& o, const std::string& v, std::string&) {
       o.sysfs = v;
       return true;
     }},
};

void listAdapters(const DevicesOptions& o, std::ostream& out) {
  RealClock clock;
  const auto adapters = findAdapters(o.sysfs, {.hostFolder = o.hostFolder, .i2cSys = {}}, clock);
  if (adapters.empty()) out << noAdaptersLine(o.sysfs) << "\n";
  for (const Adapter& a : adapters) out << adapterLine(a) << "\n";
}

// The meter texts of the host folder's [Instruments], each once, with the quantities it reads.
struct NamedMeter {
  std::string text;
  std::vector<std::string> quantities;
};

constexpr size_t kIniBuffer = 260;

// Groups the quantities by the exact text of their setting: Voltage and Temperature set to one
// meter give a single entry with two quantities. A quantity whose setting reads as empty is left
// out.
std::vector<NamedMeter> namedMeters(const std::string& hostFolder) {
  const std::string ini = hostFolder + "/kvValmo.ini";
  std::vector<NamedMeter> named;
  for (const auto& q : host::quantities()) {
    const std::string text = ini::readString("Instruments", q.key, "", ini, kIniBuffer);
    if (text.empty()) continue;
    auto same = std::find_if(named.begin(), named.end(),
                             [&text](const NamedMeter& m) { return m.text == text; });
    // Inserting may move the vector's storage, so the iterator is taken anew from insert, which
    // points at the new entry.
    if (same == named.end()) same = named.insert(named.end(), {text, {}});
    same->quantities.push_back(q.name);
  }
  return named;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : ",") + w;
  return s;
}

// A meter the settings do not name has no for= part. One with an error ends at error=, without the
// instrument and channels parts.
std::string meterLine(const meter::FoundMeter& m, const std::vector<NamedMeter>& named) {
  std::string line = "METER " + m.text;
  for (const auto& n : named)
    if (n.text == m.text) line += " for=" + joined(n.quantities);
  if (!m.error.empty()) return line + " error=" + script::quoted(m.error);
  line += " instrument=" + script::quoted(m.instrument.text());
  if (!m.channels.empty()) line += " channels=" + joined(m.channels);
  return line;
}

// The texts are already grouped, so a meter shared by several quantities is asked for once. A scan
// error adds a NOTE but does not hold back the meters that were found.
void listMeters(const DevicesOptions& o, std::ostream& out) {
  const auto named = namedMeters(o.hostFolder);
  std::vector<std::string> texts;
  for (const auto& n : named) texts.push_back(n.text);
  std::string error;
  const auto found = meter::scanMeters(texts, error);
  if (!error.empty())
    out << "NOTE the meters cannot be looked for: " << error << "\n";
  else if (found.empty())
    out << "NOTE no meter: kvValmo.ini [Instruments] names none and libsigrok finds none\n";
  for (const auto& m : found) out << meterLine(m, named) << "\n";
}

}  // namespace

const char* devicesUsage() {
  return "usage: kvvalmo devices [--host-folder DIR] [--sysfs DIR]\n"
         "       kvvalmo devices --help | -h\n"
         "  the i2c-dev adapters, a line each: whether a gauge answers at its normal address\n"
         "  0xAA (its device string) and at its ROM-mode address 0x16, or why the node cannot\n"
         "  be opened; then the meters the host folder's kvValmo.ini [Instruments] names and\n"
         "  those libsigrok finds\n"
         "  --host-folder DIR  the installation whose targets and instruments are used\n"
         "  --sysfs DIR        read the adapters from DIR instead of /sys/class/i2c-dev (for\n"
         "                     tests and chroots); the nodes are still /dev/i2c-N\n"
         "exit status: 0 the listing was made, even an empty one; 2 bad usage\n";
}

std::optional<DevicesOptions> parseDevicesOptions(const std::vector<std::string>& args,
                                                  std::string& error) {
  DevicesOptions o;
  o.hostFolder = defaultHostFolder();
  o.sysfs = kI2cDevClass;
  const auto line = cli::parseInto(kDevicesOptions, args, o, error);
  if (!line) return std::nullopt;
  // The command takes no words beyond its options, so the first one left over is refused as an
  // unknown option.
  if (!line->words.empty()) {
    error = "unknown option " + line->words.front();
    return std::nullopt;
  }
  return o;
}

int runDevices(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  const auto o = parseDevicesOptions(args, error);
  if (!o) {
    err << cli::refusal(kProgram, error) << "\n";
    return 2;
  }
  if (o->help) {
    out << devicesUsage();
    return 0;
  }
  listAdapters(*o, out);
  listMeters(*o, out);
  return 0;
}

}  // namespace kv::app
