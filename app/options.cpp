/*
 * Turns the words of the command line into a checked Options, or into nothing plus a reason in
 * `error`. parseOptions first sets aside the words meant for QApplication, then lets
 * cli::parseInto apply the setters of the kOptions table to the rest. Rules that join several
 * options are checked once all are read, and only then are paths made independent of the current
 * folder. The same table tells the host's options from Qt's and supplies optionNames, but the
 * usage text and the list of path options are kept by hand and must follow it.
 */
#include "app/options.h"

#include "app/device_options.h"

#include <charconv>
#include <cstddef>
#include <string_view>

#include "gauge/cal_style.h"
#include "platform/cli/command_line.h"
#include "platform/fs/files.h"
#include "records/utf8_text.h"
#include "station/host_folder.h"

namespace kv::app {
namespace {

// Gives false so that a setter or check can store its reason and refuse in one return statement.
bool fail(std::string& error, std::string why) {
  error = std::move(why);
  return false;
}

// A code of the style table, written as the table writes it.
bool setStyle(Options& o, const std::string& v, std::string& error) {
  // Turning the number back into text and comparing refuses spellings that from_chars accepts but
  // the table does not use: "03" reads as 3, which prints as "3", so it is refused. A number that
  // findCalStyle does not know is refused with the same message.
  int code = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), code);
  if (ec != std::errc() || end != v.data() + v.size() || std::to_string(code) != v ||
      !gauge::findCalStyle(code))
    return fail(error, gauge::calStyleRange());
  o.device.sim.style = code;
  return true;
}

// Text a record will hold.
bool recordText(const std::string& v, std::string& error) {
  // notUtf8 gives the reason, or an empty string for good text, so `error` is overwritten on
  // success too.
  error = records::notUtf8(v);
  return error.empty();
}

// Accepts every value, the empty one included. The rows wrap it in a lambda because a setter's
// parameters are the Options, the value and the error, with no place for the member.
bool setText(std::string Options::*member, Options& o, const std::string& v) {
  o.*member = v;
  return true;
}

// The member is a template argument, so each flag gets a plain function with the setter's
// signature and needs no lambda.
template <bool Options::*flag>
bool set(Options& o, const std::string&, std::string&) {
  // The assignment yields true, which is also the setter's sign of success.
  return o.*flag = true;
}

using Row = cli::OptionRow<Options>;

