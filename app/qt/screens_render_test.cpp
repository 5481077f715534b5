// Both plug-ins as the host loads them from an installation, rendered offscreen: what a user
// sees in the window, pixel by pixel where it matters.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/renderer.h"
#include "app/session/host_session.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "platform/ui/controls.h"

namespace kv::app::qt {
namespace {

namespace stdfs = std::filesystem;

// A copy of the sample installation with the built libraries linked into its plug-in folder,
// so that a case may change its settings.
class InstalledScreens : public ::testing::Test {
 protected:
  InstalledScreens() {
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
    stdfs::create_directories(dir.file("Plugins/Projects"));
    // create_symlink throws if the name is taken, so the sample's Plugins folder must not hold a
    // file named like one of the libraries.
    for (const char* library : {KV_CAL_LIBRARY, KV_CHEM_LIBRARY, KV_READER_LIBRARY})
      stdfs::create_symlink(library,
                            stdfs::path(dir.file("Plugins")) / stdfs::path(library).filename());
  }
  // The renderers go first because they were built on both the plug-ins' surfaces and the host
  // windows. The session is null if a test never got as far as open.
  void TearDown() override {
    renderers.clear();
    hosts.clear();
    if (session) session->terminateAll();
  }

  // Changes the copy, not the sample. Call it before open, so that the plug-in is loaded with the
  // value in place.
  void setting(const std::string& file, const char* section, const char* key,
               const std::string& value) {
    ASSERT_TRUE(ini::writeString(section, key, value, dir.file(file)));
  }

  // Loads the plug-ins as the host does, shows them and renders each in a window of its own.
  void open(const std::vector<std::string>& kinds) {
    // The steps build on each other: folder, device, gauge, plug-ins, and only then the windows. A
    // failed ASSERT leaves open itself, not the test that called it.
    session = std::make_unique<HostSession>(dir.path(), clock, dialogs);
    std::string error;
    ASSERT_TRUE(session->checkFolder(&error)) << error;
    ASSERT_TRUE(session->openDevice({}, &error)) << error;
    ASSERT_TRUE(session->identify(&error)) << error;
    for (const std::string& kind : kinds) {
      auto& p = session->loadPlugin(kind);
      ASSERT_TRUE(p.control) << kind << ": " << p.failure;
      p.control->surface().setErrorReporter([this](const std::string& e) { errors.push_back(e); });
    }
    session->showAll();
    for (auto& p : session->plugins()) {
      ui::UserControl& s = p->control->surface();
      auto& host = hosts.emplace_back(std::make_unique<QWidget>());
      // A surface measures 15 units to the pixel: one 9000 units wide gets a window of 600 pixels.
      host->resize(s.width() / 15, s.height() / 15);
      renderers.push_back(std::make_unique<Renderer>(s, host.get()));
      host->show();
    }
    settle();
  }
  void settle() {
    // Flushed before processEvents, so that events the flush gives rise to are handled in the same
    // call.
    for (auto& r : renderers) r->flush();
    QCoreApplication::processEvents();
  }

  ui::UserControl& surface(const std::string& kind) {
    for (auto& p : session->plugins())
      if (p->kind == kind) return p->control->surface();
    throw std::runtime_error("no plug-in " + kind);
  }
  // The index picks one of several controls that share a name, such as chkTemp 0; -1 stands for a
  // name used without an index.
  template <class T = ui::Control>
  T& control(const std::string& kind, const char* name, int index = -1) {
    return surface(kind).get<T>(name, index);
  }
  QWidget& widget(const ui::Control& c) {
    // A control is drawn by one plug-in's renderer, so the others answer null and the search goes
    // on.
    for (auto& r : renderers)
      if (QWidget* w = r->widgetFor(c)) return *w;
    throw std::runtime_error("no widget for " + c.path());
  }
  void click(const ui::Control& c) {
    QTest::mouseClick(&widget(c), Qt::LeftButton);
    settle();
  }

