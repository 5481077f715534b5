/*
 * Turns a product's INI file into a checked Product, or into one line of text saying why it was
 * refused. readProduct hashes the file's bytes, then takes a Reader and a single Product through
 * the section readers in turn, and the first reader to return false ends the work. The checks on
 * what the steps need come last because they look at the steps already read. The tables at the top
 * decide which keys and words are accepted and, through member pointers, which field a value lands
 * in. findProduct stands apart: it settles a path and checks that it exists, without parsing the
 * file.
 */
#include "station/product.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>

#include "platform/fs/files.h"
#include "platform/ini/profile.h"
#include "platform/text/sha256.h"
#include "station/host_session.h"

namespace kv::app {
namespace {

// Every StepKind needs a row here, because stepInfo dereferences its search result without a
// check. The row order is also the order in which a refused step's message lists the known steps.
constexpr std::array kSteps{
    StepInfo{.kind = StepKind::Image, .key = "image", .title = "Data-flash image"},
    StepInfo{.kind = StepKind::Chemistry, .key = "chemistry", .title = "Chemistry"},
    StepInfo{.kind = StepKind::CcOffset, .key = "cc-offset", .title = "CC offset"},
    StepInfo{.kind = StepKind::BoardOffset, .key = "board-offset", .title = "Board offset"},
    StepInfo{.kind = StepKind::VoltTemp, .key = "volt-temp", .title = "Voltage and temperature"},
    StepInfo{.kind = StepKind::PackCurrent, .key = "pack-current", .title = "Pack current"},
    StepInfo{.kind = StepKind::Verify, .key = "verify", .title = "Verify"},
};

// A product file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxProductBytes = 1 << 20;
constexpr std::size_t kValueBuffer = 4096;

// A limit key, where it goes and the units it takes.
struct LimitKey {
  const char* key;
  std::optional<Tolerance> Product::*member;
  const char* quantity;
  // The first unit doubles as the example in the message for a bad number, such as "3 mV", so it
  // may not be nullptr; the second may.
  std::array<const char*, 2> units;  // nullptr: none
};
// A [Limits] key that matches no row is taken for a calibration constant and must hold a range, so
// a new limit has to be added here before readLimit sees it.
const std::array kLimitKeys{
    LimitKey{"VoltageReference", &Product::voltageReference, "voltage", {"%", "mV"}},
    LimitKey{
        "TemperatureReference", &Product::temperatureReference, "temperature", {"degC", nullptr}},
    LimitKey{"CurrentReference", &Product::currentReference, "current", {"%", "mA"}},
    LimitKey{"VoltageResidual", &Product::voltageResidual, "voltage", {"mV", "%"}},
    LimitKey{
        "TemperatureResidual", &Product::temperatureResidual, "temperature", {"degC", nullptr}},
    LimitKey{"CurrentResidual", &Product::currentResidual, "current", {"mA", "%"}},
    LimitKey{"OffsetLoad", &Product::offsetLoad, "current", {"mA", nullptr}},
};

struct SourceKey {
  const char* key;
  ReferenceSource Product::*member;
};
const std::array kSourceKeys{
    SourceKey{"Voltage", &Product::voltage},
    SourceKey{"Temperature", &Product::temperature},
    SourceKey{"Current", &Product::current},
};

struct NamedSource {
  const char* word;
  ReferenceSource source;
};
// The row order shows in the message that wordList builds: "option, ask or meter".
constexpr std::array kSourceWords{
    NamedSource{"option", ReferenceSource::Option},
    NamedSource{"ask", ReferenceSource::Ask},
    NamedSource{"meter", ReferenceSource::Meter},
};

struct NamedLoad {
  const char* word;
  LoadSwitch load;
};
constexpr std::array kLoadWords{
    NamedLoad{"ask", LoadSwitch::Ask},
    NamedLoad{"command", LoadSwitch::Command},
    NamedLoad{"simulator", LoadSwitch::Simulator},
};

// Used to refuse unknown keys, not to read them. A new key needs an entry here as well as code
// that reads it; Image is listed here but read in readNeeds.
const std::array kProductKeys{"Name",      "PartNumber",      "Device",
                              "Chemistry", "FastProgramming", "Image"};
const std::array kFixtureKeys{"Load", "On", "Off"};

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The house INI keeps a comment in the value; a product file allows one after a blank.
std::string withoutComment(const std::string& value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A semicolon inside a word stays, so "a;b" is kept whole, while "1210   ; the cell" gives
    // "1210". At position 0 the whole value is a comment and the result is empty.
    if (value[i] == ';' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t')) {
      return trimmed(std::string_view(value).substr(0, i));
    }
  }
  return trimmed(value);
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter too: std::tolower is undefined for a negative char.
bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<double> numberOf(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  // The number must use up the whole text, so "5mV" and an empty string are both refused.
  // from_chars also accepts "inf" and "nan", which the isfinite test turns away.
  if (ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

template <class Words>
std::string wordList(const Words& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last word gets " or " and the ones between get a comma: three words give "a, b or c",
    // two give "a or b".
    out += i == 0 ? "" : (i + 1 == words.size() ? " or " : ", ");
    out += words[i].word;
  }
  return out;
}

class Reader {
 public:
  // The two names differ on purpose: `shown` is the path as the caller gave it and goes into
  // messages, `path` is the one the INI calls read.
  Reader(std::string shown, std::string path) : shown_(std::move(shown)), path_(std::move(path)) {}

  // Callers treat an empty result as a key that was not given, and a value holding nothing but a
  // comment comes out the same way.
  std::string value(const char* section, const std::string& key) const {
    return withoutComment(ini::readString(section, key, "", path_, kValueBuffer));
  }
  std::vector<std::string> keys(const char* section) const {
    std::vector<std::string> out;
    for (const auto& k : ini::readKeys(section, path_)) out.push_back(trimmed(k));
    return out;
  }
  // Returns false at all times so that a reader can set the message and leave in one statement. An
  // empty key drops out along with its space, as in "PK.ini [Steps]: names no step".
  bool fail(std::string& error, const char* section, const std::string& key,
            const std::string& what) const {
    error = shown_ + " [" + section + "]" + (key.empty() ? "" : " " + key) + ": " + what;
    return false;
  }

 private:
  std::string shown_, path_;
};

bool readProductSection(const Reader& in, Product& p, std::string& error) {
  // Unknown keys are refused before a value is read, so a misspelt optional key stops the file
  // instead of silently leaving a default in place.
  for (const auto& key : in.keys("Product")) {
    if (std::none_of(kProductKeys.begin(), kProductKeys.end(),
                     [&](const char* k) { return sameWord(k, key); })) {
      return in.fail(error, "Product", key, "is not a key of a product");
    }
  }
  p.name = in.value("Product", "Name");
  p.partNumber = in.value("Product", "PartNumber");
  p.device = in.value("Product", "Device");
  p.chemistry = in.value("Product", "Chemistry");
  // The pairs point into p, so the loop tests the fields just filled. With several missing, the
  // first in this order is the one reported.
  for (auto [key, value] : {std::pair{"Name", &p.name}, std::pair{"PartNumber", &p.partNumber},
                            std::pair{"Device", &p.device}}) {
    if (value->empty()) return in.fail(error, "Product", key, "is required");
  }
  if (!parseDeviceKey(p.device)) {
    return in.fail(error, "Product", "Device",
                   "\"" + p.device + "\" is not a device key such as 550_1_10");
  }
  const std::string fast = in.value("Product", "FastProgramming");
  if (!fast.empty() && fast != "0" && fast != "1") {
    return in.fail(error, "Product", "FastProgramming", "\"" + fast + "\" is not 0 or 1");
  }
  p.fastProgramming = fast == "1";
  // An empty Chem ID passes here because it matters only to a chemistry step, which readNeeds
  // checks once the steps are known. Otherwise one to four hex digits are taken, so "12G0" fails
  // on the G.
  if (!p.chemistry.empty() &&
      (p.chemistry.size() > 4 || !std::all_of(p.chemistry.begin(), p.chemistry.end(), [](char c) {
         return std::isxdigit(static_cast<unsigned char>(c));
       }))) {
    return in.fail(error, "Product", "Chemistry",
                   "\"" + p.chemistry + "\" is not a Chem ID such as 1210");
  }
  return true;
}

bool readSteps(const Reader& in, Product& p, std::string& error) {
  // The map sorts by number, so the order of lines in the file does not matter: "2=cc-offset"
  // above "1=image" still puts image first.
  std::map<long, std::string> numbered;
  for (const auto& key : in.keys("Steps")) {
    long n = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
    // Comparing `end` with the key's end refuses "1x", and a number too large for a long comes
    // back as an error in ec.
    if (ec != std::errc() || end != key.data() + key.size() || n < 1) {
      return in.fail(error, "Steps", key, "is not a step number such as 1");
    }
    numbered[n] = in.value("Steps", key);
  }
  if (numbered.empty()) return in.fail(error, "Steps", "", "names no step");
  long expected = 1;
  for (const auto& [n, word] : numbered) {
    // With keys 1 and 3, the second pass has n = 3 and expected = 2, so the message names 2, the
    // number that is missing.
    if (n != expected) {
      return in.fail(error, "Steps", std::to_string(expected),
                     "is missing: the steps are numbered 1, 2, 3 and so on");
    }
    ++expected;
    const auto steps = procedureSteps();
    auto it = std::find_if(steps.begin(), steps.end(),
                           [&w = word](const StepInfo& s) { return sameWord(s.key, w); });
    if (it == steps.end()) {
      std::string known;
      for (const auto& s : steps) known += std::string(known.empty() ? "" : ", ") + s.key;
      return in.fail(error, "Steps", std::to_string(n),
                     "\"" + word + "\" is not a step; the steps are " + known);
    }
    // p.steps holds just the earlier steps at this point, so the test must come before the push;
    // after it, every step would look like a repeat.
    if (p.has(it->kind)) {
      return in.fail(error, "Steps", std::to_string(n), "\"" + word + "\" is named twice");
    }
    p.steps.push_back(it->kind);
  }
  return true;
}

bool readReferences(const Reader& in, Product& p, std::string& error) {
  for (const auto& key : in.keys("References")) {
    if (std::none_of(kSourceKeys.begin(), kSourceKeys.end(),
                     [&](const SourceKey& k) { return sameWord(k.key, key); })) {
      return in.fail(error, "References", key,
                     "is not a reference; they are Voltage, "
                     "Temperature and Current");
    }
  }
  for (const auto& k : kSourceKeys) {
    const std::string word = in.value("References", k.key);
    // A reference left out keeps the default that Product gives it, ReferenceSource::Option.
    if (word.empty()) continue;
    auto it = std::find_if(kSourceWords.begin(), kSourceWords.end(),
                           [&](const NamedSource& s) { return sameWord(s.word, word); });
    if (it == kSourceWords.end()) {
      return in.fail(error, "References", k.key,
                     "\"" + word + "\" is not " + wordList(kSourceWords));
    }
    p.*k.member = it->source;
  }
  return true;
}

bool readFixture(const Reader& in, Product& p, std::string& error) {
  for (const auto& key : in.keys("Fixture")) {
    if (std::none_of(kFixtureKeys.begin(), kFixtureKeys.end(),
                     [&](const char* k) { return sameWord(k, key); })) {
      return in.fail(error, "Fixture", key, "is not a key of a fixture; they are Load, On, Off");
    }
  }
  const std::string word = in.value("Fixture", "Load");
  if (!word.empty()) {
    auto it = std::find_if(kLoadWords.begin(), kLoadWords.end(),
                           [&](const NamedLoad& l) { return sameWord(l.word, word); });
    if (it == kLoadWords.end()) {
      return in.fail(error, "Fixture", "Load", "\"" + word + "\" is not " + wordList(kLoadWords));
    }
    p.load = it->load;
  }
  // Load has to be read before this loop, which consults p.load. The words are split whatever Load
  // says, so an open quote is refused even when no command is going to be run.
  for (auto [key, words] : {std::pair{"On", &p.loadOn}, std::pair{"Off", &p.loadOff}}) {
    const std::string text = in.value("Fixture", key);
    if (!splitCommandWords(text, *words)) {
      return in.fail(error, "Fixture", key, "a quote is not closed");
    }
    if (p.load == LoadSwitch::Command && words->empty()) {
      return in.fail(error, "Fixture", key, "is required when Load is command");
    }
  }
  return true;
}

bool readLimit(const Reader& in, const LimitKey& k, const std::string& key, const std::string& text,
               Product& p, std::string& error) {
  std::string units = k.units[0];
  if (k.units[1]) units += std::string(" or ") + k.units[1];
  // The first blank parts number from unit: "5 mV" gives "5" and "mV". Without a blank the unit
  // stays empty, so "5" passes as a number and is refused for its unit, while "5mV" already fails
  // as a number.
  const auto blank = text.find_first_of(" \t");
  const std::string number = trimmed(text.substr(0, blank));
  const std::string unit = blank == std::string::npos ? "" : trimmed(text.substr(blank));
  const auto value = numberOf(number);
  if (!value || *value < 0) {
    return in.fail(
        error, "Limits", key,
        "\"" + text + "\" is not a limit such as 3 " + k.units[0] + "; it takes " + units);
  }
  // The unit must match in case as well, unlike the keys. The nullptr test comes first because a
  // std::string may not be compared with a null pointer.
  if (unit != k.units[0] && (!k.units[1] || unit != k.units[1])) {
    return in.fail(error, "Limits", key,
                   text + " is not a " + k.quantity + " limit; it takes " + units);
  }
  p.*k.member = Tolerance{.value = *value, .unit = unit};
  return true;
}

bool readRange(const Reader& in, const std::string& key, const std::string& text, Product& p,
               std::string& error) {
  // Blanks around the dots are optional: "0.8 .. 1.2" and "-5..70000" both split at the first
  // pair, and a decimal point alone does not match. Equal ends are allowed and leave a single
  // permitted value.
  const auto dots = text.find("..");
  const auto low =
      dots == std::string::npos ? std::nullopt : numberOf(trimmed(text.substr(0, dots)));
  const auto high =
      dots == std::string::npos ? std::nullopt : numberOf(trimmed(text.substr(dots + 2)));
  if (!low || !high) {
    return in.fail(error, "Limits", key,
                   "\"" + text + "\" is neither a known limit nor a range such as 0.8 .. 1.2");
  }
  if (*low > *high) {
    return in.fail(error, "Limits", key, "\"" + text + "\" has its low end above its high end");
  }
  // The name is stored in the case the file uses and is not checked against a list of constants.
  p.constants.push_back(ConstantRange{.name = key, .low = *low, .high = *high});
  return true;
}

bool readLimits(const Reader& in, Product& p, std::string& error) {
  for (const auto& key : in.keys("Limits")) {
    const std::string text = in.value("Limits", key);
    auto it = std::find_if(kLimitKeys.begin(), kLimitKeys.end(),
                           [&](const LimitKey& k) { return sameWord(k.key, key); });
    const bool ok = it != kLimitKeys.end() ? readLimit(in, *it, key, text, p, error)
                                           : readRange(in, key, text, p, error);
    if (!ok) return false;
  }
  return true;
}

bool readNeeds(const Reader& in, const std::string& folder, Product& p, std::string& error) {
  if (p.has(StepKind::Chemistry) && p.chemistry.empty()) {
    return in.fail(error, "Product", "Chemistry", "is required: [Steps] has chemistry");
  }
  const std::string image = in.value("Product", "Image");
  // Without an image step the key may be absent, but once given it must name an existing file,
  // whichever steps are listed.
  if (image.empty()) {
    if (p.has(StepKind::Image)) {
      return in.fail(error, "Product", "Image", "is required: [Steps] has image");
    }
    return true;
  }
  // A relative image path is taken from the product file's folder, not the current one, so the two
  // files can move together.
  p.image = fs::resolvedAgainst(image, folder);
  if (!fs::exists(p.image)) {
    return in.fail(error, "Product", "Image", p.image + " does not exist");
  }
  return true;
}

// Normalising works on the text alone: "a/../b" becomes "b" and symbolic links are not followed.
// If the absolute path cannot be formed, the input comes back unchanged.
std::string absolute(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

std::span<const StepInfo> procedureSteps() { return kSteps; }

const StepInfo& stepInfo(StepKind kind) {
  return *std::find_if(kSteps.begin(), kSteps.end(),
                       [&](const StepInfo& s) { return s.kind == kind; });
}

bool Product::has(StepKind kind) const {
  return std::find(steps.begin(), steps.end(), kind) != steps.end();
}

// Quotes group characters but do not end a word, so a"b c"d is the single word "ab cd". There is
// no escape character; one kind of quote can be written inside the other.
bool splitCommandWords(const std::string& text, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Set at the quote rather than at the first character, so that '' counts as an empty word
      // instead of vanishing.
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      // The string may just have been moved from, so clearing it gives the next word a known empty
      // start.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote) return false;
  if (inWord) words.push_back(std::move(word));
  return true;
}

std::optional<Product> readProduct(const std::string& path, std::string& error) {
  std::string why;
  const auto bytes = fs::readRegularFile(path, kMaxProductBytes, why);
  if (!bytes) {
    error = path + ": cannot be read (" + why + ")";
    return std::nullopt;
  }
  Product p;
  p.path = absolute(path);
  p.sha256 = text::sha256Hex(*bytes);
  const Reader in(path, p.path);
  // The || chain stops at the first failure, which keeps that reader's message in `error`.
  // readSteps must stay ahead of readNeeds, which asks p.has.
  if (!readProductSection(in, p, error) || !readSteps(in, p, error) ||
      !readReferences(in, p, error) || !readFixture(in, p, error) || !readLimits(in, p, error) ||
      !readNeeds(in, fs::parentFolder(p.path), p, error)) {
    return std::nullopt;
  }
  return p;
}

std::string findProduct(const std::string& hostFolder, const std::string& nameOrPath,
                        std::string& error) {
  if (nameOrPath.empty()) {
    error = "no product named";
    return {};
  }
  // A slash anywhere or an .ini ending in any case makes it a path. The length test keeps the
  // substr in range and leaves a bare ".ini" to be looked up as a name.
  const bool isPath =
      nameOrPath.find('/') != std::string::npos ||
      (nameOrPath.size() > 4 &&
       sameWord(std::string_view(nameOrPath).substr(nameOrPath.size() - 4), ".ini"));
  std::string path = nameOrPath;
  if (!isPath) {
    std::string folder = hostFolder;
    // An empty host folder gets no slash, which would turn "Products/..." into a path from the
    // root.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    path = folder + "Products/" + nameOrPath + ".ini";
  }
  if (!fs::exists(path)) {
    error = isPath ? nameOrPath + ": no such product file"
                   : "no product " + nameOrPath + " (" + path + " does not exist)";
    return {};
  }
  return absolute(path);
}

}  // namespace kv::app