// One row for each option: its names without dashes, the placeholder of its value (empty for a
// flag) and the setter that stores it. A setter returns false, with a reason in `error`, to refuse
// a value. A new option that names a file or folder also belongs in kPathOptions, or a relative
// path would depend on the folder current when it is used.
const std::vector<Row> kOptions = {
    {{{"h", "help"}, ""}, set<&Options::help>},
    {{{"V", "version"}, ""}, set<&Options::version>},
    {{{"host-folder"}, "DIR"},
     [](Options& o, const std::string& v, std::string&) {
       return setText(&Options::hostFolder, o, v);
     }},
    {{{"device"}, "sim|i2c:/dev/i2c-N"}, setDevice<Options>},
    {{{"style"}, "N"}, setStyle},
    {{{"devtype"}, "HEX"}, setWord<Options, &SimChoice::deviceType>},
    {{{"fw"}, "HEX"}, setWord<Options, &SimChoice::firmware>},
    {{{"sealed"}, ""},
     [](Options& o, const std::string&, std::string&) { return o.device.sim.sealed = true; }},
    {{{"sim"}, "WORDS"},
     [](Options& o, const std::string& v, std::string&) {
       // Appends, so repeated --sim options keep the order of the command line.
       o.simCommands.push_back(v);
       return true;
     }},
    {{{"headless"}, ""}, set<&Options::headless>},
    {{{"script"}, "FILE"},
     [](Options& o, const std::string& v, std::string&) {
       return setText(&Options::script, o, v);
     }},
    {{{"real-time"}, ""}, set<&Options::realTime>},
    {{{"reply-marks"}, ""}, set<&Options::replyMarks>},
    {{{"result"}, "FILE"},
     [](Options& o, const std::string& v, std::string& error) {
       o.resultFile = v;
       // The value is stored before it is checked; that does no harm, since parseOptions hands out
       // no Options after a refusal.
       return !v.empty() || fail(error, "a file name");
     }},
    {{{"pack"}, "SERIAL"},
     [](Options& o, const std::string& v, std::string& error) {
       o.pack = v;
       return recordText(v, error);
     }},
    {{{"operator"}, "NAME"},
     [](Options& o, const std::string& v, std::string& error) {
       o.operatorName = v;
       return recordText(v, error);
     }},
    {{{"bus-log"}, "FILE"},
     [](Options& o, const std::string& v, std::string& error) {
       o.busLog = v;
       return !v.empty() || fail(error, "a file name");
     }},
    {{{"product"}, "PRODUCT"},
     [](Options& o, const std::string& v, std::string& error) {
       o.product = v;
       return !v.empty() || fail(error, "a product's name or file");
     }},
    {{{"reference"}, "REFERENCES"},
     [](Options& o, const std::string& v, std::string& error) {
       // parseReferences may begin its reason with "--reference: ". That prefix is cut off here,
       // so "--reference: X" becomes "not understood: X" and the option is not named twice.
       if (parseReferences(v, o.references, error)) return true;
       // Said after the option's own name.
       constexpr std::string_view kOwnName = "--reference: ";
       if (error.starts_with(kOwnName)) error.erase(0, kOwnName.size());
       return fail(error, "not understood: " + error);
     }},
    {{{"screenshot"}, "FILE.png"},
     [](Options& o, const std::string& v, std::string&) {
       return setText(&Options::screenshot, o, v);
     }},
};

// The options QApplication takes for itself, each with one dash or two. "--style" is the
// simulated gauge's; Qt's widget style is "-style NAME" or "-style=NAME".
struct QtOption {
  // Without dashes, as qtOption compares it.
  const char* name;
  // Whether the word after the option belongs to it and must move with it.
  bool takesValue;
};

// A value option wrongly marked false would leave its value among the host's words, and a flag
// wrongly marked true would carry off the host's next word.
const QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"display", true},
    {"geometry", true},
    {"name", true},
    {"title", true},
    {"visual", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
};

// Matches only a whole word with two dashes, so "-style", "-h" and "--pack=SN-1" all give null.
// The pointer is into kOptions, which is const, and so stays valid.
const Row* ownOption(const std::string& word) {
  if (word.rfind("--", 0) != 0) return nullptr;
  for (const auto& row : kOptions)
    if (word.compare(2, std::string::npos, row.option.name()) == 0) return &row;
  return nullptr;
}

const QtOption* qtOption(const std::string& word) {
  // The host's own options win: "--style" is in both tables and is not Qt's, while "-style" is.
  // The length test keeps a lone "-", the name for standard input, out of the lookup and guards
  // word[1] below.
  if (word.size() < 2 || word[0] != '-' || ownOption(word)) return nullptr;
  const std::string name = word.substr(word[1] == '-' ? 2 : 1);
  for (const auto& q : kQtOptions)
    if (name == q.name) return &q;
  return nullptr;
}