  // Members are destroyed in reverse order: renderers before their windows, windows before the
  // session, and the session before the dialogs, clock and folder it was built with.
  fs::TempDir dir;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<HostSession> session;
  std::vector<std::string> errors;
  std::vector<std::unique_ptr<QWidget>> hosts;
  std::vector<std::unique_ptr<Renderer>> renderers;
};

// Pixels of the check mark's green in what the widget draws.
int greenPixels(QWidget& w) {
  const QImage image = w.grab().toImage();
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Green must lead both other channels by more than 60. White and grey have no lead and do
      // not count; (0, 128, 0) does.
      if (c.green() > c.red() + 60 && c.green() > c.blue() + 60) ++n;
    }
  return n;
}

TEST_F(InstalledScreens, EachCalibrationStepShowsItsDoneMark) {
  open({"cal"});
  // The voltage and temperature typed below are the same 4000 and 25, so the calibration is given
  // values that agree with the simulated gauge.
  session->simulator()->setTruth({4000, 25, -2000});
  struct Step {
    const char* button;
    const char* mark;
  };
  const Step steps[] = {
      {"btnCalCCCounter", "ImageCCOffsetDone"},
      {"btnCalibrate", "imgCalDoneBox"},
      {"btnBoardOffset", "ImgBoardOffset"},
      {"btnPackCurrent", "ImgPackCurrent"},
  };
  control<ui::CheckBox>("cal", "chkVoltageCal").setValue(ui::CheckBox::kChecked);
  control<ui::CheckBox>("cal", "chkTemp", 0).setValue(ui::CheckBox::kChecked);
  control<ui::TextBox>("cal", "txtVoltage", 0).userType("4000");
  control<ui::TextBox>("cal", "txtActualTemp", 0).userType("25");
  for (const Step& s : steps) {
    auto& mark = control("cal", s.mark);
    // The parent is grabbed instead of the mark, so a mark that is hidden or covered by a sibling
    // does not count as seen.
    QWidget& frame = *widget(mark).parentWidget();
    // No green beforehand proves that the pixels found after the click come from this step and not
    // from an earlier mark in the same frame.
    EXPECT_EQ(greenPixels(frame), 0) << s.mark;
    click(control("cal", s.button));
    for (const auto& box : dialogs.takeShown()) ADD_FAILURE() << s.button << ": " << box.text;
    ASSERT_TRUE(mark.visible()) << s.mark;
    ASSERT_TRUE(widget(mark).isVisible()) << s.mark;
    EXPECT_GT(greenPixels(frame), 60) << s.mark << " shows no tick";
  }
  // The message after << is evaluated only on failure, when `errors` has a first element.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// What the user sees of a control: shown on screen, or shown once its panel is.
bool visibleIn(QWidget& w, QWidget& panel) { return w.isVisibleTo(&panel); }

TEST_F(InstalledScreens, TheTaskListShowsTheEnabledTasksAndTheCurrentOneInBold) {
  struct Case {
    const char* advanced;
    std::vector<int> tabs;  // the tabs and the entries of their lists that show
  };
  const Case cases[] = {{"0", {0}}, {"1", {0, 1, 2}}};
  // The list each entry belongs to: entries 0 and 1 are in list 0, entry 2 in list 1 and entry 3
  // in list 2. With AdvancedTasks=0 only tab 0 shows, so entries 2 and 3 must be hidden.
  const int groupOf[] = {0, 0, 1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("AdvancedTasks=") + c.advanced);
    setting("Plugins/kvCHEM.ini", "Misc Globals", "AdvancedTasks", c.advanced);
    open({"chem"});
    auto shows = [&](int tab) { return std::count(c.tabs.begin(), c.tabs.end(), tab) > 0; };
    for (int g = 0; g < 3; ++g)
      EXPECT_EQ(widget(control("chem", "txtTaskGroup", g)).isVisible(), shows(g)) << "tab " << g;
    for (int t = 0; t < 4; ++t) {
      auto& list = control("chem", "picTaskGroup", groupOf[t]);
      auto& entry = widget(control("chem", "lblTaskList", t));
      // Asked relative to the list, because isVisible would also be false for an enabled entry
      // whose list is not open at the moment.
      EXPECT_EQ(visibleIn(entry, widget(list)), shows(groupOf[t])) << "entry " << t;
    }
    // A label shows and hides with the control it names.
    auto& panel = widget(control("chem", "picTask", 1));
    EXPECT_EQ(visibleIn(widget(control("chem", "chkCustomChem")), panel), shows(1));
    EXPECT_EQ(visibleIn(widget(control("chem", "lblCustomChem")), panel), shows(1));

    // Collects every bold entry, so the comparisons below also fail if the previous task stays
    // bold beside the current one.
    auto bold = [&]() {
      std::vector<int> shown;
      for (int t = 0; t < 4; ++t)
        if (widget(control("chem", "lblTaskList", t)).font().bold()) shown.push_back(t);
      return shown;
    };
    EXPECT_EQ(bold(), std::vector<int>{0});
    click(control("chem", "cmdChemistry", 1));  // step 1A answered: on to 1B
    EXPECT_TRUE(widget(control("chem", "lblTaskList", 1)).isVisible());
    EXPECT_EQ(bold(), std::vector<int>{1});
    click(control("chem", "lblTaskList", 0));
    EXPECT_EQ(bold(), std::vector<int>{0});
    if (shows(2)) {
      click(control("chem", "txtTaskGroup", 2));
      EXPECT_TRUE(widget(control("chem", "lblTaskList", 3)).isVisible());
      EXPECT_EQ(bold(), std::vector<int>{3});
    }
    // Same order as in TearDown, needed here because open appends to both vectors. The reset ends
    // the old session before the next round builds its own; assigning over it would construct the
    // new one first.
    renderers.clear();
    hosts.clear();
    session->terminateAll();
    session.reset();
  }
}

}  // namespace
}  // namespace kv::app::qt

int main(int argc, char** argv) {
  // Must be set before QApplication is constructed, since that is when Qt chooses its platform
  // plug-in. A value already in the environment wins, so the windows can be watched on a real
  // screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
