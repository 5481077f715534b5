// A product: the pack a line builds, the gauge it expects, the steps that make it and the
// limits each step must meet. Read from an INI file in the host folder's Products/.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::app {

enum class StepKind { Image, Chemistry, CcOffset, BoardOffset, VoltTemp, PackCurrent, Verify };
struct StepInfo {
  StepKind kind;
  const char* key;    // as [Steps] names it: "cc-offset"
  const char* title;  // as the user reads it: "CC offset"
};
std::span<const StepInfo> procedureSteps();  // the table, in the order above
const StepInfo& stepInfo(StepKind kind);

enum class ReferenceSource { Option, Ask, Meter };
enum class LoadSwitch { Ask, Command, Simulator };

struct Tolerance {
  double value = 0;
  std::string unit;  // "%", "mV", "mA", "degC"
  bool operator==(const Tolerance&) const = default;
};
struct ConstantRange {
  std::string name;  // as the records' values name it: "CC Gain"
  double low = 0, high = 0;
  bool operator==(const ConstantRange&) const = default;
};

struct Product {
  std::string path;                                        // absolute
  std::string sha256;                                      // of the file's bytes, lower-case hex
  std::string name, partNumber, device, chemistry, image;  // image: absolute path or empty
  bool fastProgramming = false;
  std::vector<StepKind> steps;
  ReferenceSource voltage = ReferenceSource::Option, temperature = ReferenceSource::Option,
                  current = ReferenceSource::Option;
  std::optional<LoadSwitch> load;  // nothing: the back-end's default
  std::vector<std::string> loadOn, loadOff;
  std::optional<Tolerance> voltageReference, temperatureReference, currentReference;
  std::optional<Tolerance> voltageResidual, temperatureResidual, currentResidual, offsetLoad;
  std::vector<ConstantRange> constants;

  bool has(StepKind kind) const;
};

// Nothing, with one line for the user in `error` ("PK.ini [Limits] VoltageResidual: 5 V is
// not a voltage limit; it takes mV or %").
std::optional<Product> readProduct(const std::string& path, std::string& error);
// A name or a path as `kvvalmo run` takes it: a path to an .ini file (relative to the current
// folder), or a bare name looked up as <host folder>/Products/NAME.ini. The absolute path, or
// empty with `error`.
std::string findProduct(const std::string& hostFolder, const std::string& nameOrPath,
                        std::string& error);

// "a b 'c d'" -> {"a", "b", "c d"}: argv words without a shell. False when a quote is open.
bool splitCommandWords(const std::string& text, std::vector<std::string>& words);

}  // namespace kv::app
