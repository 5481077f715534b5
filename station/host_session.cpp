#include "station/host_session.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include "host/absent_device.h"
#include "platform/fs/files.h"
#include "platform/ini/profile.h"
#include "records/utf8_text.h"
#include "station/i2c_device.h"
#include "station/meters.h"
#include "xcfg/model.h"

namespace kv::app {
namespace {

constexpr size_t kIniBuffer = 260;

std::string stripLeadingZeros(std::string s) {
  size_t nz = s.find_first_not_of('0');
  return nz == std::string::npos ? "0" : s.substr(nz);
}

int bcdByte(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// What a host lends each control it creates.
class SessionContainer : public host::Container {
 public:
  SessionContainer(host::HostDevice* device, Clock& clock, ui::Dialogs& dialogs,
                   ui::WindowSystem& windows, ui::Hwnd parent)
      : device_(device),
        clock_(clock),
        dialogs_(dialogs),
        windows_(windows),
        hwnd_(windows.create("HostTab", parent)) {
    windows_.setRect(hwnd_, {0, 0, 1100, 800});
  }
  ~SessionContainer() override { windows_.destroy(hwnd_); }
  host::HostDevice* Parent() override { return device_; }
  Clock& clock() override { return clock_; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  ui::WindowSystem& windows() override { return windows_; }
  ui::Hwnd hwnd() override { return hwnd_; }

 private:
  host::HostDevice* device_;
  Clock& clock_;
  ui::Dialogs& dialogs_;
  ui::WindowSystem& windows_;
  ui::Hwnd hwnd_;
};

}  // namespace

Identity identityOf(uint16_t deviceType, uint16_t firmware) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", deviceType);
  std::string device = stripLeadingZeros(hex);
  std::string major = std::to_string(bcdByte(static_cast<uint8_t>(firmware >> 8)));
  char minor[4];
  std::snprintf(minor, sizeof minor, "%02d", bcdByte(static_cast<uint8_t>(firmware & 0xFF)));
  return {deviceType, firmware, device + "." + major + "." + minor,
          device + "_" + major + "_" + minor};
}

std::optional<std::pair<uint16_t, uint16_t>> parseDeviceKey(const std::string& key) {
  unsigned device = 0, major = 0, minor = 0;
  char tail = 0;
  if (std::sscanf(key.c_str(), "%x_%u_%u%c", &device, &major, &minor, &tail) != 3) return {};
  if (device > 0xFFFF || major > 99 || minor > 99) return {};
  auto bcd = [](unsigned v) { return static_cast<uint16_t>((v / 10) << 4 | (v % 10)); };
  return std::make_pair(static_cast<uint16_t>(device),
                        static_cast<uint16_t>(bcd(major) << 8 | bcd(minor)));
}

const std::vector<PluginKind>& pluginKinds() {
  static const std::vector<PluginKind> kinds{{"cal", "libkv52r280Cal.so"},
                                             {"chem", "libkvChem_Tarn.so"}};
  return kinds;
}

HostSession::HostSession(std::string hostFolder, Clock& clock, ui::Dialogs& dialogs,
                         PackAndOperator* names)
    : hostFolder_(std::move(hostFolder)), clock_(clock), dialogs_(dialogs) {
  // The plug-ins make their own folder the current one: a relative host folder would then
  // name another place.
  std::error_code ec;
  if (!hostFolder_.empty()) {
    const auto absolute = std::filesystem::absolute(hostFolder_, ec);
    if (!ec) hostFolder_ = absolute.lexically_normal().string();
  }
  if (hostFolder_.empty() || hostFolder_.back() != '/') hostFolder_ += '/';
  meters_ = makeStationMeters(hostFolder_);
  mainWindow_ = windows_.create("HostWindow");
  windows_.setRect(mainWindow_, {0, 0, 1120, 860});
  records_ = std::make_unique<StationRecords>(
      clock_, [this] { return stationFacts(); },
      [folder = hostFolder_](std::string& error) { return openStationStore(folder, error); },
      names);
}

std::string HostSession::station() const {
  std::string s =
      ini::readString("Records", "Station", "", hostFolder_ + "kvValmo.ini", kIniBuffer);
  if (!s.empty()) return s;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
  return "unknown";
}

StationFacts HostSession::stationFacts() const {
  StationFacts f;
  f.station = station();
  f.site = ini::readString("Records", "Site", "", hostFolder_ + "kvValmo.ini", kIniBuffer);
  f.line = ini::readString("Records", "Line", "", hostFolder_ + "kvValmo.ini", kIniBuffer);
  f.backend = backend_;
  if (identity_.deviceType || identity_.firmware) {
    char word[8];
    std::snprintf(word, sizeof word, "%04X", identity_.deviceType);
    f.deviceType = word;
    std::snprintf(word, sizeof word, "%04X", identity_.firmware);
    f.firmware = word;
    f.targetKey = identity_.deviceKey;
  }
  f.hostVersion = KV_VERSION;
  return f;
}

void HostSession::setMeters(std::unique_ptr<host::MeterSource> meters) {
  meters_ = meters ? std::move(meters) : std::make_unique<host::NoMeters>();
  if (device_) device_->setMeters(meters_.get());
}

void HostSession::setDevice(std::unique_ptr<host::HostDevice> device) {
  records_->attach(nullptr);
  busLog_.attach(nullptr);
  device_ = std::move(device);
  if (device_) device_->setMeters(meters_.get());
  records_->attach(device_.get());
  busLog_.attach(device_.get());
}

HostSession::~HostSession() {
  records_->attach(nullptr);
  releaseControls();
}

// Controls go before their containers, and both before the libraries that made them.
void HostSession::releaseControls() {
  for (auto& p : plugins_) {
    fs::runInOwnFolder(p->folder, [&p] {
      p->control.reset();
      p->container.reset();
    });
  }
}

void HostSession::unloadPlugins() {
  releaseControls();
  plugins_.clear();
}

bool HostSession::checkFolder(std::string* error) const {
  if (fs::exists(hostFolder_ + "kvValmo.ini")) {
    // Every record names the station, every pack run its site and line: a name that is not
    // UTF-8 would spoil each of them.
    for (const char* key : {"Station", "Site", "Line"}) {
      const std::string why = records::notUtf8(
          ini::readString("Records", key, "", hostFolder_ + "kvValmo.ini", kIniBuffer));
      if (why.empty()) continue;
      if (error) *error = hostFolder_ + "kvValmo.ini: [Records] " + key + " is " + why;
      return false;
    }
    return true;
  }
  if (error)
    *error = fs::isDirectory(hostFolder_) ? hostFolder_ + "kvValmo.ini is missing"
                                          : hostFolder_ + " is not a folder";
  return false;
}

std::string HostSession::targetFor(const std::string& deviceKey) const {
  return ini::readString("Targets", deviceKey, "", hostFolder_ + "kvValmo.ini", kIniBuffer);
}

std::string HostSession::targetIniPath() const {
  return targetRel_.empty() ? std::string() : hostFolder_ + targetRel_;
}

bool HostSession::openDevice(const DeviceChoice& choice, std::string* error) {
  if (choice.kind == DeviceChoice::Kind::I2c) {
    // A real gauge: its manufacturer-access register is found with the device, so the
    // control register serves for the identification.
    auto dev = I2cDevDevice::open(choice.i2cPath, clock_, choice.i2cSys ? choice.i2cSys() : nullptr,
                                  error);
    if (!dev) return false;
    sim_ = nullptr;
    mac_ = 0;
    backend_ = choice.i2cPath;
    setDevice(std::move(dev));
    return true;
  }
  const std::string hostIni = hostFolder_ + "kvValmo.ini";
  uint16_t type = 0, fw = 0;
  if (choice.sim.deviceType && choice.sim.firmware) {
    type = *choice.sim.deviceType;
    fw = *choice.sim.firmware;
  } else {
    auto keys = ini::readKeys("Targets", hostIni);
    auto first = keys.empty() ? std::nullopt : parseDeviceKey(keys.front());
    if (!first) {
      if (error) *error = hostIni + ": no device in [Targets] to simulate";
      return false;
    }
    type = choice.sim.deviceType.value_or(first->first);
    fw = choice.sim.firmware.value_or(first->second);
  }
  Identity id = identityOf(type, fw);
  std::string target = targetFor(id.deviceKey);
  if (target.empty()) {
    if (error) *error = hostIni + ": no target for device " + id.deviceKey + " in [Targets]";
    return false;
  }
  std::string targetIni = hostFolder_ + target;
  // A description chosen for the simulator is named as the user gave it.
  std::string encr = choice.sim.description.empty()
                         ? ini::readString("DataFlash", "Defaults", "", targetIni, kIniBuffer)
                         : choice.sim.description;
  const std::string descriptionPath =
      choice.sim.description.empty() ? hostFolder_ + encr : choice.sim.description;
  auto description = xcfg::loadFile(descriptionPath);
  if (encr.empty() || !description.ok) {
    if (error) *error = encr.empty() ? targetIni + ": no [DataFlash] Defaults" : description.error;
    return false;
  }
  sim::SimConfig config;
  config.style =
      choice.sim.style.value_or(ini::readInt("SoftwareCalibration", "CalStyle", 0, targetIni));
  config.deviceType = type;
  config.firmware = fw;
  config.macRegister = static_cast<uint8_t>(ini::readInt("AutoDetect", "MA", 0, targetIni));
  config.sealed = choice.sim.sealed;
  config.flashWriteMs = choice.sim.flashWriteMs.value_or(config.flashWriteMs);
  std::string why;
  auto gauge = sim::SimGauge::create(clock_, description.model, config, &why);
  if (!gauge) {
    if (error) *error = descriptionPath + ": " + why;
    return false;
  }
  sim_ = gauge.get();
  mac_ = config.macRegister;
  backend_ = "simulator";
  setDevice(std::move(gauge));
  // The host knows what it simulates, even before (or without) the gauge answering.
  identity_ = id;
  targetRel_ = target;
  return true;
}

void HostSession::useAbsentDevice() {
  sim_ = nullptr;
  backend_ = "none";
  setDevice(std::make_unique<host::AbsentDevice>(clock_));
}

// The manufacturer-access registers the installed targets name, each once, the control
// register when none does: where a gauge of this installation answers its device query.
std::vector<uint8_t> HostSession::accessRegisters() const {
  std::vector<uint8_t> regs;
  const std::string hostIni = hostFolder_ + "kvValmo.ini";
  for (const auto& key : ini::readKeys("Targets", hostIni)) {
    std::string target = hostFolder_ + ini::readString("Targets", key, "", hostIni, kIniBuffer);
    auto reg = static_cast<uint8_t>(ini::readInt("AutoDetect", "MA", 0, target));
    if (std::find(regs.begin(), regs.end(), reg) == regs.end()) regs.push_back(reg);
  }
  if (regs.empty()) regs.push_back(0);
  return regs;
}

const char* const HostSession::kInRomMode =
    "the gauge is in ROM mode: it answers only at its ROM-mode address 0x16, as after an image "
    "write that was cut short. The chemistry plug-in offers to leave ROM mode and to restore "
    "the newest backup of the device";

bool HostSession::identify(std::string* error) {
  inRomMode_ = false;
  if (!device_) {
    if (error) *error = "no device";
    return false;
  }
  auto query = [&](uint8_t reg, uint16_t sub, uint16_t& out) {
    std::array<uint8_t, 2> word{static_cast<uint8_t>(sub & 0xFF), static_cast<uint8_t>(sub >> 8)};
    std::array<uint8_t, 2> answer{};
    int16_t count = 2;
    int32_t st = device_->I2CWriteBlock(reg, 2, word, 0xAA);
    if (st == 0) st = device_->I2CReadBlock_(reg, host::byRef(count), answer, 0xAA);
    if (st == 0 && count != 2) st = host::status::kNoAcknowledge;
    out = static_cast<uint16_t>(answer[0] | answer[1] << 8);
    return st;
  };
  // The simulator knows its register; a real gauge is asked on each candidate in turn.
  std::vector<uint8_t> regs = sim_ ? std::vector<uint8_t>{mac_} : accessRegisters();
  int32_t st = 0;
  for (uint8_t reg : regs) {
    uint16_t type = 0, fw = 0;
    st = query(reg, 0x0001, type);
    if (st == 0) st = query(reg, 0x0002, fw);
    if (st != 0) continue;
    identity_ = identityOf(type, fw);
    mac_ = reg;
    targetRel_ = targetFor(identity_.deviceKey);
    if (!targetRel_.empty()) return true;
  }
  // A gauge silent at its normal address may be in ROM mode, where an image write cut short
  // leaves it: it is named, so that nobody takes it for a missing one.
  inRomMode_ = st != 0 && answersInRomMode();
  if (error)
    *error = inRomMode_ ? kInRomMode
             : st != 0  ? "the gauge does not answer (status " + std::to_string(st) + ")"
                        : "no target for device " + identity_.deviceKey + " in kvValmo.ini";
  return false;
}

bool HostSession::answersInRomMode() const {
  std::array<uint8_t, 2> answer{};
  int16_t count = 2;
  return device_->I2CReadBlock_(0x00, host::byRef(count), answer, kRomModeAddress) == 0 &&
         count == 2;
}

HostSession::Plugin& HostSession::loadPlugin(const std::string& kind) {
  auto p = std::make_unique<Plugin>();
  p->kind = kind;
  const PluginKind* known = nullptr;
  for (const auto& k : pluginKinds())
    if (k.name == kind) known = &k;
  if (!known) {
    p->failure = "unknown plug-in kind \"" + kind + "\"";
    plugins_.push_back(std::move(p));
    return *plugins_.back();
  }
  fs::runInOwnFolder(p->folder, [&] {
    p->library = host::PluginLibrary::open(pluginFolder() + "/" + known->library);
    if (!p->library->ok()) return;
    p->container =
        std::make_unique<SessionContainer>(device_.get(), clock_, dialogs_, windows_, mainWindow_);
    p->control = p->library->create(*p->container);
  });
  if (!p->control) {
    p->container.reset();
    p->failure = p->library->reason();
    plugins_.push_back(std::move(p));
    return *plugins_.back();
  }
  auto& c = *p->control;
  c.surface().setHandlerScope(
      [&own = p->folder](const std::function<void()>& call) { fs::runInOwnFolder(own, call); });
  windows_.setRect(c.surface().hwnd(), {0, 0, c.surface().width() / 15, c.surface().height() / 15});
  const host::Value info(identity_.deviceString);
  if (kind == "cal") {
    c.setProperty("TargetIniFile", host::Value(targetIniPath()));
    c.setProperty("TargetAddress", host::Value(int16_t{170}));
    c.setProperty("OrvelMAC", host::Value(static_cast<int16_t>(mac_)));
  }
  c.setProperty("TargetInfo", info);
  plugins_.push_back(std::move(p));
  return *plugins_.back();
}

void HostSession::showAll() {
  for (auto& p : plugins_)
    if (p->control) p->control->show();
}

void HostSession::terminateAll() {
  for (auto& p : plugins_)
    if (p->control) p->control->terminate();
}

}  // namespace kv::app
