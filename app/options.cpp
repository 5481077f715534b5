#include "app/options.h"

#include <charconv>

#include "platform/fs/files.h"
#include "records/utf8_text.h"
#include "station/host_folder.h"

namespace kv::app {
namespace {

bool hexWord(const std::string& s, uint16_t& out) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v > 0xFFFF) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

bool fail(std::string& error, std::string why) {
  error = std::move(why);
  return false;
}

bool setDevice(Options& o, const std::string& v, std::string& error) {
  if (v == "sim") {
    o.device.kind = DeviceChoice::Kind::Sim;
  } else if (v.rfind("i2c:", 0) == 0 && v.size() > 4) {
    o.device.kind = DeviceChoice::Kind::I2c;
    o.device.i2cPath = v.substr(4);
  } else {
    return fail(error, "sim or i2c:/dev/i2c-N, not " + v);
  }
  return true;
}

bool setStyle(Options& o, const std::string& v, std::string& error) {
  if (v.size() != 1 || v[0] < '0' || v[0] > '6') return fail(error, "0 to 6");
  o.device.sim.style = v[0] - '0';
  return true;
}

template <std::optional<uint16_t> SimChoice::*field>
bool setWord(Options& o, const std::string& v, std::string& error) {
  uint16_t w = 0;
  if (!hexWord(v, w)) return fail(error, "a hexadecimal word, not " + v);
  o.device.sim.*field = w;
  return true;
}

// Text a record will hold.
bool recordText(const std::string& v, std::string& error) {
  error = records::notUtf8(v);
  return error.empty();
}

// One option: its name, whether a value follows, and what it sets. `apply` says what the
// value should be, after "NAME is ", when it is not.
struct OptionRow {
  const char* name;
  bool takesValue;
  bool (*apply)(Options& o, const std::string& value, std::string& error);
};

const OptionRow kOptions[] = {
    {"--help", false, [](Options& o, const std::string&, std::string&) { return o.help = true; }},
    {"-h", false, [](Options& o, const std::string&, std::string&) { return o.help = true; }},
    {"--version", false,
     [](Options& o, const std::string&, std::string&) { return o.version = true; }},
    {"--host-folder", true,
     [](Options& o, const std::string& v, std::string&) {
       o.hostFolder = v;
       return true;
     }},
    {"--device", true, setDevice},
    {"--style", true, setStyle},
    {"--devtype", true, setWord<&SimChoice::deviceType>},
    {"--fw", true, setWord<&SimChoice::firmware>},
    {"--sealed", false,
     [](Options& o, const std::string&, std::string&) { return o.device.sim.sealed = true; }},
    {"--sim", true,
     [](Options& o, const std::string& v, std::string&) {
       o.simCommands.push_back(v);
       return true;
     }},
    {"--headless", false,
     [](Options& o, const std::string&, std::string&) { return o.headless = true; }},
    {"--script", true,
     [](Options& o, const std::string& v, std::string&) {
       o.script = v;
       return true;
     }},
    {"--real-time", false,
     [](Options& o, const std::string&, std::string&) { return o.realTime = true; }},
    {"--reply-marks", false,
     [](Options& o, const std::string&, std::string&) { return o.replyMarks = true; }},
    {"--result", true,
     [](Options& o, const std::string& v, std::string& error) {
       o.resultFile = v;
       return !v.empty() || fail(error, "a file name");
     }},
    {"--pack", true,
     [](Options& o, const std::string& v, std::string& error) {
       o.pack = v;
       return recordText(v, error);
     }},
    {"--operator", true,
     [](Options& o, const std::string& v, std::string& error) {
       o.operatorName = v;
       return recordText(v, error);
     }},
    {"--bus-log", true,
     [](Options& o, const std::string& v, std::string& error) {
       o.busLog = v;
       return !v.empty() || fail(error, "a file name");
     }},
    {"--screenshot", true,
     [](Options& o, const std::string& v, std::string&) {
       o.screenshot = v;
       return true;
     }},
};

const OptionRow* findOption(const std::string& name) {
  for (const auto& row : kOptions)
    if (name == row.name) return &row;
  return nullptr;
}

// What no single option can tell.
bool consistent(const Options& o, std::string& error) {
  if (o.headless && o.script.empty())
    return fail(error, "--headless needs --script FILE (or - for standard input)");
  if (!o.headless && o.replyMarks) return fail(error, "--reply-marks needs --headless");
  if (!o.headless && !o.resultFile.empty()) return fail(error, "--result needs --headless");
  if (!o.simCommands.empty() && o.device.kind == DeviceChoice::Kind::I2c)
    return fail(error, "--sim needs the simulator, not --device i2c:");
  return true;
}

// Every option that names a file or folder. Each is read against the caller's folder once, at
// start, so that it means the same place whatever folder is current later.
std::string Options::*const kPathOptions[] = {
    &Options::hostFolder, &Options::script,     &Options::resultFile,
    &Options::busLog,     &Options::screenshot,
};

void resolvePaths(Options& o, const std::string& callerFolder) {
  for (auto member : kPathOptions)
    if (o.*member != "-") o.*member = fs::resolvedAgainst(o.*member, callerFolder);
  if (o.device.kind == DeviceChoice::Kind::I2c)
    o.device.i2cPath = fs::resolvedAgainst(o.device.i2cPath, callerFolder);
}

}  // namespace