// Qt's options, taken out of `args` into `qt` whole: a value that follows one goes with it.
// A value of one of the host's own options stays where it is, whatever it looks like.
std::vector<std::string> withoutQtOptions(const std::vector<std::string>& args,
                                          std::vector<std::string>& qt) {
  // For example, the words -platform offscreen --pack -style give `qt` the first two and `own` the
  // last two: -style is there the value of --pack, not an option.
  std::vector<std::string> own;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything from "--" on, itself included, goes to the host's parser, so a Qt name after it
    // is not taken out.
    if (a == "--") {
      own.insert(own.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    const Row* row = ownOption(a);
    // Only the part before "=" is looked up. With "--style=3" ownOption finds no row, as the word
    // is longer than the name, but qtOption is given "--style", sees that it is the host's and
    // returns null, so the word still goes to `own`.
    const QtOption* q = row ? nullptr : qtOption(a.substr(0, a.find('=')));
    // A reference, so that an option and the value after it land in the same list.
    auto& to = q ? qt : own;
    to.push_back(a);
    const bool valueFollows = row ? row->option.takesValue() : q && q->takesValue;
    // With "=" the value is already inside the word. An option that is the last word moves alone,
    // and the lack of its value is left to whoever reads that list.
    if (valueFollows && a.find('=') == std::string::npos && i + 1 < args.size())
      to.push_back(args[++i]);
  }
  return own;
}

// What no single option can tell.
bool consistent(const Options& o, std::string& error) {
  // The first broken rule is the one reported. These messages name their options in full, because
  // parseOptions passes them on as they are.
  if (o.headless && o.script.empty())
    return fail(error, "--headless needs --script FILE (or - for standard input)");
  if (!o.headless && o.replyMarks) return fail(error, "--reply-marks needs --headless");
  if (!o.headless && !o.resultFile.empty()) return fail(error, "--result needs --headless");
  // The station view needs the interactive window, so neither a headless run nor a screenshot goes
  // with it.
  if (!o.product.empty() && (o.headless || !o.screenshot.empty()))
    return fail(error,
                "--product opens the station view in the window; kvvalmo run PRODUCT "
                "runs it without one");
  const References& r = o.references;
  if (o.product.empty() && (r.voltageMv || r.temperatureC || r.currentMa))
    return fail(error, "--reference needs --product");
  // The simulator is the default device, so --sim needs no --device beside it.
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

// A "-" is left alone, as it stands for standard input and would otherwise become a file of that
// name. The product is not in the list because it may be a bare name from the Products/ folder,
// which must not be turned into a path here.
void resolvePaths(Options& o, const std::string& callerFolder) {
  for (auto member : kPathOptions)
    if (o.*member != "-") o.*member = fs::resolvedAgainst(o.*member, callerFolder);
  // The adapter's path has a meaning only for a real device.
  if (o.device.kind == DeviceChoice::Kind::I2c)
    o.device.i2cPath = fs::resolvedAgainst(o.device.i2cPath, callerFolder);
}

}  // namespace

// Plain text, not built from kOptions: an option added, renamed or removed there must be changed
// here as well.
const char* usageText() {
  return "usage: kvvalmo [--host-folder DIR] [--device sim|i2c:/dev/i2c-N]\n"
         "               [--style N] [--devtype HEX] [--fw HEX] [--sealed] [--sim \"WORDS\"]...\n"
         "               [--pack SERIAL] [--operator NAME] [--bus-log FILE]\n"
         "               [--product PRODUCT [--reference REFERENCES]]\n"
         "               [--headless --script FILE|- [--real-time] [--reply-marks] [--result "
         "FILE]]\n"
         "               [--screenshot FILE.png [--script FILE]]\n"
         "       kvvalmo records [--host-folder DIR] [--pack SERIAL] [--since DATE] [--until "
         "DATE]\n"
         "               [--op OPERATION] [--station NAME] [--format table|csv|json]\n"
         "       kvvalmo records [--host-folder DIR] --forward | --outbox\n"
         "       kvvalmo serve [--listen ADDR:PORT] [--host-folder DIR]\n"
         "       kvvalmo run PRODUCT --pack SERIAL [--operator NAME] [--reference "
         "voltage=MV,...]\n"
         "               [--rework \"REASON\"] [--result FILE] [--host-folder DIR] [--device "
         "...]\n"
         "       kvvalmo devices [--host-folder DIR] [--sysfs DIR]\n"
         "       kvvalmo tour [--host-folder DIR]\n"
         "       kvvalmo --help | -h | --version | -V\n"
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
         "  --product PRODUCT  the window opens the product's station view: a name in the host\n"
         "                     folder's Products/ or a path to its .ini file\n"
         "  --reference        the references the product takes as options, the same for every\n"
         "                     pack: voltage=4012,temperature=24.6,current=-1800 (mV, degC, mA)\n"
         "  --screenshot       run the script, render the window off screen, save a PNG\n"
         "  --version, -V      the program's name, version, build type and Qt version\n"
         "  -platform NAME, -style NAME, -qwindowtitle TITLE ...  Qt's own options, for the\n"
         "                     window; --style is the simulated gauge's\n"
         "  tour               a guided run of the plug-ins on the simulated gauge\n"
         "  records            list the records of the host folder's store, newest first;\n"
         "                     DATE is 2026-12-23 or 2026-12-23T20:45:00 (UTC); --until is\n"
         "                     before it; json with --pack: that pack's history;\n"
         "                     --forward sends the outbox to the line's server now;\n"
         "                     --outbox lists what waits there and what was set aside\n"
         "  run                a product's procedure on one pack, headless, with one verdict:\n"
         "                     exit 0 pass, 3 fail, 4 tester fault (docs/procedures.md;\n"
         "                     kvvalmo run --help)\n"
         "  serve              the read-only web dashboard over the store; --listen default\n"
         "                     127.0.0.1:8470, port 0 a free one; beyond loopback it needs\n"
         "                     kvValmo.ini [Dashboard] AccessTokenSha256 (docs/records.md)\n"
         "  devices            the i2c-dev adapters, whether a gauge answers on each (0xAA, and\n"
         "                     0x16 in ROM mode), and the meters; --sysfs DIR lists the\n"
         "                     adapters of DIR for tests and chroots (kvvalmo devices --help)\n"
         "an option's value follows it or its = (--pack SN-1, --pack=SN-1); -- ends the options\n"
         "exit status: 0 every operation succeeded, 3 an operation failed, 4 the gauge or\n"
         "  adapter did not answer, 1 a script error, 2 bad usage, 5 a record could be kept\n"
         "  neither in the record store nor in the outbox\n";
}

// The Qt version comes from the caller, so this code needs no Qt header. The leading std::string
// makes each + join text; two bare literals could not be added.
std::string versionText(const std::string& qtVersion) {
  return std::string("kvvalmo ") + KV_VERSION + " (" + KV_BUILD_TYPE + " build, Qt " + qtVersion +
         ")";
}

// A name of one letter gets one dash and a longer one two: "h" gives "-h", "help" gives "--help".
// Both names of a row are listed, but none of Qt's options.
std::vector<std::string> optionNames() {
  std::vector<std::string> names;
  for (const auto& row : kOptions)
    for (const auto& n : row.option.names) names.push_back((n.size() > 1 ? "--" : "-") + n);
  return names;
}

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  // Set before parsing, so that --host-folder replaces it.
  o.hostFolder = defaultHostFolder();
  // The argument withoutQtOptions is evaluated before the call starts, so o.qtArguments is
  // complete before the first setter runs. The window later hands those words to QApplication.
  const auto line = cli::parseInto(kOptions, withoutQtOptions(args, o.qtArguments), o, error);
  if (!line) return std::nullopt;
  // This mode takes no words besides options and their values, so a leftover word is refused; only
  // the first is named.
  if (!line->words.empty()) {
    error = "unknown option " + line->words.front();
    return std::nullopt;
  }
  // Must come before resolvePaths, so that the tests for an empty value see what was typed. --help
  // and --version are mere flags here, and a line that holds them is checked like any other.
  if (!consistent(o, error)) return std::nullopt;
  resolvePaths(o, fs::currentDirectory());
  // A real gauge takes real time to program its flash and settle: its pauses cannot be
  // skipped, so the virtual clock is the simulator's alone.
  if (o.device.kind == DeviceChoice::Kind::I2c) o.realTime = true;
  return o;
}

}  // namespace kv::app
