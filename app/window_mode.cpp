/*
 * Shows the main window in one of two ways. With a screenshot path, a ScriptRunner plays the
 * script and its session is drawn once into a file; otherwise a HostSession on the real clock
 * drives an interactive window until it closes. runWindow settles the Qt platform and makes the
 * QApplication before either, as widgets and message boxes need it. Both paths check the options
 * before the device is opened, then load plug-ins, then put their tabs in the window. Status 2
 * stands for an option or environment that cannot be used, 1 for a run that failed.
 */
#include "app/window_mode.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/headless.h"
#include "automation/script_runner.h"
#include "desktop/bus_monitor.h"
#include "desktop/dialogs.h"
#include "desktop/event_loop.h"
#include "desktop/form_windows.h"
#include "desktop/main_window.h"
#include "desktop/reconnect.h"
#include "desktop/screenshot.h"
#include "platform/clock/wall_time.h"
#include "platform/fs/files.h"
#include "station/adapters.h"
#include "station/product.h"
#include "station/sim_control.h"

namespace kv::app {
namespace {

// A variable counts once it is set, even to nothing. QT_QPA_PLATFORM is enough alone, as it can
// name a platform that needs no display.
bool haveDisplay() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

using qt::addPluginTabs;
using qt::backendName;

// What Help > About kvvalmo tells.
qt::AboutInfo aboutOf(const DeviceChoice& device, bool opened, bool identified,
                      const HostSession& session) {
  // Without an identified gauge the texts are passed empty, so that no stale or partial identity
  // is shown.
  const Identity& id = session.identity();
  return {versionText(qVersion()), backendName(device, opened),
          identified ? qt::gaugeText(id.deviceString, id.deviceKey) : qt::gaugeText("", "")};
}

std::string backendOf(const DeviceChoice& device, bool opened, bool identified,
                      const HostSession& session) {
  return qt::backendText(backendName(device, opened),
                         identified ? session.identity().deviceString : std::string());
}

// The command line's sim words are its own, not a script line's: checked before anything runs.
bool simWordsFit(const Options& o) {
  std::string failure;
  if (checkSimWords(o.simCommands, failure)) return true;
  std::cerr << "kvvalmo: " << failure << "\n";
  return false;
}

// Needs the QApplication, as the reason goes to a message box as well as to standard error.
bool productFits(const std::string& nameOrPath, const std::string& hostFolder) {
  std::string error;
  const std::string path = findProduct(hostFolder, nameOrPath, error);
  // The product read here is dropped; this is a trial run, and the window opens the product again
  // later. An empty path skips the read and leaves findProduct's reason in error.
  if (!path.empty() && readProduct(path, error)) return true;
  std::cerr << "kvvalmo: " << error << "\n";
  QMessageBox::critical(nullptr, "kvValmo", QString::fromStdString(error));
  return false;
}

int screenshot(const Options& o, QApplication& app) {
  if (!simWordsFit(o)) return 2;
  VirtualClockOnRealDate clock;
  ScriptRunner runner(o.hostFolder, clock, std::cout);
  std::string failure;
  // Attached before the script or openSession can cause a transfer, so that the log has the first
  // ones too.
  if (!attachBusLog(o, runner, failure)) {
    std::cerr << "kvvalmo: " << failure << "\n";
    return 2;
  }
  // These have to be set before the script runs, because a script line can itself open the session
  // and would then use whatever is set at that moment.
  runner.setDeviceChoice(o.device);
  runner.setPowerOnSim(o.simCommands);
  if (o.pack) runner.setPack(*o.pack);
  if (o.operatorName) runner.setOperator(*o.operatorName);
  if (!o.script.empty()) {
    std::ifstream file(o.script);
    if (!file) {
      std::cerr << "kvvalmo: cannot read the script " << o.script << "\n";
      return 2;
    }
    // A failed script ends the run without a picture.
    if (runner.run(file) != 0) return 1;
  }
  std::string error;
  if (!runner.openSession(error)) {
    std::cerr << "kvvalmo: " << error << "\n";
    return 1;
  }
  // A script that loaded nothing shows the installation's plug-ins as the window would.
  if (runner.session()->plugins().empty()) {
    for (const auto& kind : pluginKinds()) runner.session()->loadPlugin(kind.name);
    runner.session()->showAll();
  }
  qt::MainWindow window;
  // openSession has succeeded by now, so the device counts as opened; a non-empty device string
  // stands for identified.
  window.setBackend(backendOf(o.device, true, !runner.session()->identity().deviceString.empty(),
                              *runner.session()));
  addPluginTabs(*runner.session(), window);
  window.show();
  // There is no exec() on this path, so pending show and layout events are handled here before the
  // window is captured.
  app.processEvents();
  if (!qt::saveScreenshot(window, o.screenshot)) {
    std::cerr << "kvvalmo: cannot write " << o.screenshot << "\n";
    return 1;
  }
  return 0;
}

// The handlers below hold references to the locals of this function. That holds because exec()
// returns inside it, and because the window, declared after the session, dialogs and clock, is
// destroyed before them.
int desktop(const Options& o, QApplication& app) {
  RealClock clock;
  qt::QtDialogs dialogs(nullptr);
  HostSession session(o.hostFolder, clock, dialogs);
  if (o.pack) session.records().setPack(*o.pack);
  if (o.operatorName) session.records().setOperator(*o.operatorName);
  std::string error;
  if (!session.checkFolder(&error)) {
    QMessageBox::critical(nullptr, "kvValmo", QString::fromStdString(error));
    return 1;
  }
  if (!simWordsFit(o)) return 2;
  // A product that cannot be run is said before the gauge is touched.
  if (!o.product.empty() && !productFits(o.product, session.hostFolder())) return 2;
  // Opened before the device, so the file gets the transfers from the first one on. A file that
  // cannot be opened ends the start.
  if (!o.busLog.empty()) {
    auto file = BusCsvFile::open(o.busLog, error);
    if (!file) {
      std::cerr << "kvvalmo: " << error << "\n";
      return 2;
    }
    session.busLog().setCsv(std::move(file));
  }
  // A failure here does not end the program: the window still comes up, with an absent device in
  // place of the gauge.
  const bool opened = session.openDevice(o.device, &error);
  // The sim words reach the simulated gauge before the host's first transfer: a gauge can be
  // mute from power-on.
  std::ostringstream ignored;
  if (opened && !applySimWords(o.simCommands, session, ignored, error)) {
    std::cerr << "kvvalmo: " << error << "\n";
    return 2;
  }
  bool identified = false;
  // Two cases lead to a warning and go on: no device, which is replaced by the absent one, and a
  // device that opened but could not be identified, which stays in use.
  if (!opened) {
    QMessageBox::warning(nullptr, "kvValmo", QString::fromStdString(error));
    session.useAbsentDevice();
  } else if (!(identified = session.identify(&error))) {
    QMessageBox::warning(nullptr, "kvValmo", QString::fromStdString(error));
  }
  auto pump = qt::installEventPump(clock);
  qt::MainWindow window;
  window.setBackend(backendOf(o.device, opened, identified, session));
  window.setAbout(aboutOf(o.device, opened, identified, session));
  window.setHostFolder(session.hostFolder());
  pump->setBusyHandler([&window](bool busy) { window.setBusy(busy); });
  pump->setIdleHandler([&window] { window.idle(); });
  // A plug-in call still on the stack, or one holding the bus between calls.
  window.setBusyQuery([&pump, &session] {
    return pump->insideCall() || (session.device() && session.device()->busHeldByOther(nullptr));
  });
  qt::FormWindows forms(session.windows(), &window);  // before the plug-ins make their forms
  for (const auto& kind : pluginKinds()) session.loadPlugin(kind.name);
  addPluginTabs(session, window);
  window.attachStation(
      session.records(),
      [folder = session.hostFolder()](std::string& e) { return openStationStore(folder, e); },
      dialogs);
  window.attachProcedures(session, o.references);
  // Comes after the station and procedures are attached. The product was already checked above, so
  // a failure now is a warning and the window stays.
  if (!o.product.empty() && !window.openProduct(o.product, error))
    QMessageBox::warning(nullptr, "kvValmo", QString::fromStdString(error));
  window.attachConnect(
      [&o, &session] {
        // The probing gets a clock of its own, because the session's clock has the event pump
        // installed on it.
        RealClock probing;
        return qt::connectEntries(o.device.sim,
                                  findAdapters(kI2cDevClass, {session.hostFolder(), {}}, probing));
      },
      [&session, &window](const DeviceChoice& choice, std::string& message) {
        return qt::reconnect(session, window, choice, message);
      });
  qt::addBusMonitorMenu(window, session.busLog(), dialogs);
  // Plug-ins are terminated from the close handler, while the session and their windows still
  // exist.
  window.setCloseHandler([&session] { session.terminateAll(); });
  window.setStopHandler([&session] {
    // There may be no device, and the button can be pressed at any time, hence the test on each
    // call.
    if (session.device()) session.device()->requestStop();
  });
  window.rememberGeometry();  // after the tabs have sized the window
  window.show();
  session.showAll();
  if (window.stationView()) window.stationView()->readyForScan();  // the scanner types there
  return app.exec();
}

}  // namespace

int runWindow(const Options& options, int argc, char** argv) {
  const bool shot = !options.screenshot.empty();
  // Must come before the QApplication, which picks its platform when it is constructed. A platform
  // the user has set is kept.
  if (shot && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!shot && !haveDisplay()) {
    std::cerr << "kvvalmo: no display. Run a script instead, for example:\n"
                 "  kvvalmo --headless --script examples/sim-tour.kvs\n";
    return 2;
  }
  QApplication app(argc, argv);
  // The desktop ties the window to kvvalmo.desktop (its icon and name) and to the AppStream entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("kvvalmo"));
  return shot ? screenshot(options, app) : desktop(options, app);
}

}  // namespace kv::app
