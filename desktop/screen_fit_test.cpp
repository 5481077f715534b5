// The window with both plug-ins on the screen its process was started on (the offscreen
// platform's screen, set by the environment: KV_SCREEN names the pixels it must have): the
// window, its frame and its status bar lie on the screen, and every control of every page a
// user can open is reached by scrolling the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/main_window.h"
#include "desktop/renderer.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "platform/ui/controls.h"
#include "station/host_session.h"

namespace kv::app::qt {
namespace {

namespace stdfs = std::filesystem;

// The screen the test was registered for, "1366x768", in device pixels.
QSize screenAsked() {
  const QByteArray asked = qgetenv("KV_SCREEN");
  const QList<QByteArray> wh = asked.split('x');
  if (wh.size() != 2) return {};
  return {wh[0].toInt(), wh[1].toInt()};
}

QString text(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The controls a user reads or works; the frames and picture boxes around them are reached
// with them.
bool isLeaf(const ui::Control& c) {
  switch (c.kind()) {
    case ui::Kind::UserControl:
    case ui::Kind::Form:
    case ui::Kind::Frame:
    case ui::Kind::PictureBox:
    case ui::Kind::Timer:
      return false;
    default:
      return true;
  }
}

void leaves(const ui::Control& c, std::vector<const ui::Control*>& out) {
  if (isLeaf(c)) out.push_back(&c);
  for (const auto& child : c.children()) leaves(*child, out);
}

// The host's window as kvvalmo opens it: both plug-ins of a copy of the sample installation
// (its advanced tasks on, so that every panel can be opened) in tabs under the station's
// fields, sized for the screen, then shown.
class WindowOnTheScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(screenAsked().isEmpty())
        << "KV_SCREEN does not name the screen (WIDTHxHEIGHT): run the test as CTest registers "
           "it, once per screen";
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
    stdfs::create_directories(dir.file("Plugins/Projects"));
    for (const char* library : {KV_CAL_LIBRARY, KV_CHEM_LIBRARY, KV_READER_LIBRARY})
      stdfs::create_symlink(library,
                            stdfs::path(dir.file("Plugins")) / stdfs::path(library).filename());
    ASSERT_TRUE(
        ini::writeString("Misc Globals", "AdvancedTasks", "1", dir.file("Plugins/kvCHEM.ini")));
    session = std::make_unique<HostSession>(dir.path(), clock, dialogs);
    std::string error;
    ASSERT_TRUE(session->checkFolder(&error)) << error;
    ASSERT_TRUE(session->openDevice({}, &error)) << error;
    ASSERT_TRUE(session->identify(&error)) << error;
    window = std::make_unique<MainWindow>();
    for (const char* kind : {"cal", "chem"}) {
      auto& p = session->loadPlugin(kind);
      ASSERT_TRUE(p.control) << kind << ": " << p.failure;
      renderers.push_back(&window->addControlTab(kind, p.control->surface()));
    }
    window->attachStation(
        session->records(),
        [folder = session->hostFolder()](std::string& e) { return openStationStore(folder, e); },
        dialogs);
    window->rememberGeometry();
    window->show();
    session->showAll();
    settle();
  }
  void TearDown() override {
    if (window) window->stationStore()->waitForDone();
    window.reset();
    if (session) session->terminateAll();
  }
  void settle() {
    for (Renderer* r : renderers) r->flush();
    QCoreApplication::processEvents();
  }
  ui::UserControl& surface(const std::string& kind) {
    for (auto& p : session->plugins())
      if (p->kind == kind) return p->control->surface();
    throw std::runtime_error("no plug-in " + kind);
  }
  QWidget* widgetFor(const ui::Control& c) const {
    for (Renderer* r : renderers)
      if (QWidget* w = r->widgetFor(c)) return w;
    return nullptr;
  }
  QRect onScreen(const QWidget& w) const { return {w.mapToGlobal(QPoint(0, 0)), w.size()}; }

