/*
 * Lists the i2c-dev adapters from the kernel's class folder, probes each for a gauge and writes
 * the result as one line of text. listAdapters fills in number, name and node; probeAdapter then
 * opens the node in a session of its own and adds what answered, or the reason it did not open.
 * adapterLine reads these fields and touches no device.
 */
#include "station/adapters.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/ui/dialogs.h"
#include "station/command_table.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kFolderPrefix = "i2c-";
constexpr const char* kNodePrefix = "/dev/i2c-";
constexpr uint8_t kNormalAddress = 0xAA;
constexpr uint8_t kRomAddress = 0x16;

// The bus number a folder of the class names, or -1.
int busNumber(const std::string& folder) {
  if (!folder.starts_with(kFolderPrefix) || folder.size() == kFolderPrefix.size()) return -1;
  const char* first = folder.data() + kFolderPrefix.size();
  const char* last = folder.data() + folder.size();
  int n = -1;
  // The digits must reach the end of the name: "i2c-12" gives 12, while "i2c-3x" and a number too
  // large for int give -1. "i2c--3" parses as -3, which the caller skips like any negative number.
  auto [end, ec] = std::from_chars(first, last, n);
  return ec == std::errc() && end == last ? n : -1;
}

// The first line of the adapter's name file, as the kernel writes it.
std::string adapterName(const stdfs::path& folder) {
  std::ifstream in(folder / "name");
  std::string name;
  std::getline(in, name);
  return name;
}

// As the session asks in ROM mode: a word read at the address.
bool answersAt(host::HostDevice& device, uint8_t address) {
  std::array<uint8_t, 2> answer{};
  // Holds the size wanted going in and is checked again afterwards, so a short read does not count
  // as an answer.
  int16_t count = 2;
  return device.I2CReadBlock_(0x00, host::byRef(count), answer, address) == 0 && count == 2;
}

std::string answerText(bool answered) { return answered ? "gauge" : "silent"; }

}  // namespace

DeviceChoice Adapter::choice() const {
  DeviceChoice c;
  c.kind = DeviceChoice::Kind::I2c;
  c.i2cPath = node;
  return c;
}

std::vector<Adapter> listAdapters(const std::string& root) {
  std::vector<Adapter> found;
  std::error_code ec;
  // With the error code passed, a missing root yields an empty range instead of an exception.
  for (const auto& entry : stdfs::directory_iterator(root, ec)) {
    const int n = busNumber(entry.path().filename().string());
    if (n < 0) continue;
    Adapter a;
    a.number = n;
    a.name = adapterName(entry.path());
    a.node = kNodePrefix + std::to_string(n);
    found.push_back(std::move(a));
  }
  // Folders come in no set order; comparing numbers also puts i2c-2 before i2c-10, which comparing
  // names would not.
  std::sort(found.begin(), found.end(),
            [](const Adapter& a, const Adapter& b) { return a.number < b.number; });
  return found;
}

void probeAdapter(Adapter& adapter, const ProbeSetting& setting, Clock& clock) {
  ui::ScriptedDialogs dialogs;
  HostSession session(setting.hostFolder, clock, dialogs);
  DeviceChoice choice = adapter.choice();
  choice.i2cSys = setting.i2cSys;
  std::string error;
  if (!session.openDevice(choice, &error)) {
    // The adapter stays in the list with its reason, and the gauge fields keep their defaults.
    adapter.openError = error;
    return;
  }
  std::string why;
  const bool known = session.identify(&why);
  // A gauge that told its type is there, known to the installation or not.
  adapter.gauge = known || !session.identity().deviceString.empty();
  if (adapter.gauge) adapter.identity = session.identity();
  // Here identification failed although a type was read, so the gauge is reported together with
  // the reason.
  if (adapter.gauge && !known) adapter.gaugeNote = why;
  // Asked whatever the first address gave, through the device the session still holds open.
  adapter.romGauge = answersAt(*session.device(), kRomAddress);
}

std::vector<Adapter> findAdapters(const std::string& root, const ProbeSetting& setting,
                                  Clock& clock) {
  std::vector<Adapter> adapters = listAdapters(root);
  for (Adapter& a : adapters) probeAdapter(a, setting, clock);
  return adapters;
}

std::string adapterLine(const Adapter& a) {
  std::string line = "ADAPTER " + a.node + " name=" + script::quoted(a.name);
  // An adapter that did not open ends its line here, since neither address was asked.
  if (!a.opened()) return line + " error=" + script::quoted(a.openError);
  char address[8];
  std::snprintf(address, sizeof address, "0x%02X", kNormalAddress);
  line += std::string(" ") + address + "=" + answerText(a.gauge);
  if (a.gauge) line += " device=" + a.identity.deviceString;
  if (!a.gaugeNote.empty()) line += " note=" + script::quoted(a.gaugeNote);
  std::snprintf(address, sizeof address, "0x%02X", kRomAddress);
  return line + " " + address + "=" + answerText(a.romGauge);
}

std::string noAdaptersLine(const std::string& root) {
  return "NOTE no i2c-dev adapter under " + root +
         ": load the i2c-dev module (sudo modprobe i2c-dev) and plug the adapter in";
}

}  // namespace kv::app
