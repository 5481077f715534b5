/*
 * Turns the words of the command line into an Options, or into nothing plus a reason in `error`.
 * parseOptions starts from the default host folder, then reads the words left to right; an option
 * that takes a value also consumes the word after it. The first word it cannot accept ends the
 * parse. A repeated option overwrites the earlier value, except --sim, whose words collect in
 * order.
 */
#include "app/kvvalmo/options.h"

#include <unistd.h>

#include <charconv>
#include <climits>

#include "platform/fs/files.h"

namespace kv::app {
namespace {

// The whole string must be hexadecimal digits of value FFFF or less, and `out` is written only on
// success. "0551" gives 0x551; "0x551" fails because from_chars stops at the x, and "10000" fails
// the range check.
bool hexWord(const std::string& s, uint16_t& out) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v > 0xFFFF) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

const char* usageText() {
  return "usage: kvvalmo [--host-folder DIR] [--device sim|i2c:/dev/i2c-N]\n"
         "               [--style N] [--devtype HEX] [--fw HEX] [--sealed]\n"
         "               [--headless --script FILE|- [--real-time]]\n"
         "               [--screenshot FILE.png [--script FILE]]\n"
         "  --host-folder DIR  the installation (kvValmo.ini, Plugins/); default: the sample\n"
         "  --device           the simulator (default) or a Linux i2c-dev adapter\n"
         "  --style, --devtype, --fw, --sealed  the simulated gauge\n"
         "  --sim \"WORDS\"      a script's sim command before the window opens, for example\n"
         "                     --sim \"truth voltage=4000 current=-2000\" --sim \"cca 20\"\n"
         "  --headless         run a script with no window, on the virtual clock\n"
         "  --real-time        run the script on the real clock\n"
         "  --screenshot       run the script, render the window off screen, save a PNG\n";
}

std::string defaultHostFolder() {
  char exe[PATH_MAX];
  // readlink writes no terminating zero, so one byte of the buffer is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    // Two steps up from the program: /opt/bin/kvvalmo gives /opt, and so /opt/kvValmo. It counts
    // only if it holds the .ini file.
    std::string beside = fs::parentFolder(fs::parentFolder(exe)) + "/kvValmo";
    if (fs::exists(beside + "/kvValmo.ini")) return beside;
  }
  return KV_STAGE_DIR;
}

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  o.hostFolder = defaultHostFolder();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop's own `i`, so the value is not read again as an option. The next word is
    // taken whatever it looks like, even one with dashes.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--host-folder") {
      if (!value(o.hostFolder)) return std::nullopt;
    } else if (a == "--device") {
      if (!value(v)) return std::nullopt;
      if (v == "sim") {
        o.device.kind = DeviceChoice::Kind::Sim;
      } else if (v.rfind("i2c:", 0) == 0 && v.size() > 4) {
        o.device.kind = DeviceChoice::Kind::I2c;
        o.device.i2cPath = v.substr(4);
      } else {
        error = "--device is sim or i2c:/dev/i2c-N, not " + v;
        return std::nullopt;
      }
    } else if (a == "--style") {
      if (!value(v)) return std::nullopt;
      // Exactly one digit, so "06" is refused as well as "7".
      if (v.size() != 1 || v[0] < '0' || v[0] > '6') {
        error = "--style is 0 to 6";
        return std::nullopt;
      }
      o.device.sim.style = v[0] - '0';
    } else if (a == "--devtype" || a == "--fw") {
      uint16_t w = 0;
      if (!value(v)) return std::nullopt;
      if (!hexWord(v, w)) {
        error = a + " is a hexadecimal word, not " + v;
        return std::nullopt;
      }
      (a == "--fw" ? o.device.sim.firmware : o.device.sim.deviceType) = w;
    } else if (a == "--sim") {
      if (!value(v)) return std::nullopt;
      o.simCommands.push_back(v);
    } else if (a == "--sealed") {
      o.device.sim.sealed = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--script") {
      if (!value(o.script)) return std::nullopt;
    } else if (a == "--real-time") {
      o.realTime = true;
    } else if (a == "--screenshot") {
      if (!value(o.screenshot)) return std::nullopt;
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  // Checked after the loop because --script may come before or after --headless.
  if (o.headless && o.script.empty()) {
    error = "--headless needs --script FILE (or - for standard input)";
    return std::nullopt;
  }
  return o;
}

}  // namespace kv::app