  // Each control shown on the plug-in's page, scrolled into view, lies wholly in the page's
  // visible part, and that part on the screen.
  void expectEveryControlReached(const std::string& kind, const std::string& state) {
    ui::UserControl& s = surface(kind);
    QScrollArea* scroll = window->pageScroll(s);
    ASSERT_NE(scroll, nullptr) << kind;
    window->tabs().setCurrentWidget(scroll);
    settle();
    const QRect screen = window->screen()->availableGeometry();
    const QRect view = onScreen(*scroll->viewport());
    EXPECT_TRUE(screen.contains(view))
        << kind << ", " << state << ": the page's view " << text(view).toStdString()
        << " is not on the screen " << text(screen).toStdString();
    std::vector<const ui::Control*> controls;
    leaves(s, controls);
    int seen = 0;
    for (const ui::Control* c : controls) {
      QWidget* w = widgetFor(*c);
      if (!w || !w->isVisibleTo(window.get()) || w->size().isEmpty()) continue;
      ++seen;
      const QRect inPage(w->mapTo(scroll->widget(), QPoint(0, 0)), w->size());
      if (inPage.width() <= view.width() && inPage.height() <= view.height()) {
        expectScrolledInto(*scroll, inPage, *w, kind + ", " + state + ": " + c->path());
      } else {  // larger than the view (the backdrop): each of its corners in turn
        expectScrolledInto(*scroll, QRect(inPage.topLeft(), QSize(1, 1)), *w,
                           kind + ", " + state + ": " + c->path() + "'s top left");
        expectScrolledInto(*scroll, QRect(inPage.bottomRight(), QSize(1, 1)), *w,
                           kind + ", " + state + ": " + c->path() + "'s bottom right");
      }
    }
    EXPECT_GT(seen, 0) << kind << ", " << state << ": no control shown";
  }

  // The least scrolling that shows first..last of the page in a view `room` long; the bar
  // stops at its end when the page does not reach so far.
  static void scrollTo(QScrollBar& bar, int first, int last, int room) {
    bar.setValue(std::clamp(bar.value(), last - room + 1, std::max(first, last - room + 1)));
  }

  // The page scrolled as a user scrolls it to see `part` (in the page's own coordinates) of the
  // widget `w`; the part then lies in the page's view.
  void expectScrolledInto(QScrollArea& scroll, const QRect& part, QWidget& w,
                          const std::string& what) {
    scrollTo(*scroll.horizontalScrollBar(), part.left(), part.right(), scroll.viewport()->width());
    scrollTo(*scroll.verticalScrollBar(), part.top(), part.bottom(), scroll.viewport()->height());
    settle();
    const QRect view = onScreen(*scroll.viewport());
    const QRect shown(w.mapToGlobal(part.topLeft() - w.mapTo(scroll.widget(), QPoint(0, 0))),
                      part.size());
    EXPECT_TRUE(view.contains(shown))
        << what << " at " << text(shown).toStdString()
        << " cannot be scrolled into the page's view " << text(view).toStdString();
  }

  fs::TempDir dir, config;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<HostSession> session;
  std::unique_ptr<MainWindow> window;
  std::vector<Renderer*> renderers;
};

TEST_F(WindowOnTheScreen, TheScreenIsTheOneAsked) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
  const QSize asked = screenAsked();
  // A logical size rounds: a pixel either way of the one asked.
  EXPECT_LE(std::abs(pixels.width() - asked.width()), 1) << pixels.width();
  EXPECT_LE(std::abs(pixels.height() - asked.height()), 1) << pixels.height();
}

TEST_F(WindowOnTheScreen, TheWindowItsFrameAndItsStatusBarLieOnTheScreen) {
  const QRect screen = window->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window->frameGeometry()))
      << "the window " << text(window->frameGeometry()).toStdString() << " on the screen "
      << text(screen).toStdString();
  const QRect least(window->pos(), window->minimumSizeHint().expandedTo(window->minimumSize()));
  EXPECT_LE(least.width(), screen.width()) << "the window cannot be made narrow enough";
  EXPECT_LE(least.height(), screen.height()) << "the window cannot be made low enough";
  QStatusBar* bar = window->statusBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_TRUE(screen.contains(onScreen(*bar)))
      << "the status bar " << text(onScreen(*bar)).toStdString() << " on the screen "
      << text(screen).toStdString();
}

// The pages as a user opens them: the calibration steps; the chemistry's tasks, step by step,
// the custom file's frame with them, and the image tabs.
TEST_F(WindowOnTheScreen, EveryControlOfEveryPageCanBeScrolledIntoView) {
  expectEveryControlReached("cal", "its steps");
  ui::UserControl& chem = surface("chem");
  const struct {
    const char* state;
    std::function<void()> open;
  } pages[] = {
      {"step 1A", [] {}},
      {"step 1B with the custom file",
       [&] {
         chem.get<ui::CommandButton>("cmdChemistry", 1).userClick();
         chem.get<ui::CheckBox>("chkCustomChem").userClick();
       }},
      {"the DFI tab", [&] { chem.get<ui::TextBox>("txtTaskGroup", 1).userClick(); }},
      {"the ROM tab", [&] { chem.get<ui::TextBox>("txtTaskGroup", 2).userClick(); }},
  };
  for (const auto& p : pages) {
    p.open();
    settle();
    expectEveryControlReached("chem", p.state);
  }
  for (const auto& box : dialogs.takeShown()) ADD_FAILURE() << "a box: " << box.text;
}

}  // namespace
}  // namespace kv::app::qt