const char* usageText() {
  return "usage: kvvalmo [--host-folder DIR] [--device sim|i2c:/dev/i2c-N]\n"
         "               [--style N] [--devtype HEX] [--fw HEX] [--sealed] [--sim \"WORDS\"]...\n"
         "               [--pack SERIAL] [--operator NAME] [--bus-log FILE]\n"
         "               [--headless --script FILE|- [--real-time] [--reply-marks] [--result "
         "FILE]]\n"
         "               [--screenshot FILE.png [--script FILE]]\n"
         "       kvvalmo records [--host-folder DIR] [--pack SERIAL] [--since DATE] [--until "
         "DATE]\n"
         "               [--op OPERATION] [--station NAME] [--format table|csv|json]\n"
         "       kvvalmo records [--host-folder DIR] --forward\n"
         "       kvvalmo serve [--listen ADDR:PORT] [--host-folder DIR]\n"
         "       kvvalmo --help | -h | --version\n"
         "  --host-folder DIR  the installation (kvValmo.ini, Plugins/); default: the build's\n"
         "                     staged sample; installed: $XDG_DATA_HOME/kvvalmo\n"
         "                     (~/.local/share/kvvalmo), made from the sample at first start\n"
         "  --device           the simulator (default) or a Linux i2c-dev adapter\n"
         "  --style, --devtype, --fw, --sealed  the simulated gauge\n"
         "  --sim \"WORDS\"      a script's sim command on the simulated gauge before the host's\n"
         "                     first transfer, for example\n"
         "                     --sim \"truth voltage=4000 current=-2000\" --sim \"cca 20\"\n"
         "  --headless         run a script with no window, on the virtual clock\n"
         "  --script FILE      the script (- reads standard input)\n"
         "  --real-time        run the script on the real clock (always with --device i2c:)\n"
         "  --reply-marks      after each script line's output, OK N or ERR N reason; a failing\n"
         "                     line does not end the run\n"
         "  --result FILE      when the run ends, its outcome and records as one JSON document\n"
         "  --pack, --operator the pack's serial and the operator the records name\n"
         "  --bus-log FILE     every bus transfer as CSV, written as the run goes\n"
         "  --screenshot       run the script, render the window off screen, save a PNG\n"
         "  --version          the program's name, version, build type and Qt version\n"
         "  records            list the records of the host folder's store, newest first;\n"
         "                     DATE is 2026-12-23 or 2026-12-23T20:45:00 (UTC); --until is\n"
         "                     before it; json with --pack: that pack's history;\n"
         "                     --forward sends the outbox to the line's server now\n"
         "  serve              the read-only web dashboard over the store; --listen default\n"
         "                     127.0.0.1:8470, port 0 a free one; beyond loopback it needs\n"
         "                     kvValmo.ini [Dashboard] AccessTokenSha256 (docs/records.md)\n"
         "exit status: 0 every operation succeeded, 3 an operation failed, 4 the gauge or\n"
         "  adapter did not answer, 1 a script error, 2 bad usage, 5 a record could be kept\n"
         "  neither in the record store nor in the outbox\n";
}

std::string versionText(const std::string& qtVersion) {
  return std::string("kvvalmo ") + KV_VERSION + " (" + KV_BUILD_TYPE + " build, Qt " + qtVersion +
         ")";
}

std::vector<std::string> optionNames() {
  std::vector<std::string> names;
  for (const auto& row : kOptions) names.emplace_back(row.name);
  return names;
}

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  o.hostFolder = defaultHostFolder();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const OptionRow* row = findOption(a);
    if (!row) {
      error = "unknown option " + a;
      return std::nullopt;
    }
    if (row->takesValue && i + 1 >= args.size()) {
      error = a + " needs a value";
      return std::nullopt;
    }
    const std::string value = row->takesValue ? args[++i] : std::string();
    if (!row->apply(o, value, error)) {
      error = a + " is " + error;
      return std::nullopt;
    }
  }
  if (!consistent(o, error)) return std::nullopt;
  resolvePaths(o, fs::currentDirectory());
  // A real gauge takes real time to program its flash and settle: its pauses cannot be
  // skipped, so the virtual clock is the simulator's alone.
  if (o.device.kind == DeviceChoice::Kind::I2c) o.realTime = true;
  return o;
}

}  // namespace kv::app
