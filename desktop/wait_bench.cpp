// How much of a core the host uses while the plug-ins wait in the window (offscreen): each
// plug-in's own wait routines run for a few real seconds while the calibration's scan timer
// ticks, and the process's CPU time over that span is printed. Waiting is meant to cost at
// most 2 % of a core. With --chemistry-update, a whole chemistry update on the simulated
// gauge runs in real time as well (about a minute and a half).
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "calibration/df_access.h"
#include "chemistry/core/communication.h"
#include "chemistry/core/programming.h"
#include "desktop/event_loop.h"
#include "desktop/main_window.h"
#include "host/absent_device.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace {

using namespace kv;

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

bool measure(const char* what, const std::function<void()>& wait) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpuSeconds();
  wait();
  const double cpu = cpuSeconds() - c0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double share = 100.0 * cpu / wall;
  std::printf("%-46s %6.2f s real %7.3f s CPU %6.2f %% of a core%s\n", what, wall, cpu, share,
              share > 2.0 ? "  (over 2 %)" : "");
  return share <= 2.0;
}

// The tables, the Chem ID and the verify, as the update button runs them.
void chemistryUpdate(RealClock& clock) {
  const std::string data = KV_SAMPLE_SOURCE;
  auto description = xcfg::loadFile(data + "/kv550_1_10.encr");
  if (!description.ok) {
    std::printf("cannot load the description: %s\n", description.error.c_str());
    return;
  }
  sim::SimConfig config;
  config.style = 6;
  auto gauge = sim::SimGauge::create(clock, description.model, config);
  ui::ScriptedDialogs dialogs;
  host::CfgReader reader(KV_READER_LIBRARY);
  chem::ChemModule m;
  m.gHost = gauge.get();
  m.clock = &clock;
  m.dialogs = &dialogs;
  m.reader = &reader;
  m.hostFolder = data + "/";
  m.gDeviceKey = "550_1_10";
  const std::string file = data + "/Plugins/Chemistry/1210.chem";
  int32_t st = chem::WriteChemistry(m, file, "");
  if (st == 0) st = chem::WriteChemID(m, file);
  if (st == 0) st = chem::VerifyChemChecksum(m, file);
  if (st != 0) std::printf("the update failed with status %d\n", st);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  RealClock clock;
  auto pump = app::qt::installEventPump(clock);
  app::qt::MainWindow window;
  window.resize(800, 600);
  window.show();
  ClockTimer scan(clock, [] {});
  scan.setInterval(2000);
  scan.setEnabled(true);
  host::AbsentDevice device(clock);  // only its Delay is used, as the back-ends make it
  chem::ChemModule chem;
  chem.gHost = &device;
  chem.clock = &clock;
  cal::CalModule cal;
  cal.clock = &clock;

  constexpr int kSeconds = 3;
  bool ok = true;
  ok &= measure("chemistry Pause(0.1 s), again and again", [&] {
    for (int i = 0; i < kSeconds * 5; ++i) chem::Pause(chem, 0.1f);
  });
  ok &= measure("chemistry WaitSeconds(1 s)", [&] {
    for (int i = 0; i < kSeconds; ++i) chem::WaitSeconds(chem, 1.0f);
  });
  ok &= measure("calibration WaitSeconds(1 s)", [&] {
    for (int i = 0; i < kSeconds; ++i) cal::WaitSeconds(cal, 1.0f);
  });
  ok &= measure("calibration Pause(1000 ms), a blocking sleep", [&] {
    for (int i = 0; i < kSeconds; ++i) cal::Pause(cal, 1000);
  });
  ok &= measure("the window idle in Qt's own loop", [&] {
    QEventLoop loop;
    QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
  });
  if (argc > 1 && std::string(argv[1]) == "--chemistry-update")
    ok &= measure("a whole chemistry update on the simulator", [&] { chemistryUpdate(clock); });
  return ok ? 0 : 1;
}
