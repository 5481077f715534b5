#include "desktop/reconnect.h"

#include "station/i2c_device.h"

namespace kv::app::qt {
namespace {

// Whether the node opens as an adapter, found before the plug-ins are ended for it.
bool nodeOpens(const DeviceChoice& choice, std::string& error) {
  RealClock clock;
  return I2cDevDevice::open(choice.i2cPath, clock, choice.i2cSys ? choice.i2cSys() : nullptr,
                            &error) != nullptr;
}

void startPlugins(HostSession& session, MainWindow& window) {
  for (const auto& kind : pluginKinds()) session.loadPlugin(kind.name);
  addPluginTabs(session, window);
  session.showAll();
}

}  // namespace

void addPluginTabs(HostSession& session, MainWindow& window) {
  for (auto& p : session.plugins()) {
    if (p->control) {
      host::Value caption;
      p->control->getProperty("Caption", caption);
      std::string title = host::toText(caption);
      window.addControlTab(title.empty() ? p->kind : title, p->control->surface());
    } else {
      window.addMessageTab(p->kind, p->failure);
    }
  }
}

std::string backendName(const DeviceChoice& device, bool opened) {
  std::string name =
      device.kind == DeviceChoice::Kind::Sim ? "simulator" : "i2c-dev " + device.i2cPath;
  return opened ? name : name + " (not opened)";
}

bool reconnect(HostSession& session, MainWindow& window, const DeviceChoice& choice,
               std::string& warning) {
  warning.clear();
  std::string error;
  if (choice.kind == DeviceChoice::Kind::I2c && !nodeOpens(choice, error)) {
    warning = error;
    return false;
  }
  // The plug-ins hold the device they were shown with: they go before it does.
  window.clearPluginTabs();
  session.terminateAll();
  session.unloadPlugins();
  if (!session.openDevice(choice, &error)) {
    startPlugins(session, window);  // on the device the session kept
    warning = error;
    return false;
  }
  const bool identified = session.identify(&error);
  if (!identified) warning = error;
  const std::string gauge = identified ? session.identity().deviceString : std::string();
  window.setBackend(backendText(backendName(choice, true), gauge));
  AboutInfo about = window.about();
  about.backend = backendName(choice, true);
  about.gauge = identified
                    ? gaugeText(session.identity().deviceString, session.identity().deviceKey)
                    : gaugeText("", "");
  window.setAbout(about);
  startPlugins(session, window);
  return true;
}

}  // namespace kv::app::qt
