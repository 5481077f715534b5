// Both plug-ins as the host loads them from an installation, rendered offscreen: what a user
// sees in the window, pixel by pixel where it matters.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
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
    for (const char* library : {KV_CAL_LIBRARY, KV_CHEM_LIBRARY, KV_READER_LIBRARY})
      stdfs::create_symlink(library,
                            stdfs::path(dir.file("Plugins")) / stdfs::path(library).filename());
  }
  void TearDown() override {
    renderers.clear();
    hosts.clear();
    if (session) session->terminateAll();
  }

  void setting(const std::string& file, const char* section, const char* key,
               const std::string& value) {
    ASSERT_TRUE(ini::writeString(section, key, value, dir.file(file)));
  }

  // Loads the plug-ins as the host does, shows them and renders each in a window of its own.
  void open(const std::vector<std::string>& kinds) {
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
      host->resize(s.width() / 15, s.height() / 15);
      renderers.push_back(std::make_unique<Renderer>(s, host.get()));
      host->show();
    }
    settle();
  }
  void settle() {
    for (auto& r : renderers) r->flush();
    QCoreApplication::processEvents();
  }

  ui::UserControl& surface(const std::string& kind) {
    for (auto& p : session->plugins())
      if (p->kind == kind) return p->control->surface();
    throw std::runtime_error("no plug-in " + kind);
  }
  template <class T = ui::Control>
  T& control(const std::string& kind, const char* name, int index = -1) {
    return surface(kind).get<T>(name, index);
  }
  QWidget& widget(const ui::Control& c) {
    for (auto& r : renderers)
      if (QWidget* w = r->widgetFor(c)) return *w;
    throw std::runtime_error("no widget for " + c.path());
  }
  void click(const ui::Control& c) {
    QTest::mouseClick(&widget(c), Qt::LeftButton);
    settle();
  }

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
      if (c.green() > c.red() + 60 && c.green() > c.blue() + 60) ++n;
    }
  return n;
}

TEST_F(InstalledScreens, EachCalibrationStepShowsItsDoneMark) {
  open({"cal"});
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
    QWidget& frame = *widget(mark).parentWidget();
    EXPECT_EQ(greenPixels(frame), 0) << s.mark;
    click(control("cal", s.button));
    for (const auto& box : dialogs.takeShown()) ADD_FAILURE() << s.button << ": " << box.text;
    ASSERT_TRUE(mark.visible()) << s.mark;
    ASSERT_TRUE(widget(mark).isVisible()) << s.mark;
    EXPECT_GT(greenPixels(frame), 60) << s.mark << " shows no tick";
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace kv::app::qt

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
