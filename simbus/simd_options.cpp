/*
 * Turns kvsimd's command line into SimdOptions. A table gives each option its setter; parseInto
 * works through it and hands back the words that are no options, which parseSimdOptions sorts into
 * the description file and the device's words for readSimChoice. Checks that span several options,
 * such as the needed socket and what --ask excludes, come after the whole line is read, so they do
 * not depend on the order of the options.
 */
#include "simbus/simd_options.h"

#include <filesystem>

#include "platform/cli/command_line.h"
#include "station/host_folder.h"
#include "station/script_args.h"
#include "station/sim_control.h"

namespace kv::app {
namespace {

constexpr const char* kDescription = "description=";

// The daemon may be asked from another folder than the one it was started in.
std::string absolute(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  // Started in /srv/a, "../b" becomes "/srv/b". The dots are folded in the text alone, without
  // following links; on an error the path stays as it was given.
  return ec ? path : p.lexically_normal().string();
}

// [ADDR:]PORT; an IPv6 address in brackets ("[::1]:5025"), as in a URL.
bool setMeter(SimdOptions& o, const std::string& v, std::string& why) {
  // The last colon splits, because an IPv6 address has colons of its own: "[::1]:6000" gives
  // "[::1]" and "6000", and the brackets come off below. Without a colon the whole value is the
  // port.
  const size_t colon = v.rfind(':');
  std::string address = colon == std::string::npos ? kMeterLoopback : v.substr(0, colon);
  const std::string port = colon == std::string::npos ? v : v.substr(colon + 1);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  const auto number = script::readWord(script::integer(0, UINT16_MAX), port);
  if (address.empty() || !number) {
    // Worded to follow "--meter is " in the message the user sees. The options are left untouched
    // on this path.
    why = "[ADDR:]PORT, PORT 0 to 65535 (0: a free one), not \"" + v + "\"";
    return false;
  }
  o.meterAddress = address;
  o.meterPort = static_cast<uint16_t>(*number);
  return true;
}

// One setter for all plain flags, chosen by member pointer at compile time. The assignment's
// value, true, doubles as the setter's report of success.
template <bool SimdOptions::*flag>
bool set(SimdOptions& o, const std::string&, std::string&) {
  return o.*flag = true;
}

// Each row holds the spellings, the placeholder of the value (empty for a flag) and the setter.
// Setters run as options are met, so a repeated --fault adds to the list while a repeated --socket
// replaces the earlier one.
const std::vector<cli::OptionRow<SimdOptions>> kSimdOptions = {
    {{{"h", "help"}, ""}, set<&SimdOptions::help>},
    {{{"V", "version"}, ""}, set<&SimdOptions::version>},
    {{{"socket"}, "PATH"},
     [](SimdOptions& o, const std::string& v, std::string&) {
       o.socket = v;
       return true;
     }},
    {{{"host-folder"}, "DIR"},
     [](SimdOptions& o, const std::string& v, std::string&) {
       o.hostFolder = absolute(v);
       return true;
     }},
    {{{"fault"}, "FAULT"},
     [](SimdOptions& o, const std::string& v, std::string&) {
       o.faults.push_back(v);
       return true;
     }},
    {{{"ask"}, "\"sim COMMAND\""},
     [](SimdOptions& o, const std::string& v, std::string&) {
       o.ask = v;
       return true;
     }},
    {{{"quiet"}, ""}, set<&SimdOptions::quiet>},
    {{{"meter"}, "[ADDR:]PORT"}, setMeter},
};

}  // namespace

std::string simdUsage() {
  return "usage: kvsimd --socket PATH [--host-folder DIR] [--quiet] [--fault \"FAULT\"]...\n"
         "              [--meter [ADDR:]PORT]\n"
         "              " +
         simChoiceUsage() +
         "\n"
         "              [description=FILE]\n"
         "       kvsimd --socket PATH --ask \"sim COMMAND\"\n"
         "       kvsimd --help | -h | --version | -V\n"
         "Serves one simulated gauge on a Unix socket; with libkvi2cshim.so preloaded, programs\n"
         "reach it as /dev/i2c-N (see docs/i2c-dev.md).\n"
         "  --socket PATH       the socket to serve (made for this user alone), or to ask\n"
         "  --host-folder DIR   the installation whose targets and descriptions make the gauge\n"
         "  --fault \"FAULT\"     a fault from power-on, as after \"sim fault\" in a script\n"
         "  --quiet             no log of the transfers on standard output\n"
         "  --meter [ADDR:]PORT also a bench meter on the simulated pack, SCPI on TCP (ADDR\n"
         "                      127.0.0.1 unless named; PORT 0: a free one, said at the start)\n"
         "  --ask \"sim ...\"     runs one sim command of a script on the daemon and prints its\n"
         "                      output (sim df 104, sim image, sim fault nack all 3, ...)\n"
         "  style= devtype= fw= sealed= flash-ms=   as the script's \"device sim\"\n"
         "  description=FILE    the description whose defaults fill the data flash\n";
}

std::optional<SimdOptions> parseSimdOptions(const std::vector<std::string>& args,
                                            std::string& error) {
  SimdOptions o;
  // Set before parsing so that --host-folder can replace it.
  o.hostFolder = defaultHostFolder();
  const auto line = cli::parseInto(kSimdOptions, args, o, error);
  if (!line) return std::nullopt;
  // The device's words, as the script's "device sim" takes them.
  std::vector<std::string> device;
  for (const std::string& a : line->words) {
    // A bare "description=" fails the size test and goes on with the device's words, where
    // readSimChoice judges it.
    if (a.rfind(kDescription, 0) == 0 && a.size() > std::string(kDescription).size()) {
      o.sim.description = absolute(a.substr(std::string(kDescription).size()));
    } else if (a.find('=') != std::string::npos) {
      device.push_back(a);
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  // Returned before the socket is asked for, so --help works alone; the device's words are not
  // checked then either.
  if (o.help || o.version) return o;
  if (o.socket.empty()) {
    error = "--socket PATH is needed";
    return std::nullopt;
  }
  // Kept aside and put back because readSimChoice writes to o.sim from the device's words, which
  // do not include the description taken out above.
  std::string description = o.sim.description;
  if (!readSimChoice(device, o.sim, error)) return std::nullopt;
  o.sim.description = description;
  // meterPort counts by being present, not by its value, so "--meter 0" is refused here too.
  // --quiet and --host-folder are let through.
  if (!o.ask.empty() &&
      (!device.empty() || !o.faults.empty() || !description.empty() || o.meterPort)) {
    error = "--ask asks a running daemon: it takes no device options";
    return std::nullopt;
  }
  return o;
}

}  // namespace kv::app
