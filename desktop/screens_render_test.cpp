// Both plug-ins as the host loads them from an installation, rendered offscreen: what a user
// sees in the window, pixel by pixel where it matters.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/chart_view.h"
#include "desktop/grid_view.h"
#include "desktop/renderer.h"
#include "host/meter_source.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "platform/ui/controls.h"
#include "station/host_session.h"

namespace kv::app::qt {
namespace {

namespace stdfs = std::filesystem;

// A copy of the sample installation with the built libraries linked into its plug-in folder,
// so that a case may change its settings.
class InstalledScreens : public ::testing::Test {
 protected:
  // Runs afresh for each test case, so a setting changed by one case never reaches another. It
  // only prepares files: no session exists until open(), which leaves a case the time to call
  // setting() first.
  InstalledScreens() {
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
    stdfs::create_directories(dir.file("Plugins/Projects"));
    for (const char* library : {KV_CAL_LIBRARY, KV_CHEM_LIBRARY, KV_READER_LIBRARY})
      stdfs::create_symlink(library,
                            stdfs::path(dir.file("Plugins")) / stdfs::path(library).filename());
  }
  // The order matters: a Renderer has to go before its root control, and the controls belong to
  // the session's plug-ins. The session is null when a case never opened one or has already reset
  // it, as the looping cases do.
  void TearDown() override {
    renderers.clear();
    hosts.clear();
    if (session) session->terminateAll();
  }

  // Call it before open(), so that the new session finds the value on disk. A failed write ends
  // only this helper, not the calling case, because ASSERT_TRUE returns from the function it
  // stands in.
  void setting(const std::string& file, const char* section, const char* key,
               const std::string& value) {
    ASSERT_TRUE(ini::writeString(section, key, value, dir.file(file)));
  }

  // Loads the plug-ins as the host does, shows them and renders each in a window of its own.
  void open(const std::vector<std::string>& kinds) {
    // The steps build on one another: folder, device, identification, then the plug-ins. The first
    // that fails returns from open() with its text, leaving no renderer behind for the steps after
    // it.
    session = std::make_unique<HostSession>(dir.path(), clock, dialogs);
    std::string error;
    ASSERT_TRUE(session->checkFolder(&error)) << error;
    ASSERT_TRUE(session->openDevice({}, &error)) << error;
    ASSERT_TRUE(session->identify(&error)) << error;
    for (const std::string& kind : kinds) {
      auto& p = session->loadPlugin(kind);
      ASSERT_TRUE(p.control) << kind << ": " << p.failure;
      // Failures in calls made from Qt slots do not come out as exceptions; they are passed to
      // this reporter. Cases therefore look at `errors` at their end. It is set before showAll()
      // so that a failure while showing is collected too.
      p.control->surface().setErrorReporter([this](const std::string& e) { errors.push_back(e); });
    }
    // Ownership goes to the session, so a case that opens several sessions has to set `meters`
    // again before each open() that needs it.
    if (meters) session->setMeters(std::move(meters));
    session->showAll();
    for (auto& p : session->plugins()) {
      ui::UserControl& s = p->control->surface();
      auto& host = hosts.emplace_back(std::make_unique<QWidget>());
      // Model sizes are in twips, 15 to a pixel: a surface 9000 wide gets a host of 600 pixels.
      // The division drops any remainder.
      host->resize(s.width() / 15, s.height() / 15);
      // The host owns the widgets built here, while the Renderer only mirrors into them. Both
      // vectors grow in plug-in order, so hosts.front() shows the first kind asked for.
      renderers.push_back(std::make_unique<Renderer>(s, host.get()));
      host->show();
    }
    settle();
  }
  // The flush comes first because grids, names and tab order are otherwise brought up to date on a
  // later turn of the event loop. processEvents() then delivers what the flush and the model's
  // changes posted. Without both, a check could read the state from before the action.
  void settle() {
    for (auto& r : renderers) r->flush();
    QCoreApplication::processEvents();
  }

  ui::UserControl& surface(const std::string& kind) {
    for (auto& p : session->plugins())
      if (p->kind == kind) return p->control->surface();
    throw std::runtime_error("no plug-in " + kind);
  }
  // The default index -1 goes with names used without one, such as btnCalCCCounter; members of a
  // numbered set, such as txtVoltage, are asked for with 0 and up.
  template <class T = ui::Control>
  T& control(const std::string& kind, const char* name, int index = -1) {
    return surface(kind).get<T>(name, index);
  }
  // Each surface has its own Renderer, so they are asked in turn. A control without a widget, such
  // as a timer, ends the case by the exception instead of handing back null.
  QWidget& widget(const ui::Control& c) {
    for (auto& r : renderers)
      if (QWidget* w = r->widgetFor(c)) return *w;
    throw std::runtime_error("no widget for " + c.path());
  }
  // Sends a real press and release to the middle of the widget, so the click takes the path
  // through Qt and the Renderer that a user's would, unlike the model's own userClick().
  void click(const ui::Control& c) {
    QTest::mouseClick(&widget(c), Qt::LeftButton);
    settle();
  }

  // Members are destroyed in reverse order, so the declaration order is part of the design: the
  // session goes before the clock and dialogs it was built with, and the folder goes last. Keep
  // renderers after hosts, and both after session.
  fs::TempDir dir;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<HostSession> session;
  std::vector<std::string> errors;
  std::unique_ptr<host::MeterSource> meters;  // the next session's instruments, when set
  std::vector<std::unique_ptr<QWidget>> hosts;
  std::vector<std::unique_ptr<Renderer>> renderers;
};

// A meter for every quantity, with a long name, that always reads.
class EveryMeter : public host::MeterSource {
 public:
  bool hasMeter(host::Quantity) const override { return true; }
  // Succeeds for whatever quantity is asked: 16012.3 for voltage, -1999.6 for current and 25.37
  // for anything else. The long vendor and device texts give the caption check something wide to
  // fit.
  host::MeterResult read(host::Quantity q) override {
    return {.ok = true,
            .reading = {.quantity = q,
                        .value = q == host::Quantity::Voltage   ? 16012.3
                                 : q == host::Quantity::Current ? -1999.6
                                                                : 25.37,
                        .instrument = {.vendor = "Example Instruments Corporation",
                                       .model = "DM-3465A",
                                       .serial = "SIM00012345",
                                       .firmware = "1.02-2.05-01.0",
                                       .device = "scpi-dmm:conn=tcp-raw/127.0.0.1/5025"},
                        .readAt = "2027-01-01T09:15:02.125Z",
                        .readings = 3},
            .error = {}};
  }
  const host::MeterResult* last(host::Quantity) const override { return nullptr; }
};

// Pixels of the check mark's green in what the widget draws.
int greenPixels(QWidget& w) {
  // grab() paints the widget together with its visible children into an image, so it works without
  // a real display.
  const QImage image = w.grab().toImage();
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Green has to lead both other channels by more than 60: (40, 160, 40) counts, while grey
      // (200, 200, 200) and a pale edge pixel (200, 240, 200), which leads by 40, do not.
      if (c.green() > c.red() + 60 && c.green() > c.blue() + 60) ++n;
    }
  return n;
}

TEST_F(InstalledScreens, EachCalibrationStepShowsItsDoneMark) {
  open({"cal"});
  // The simulated pack gets the same voltage and temperature, 4000 and 25, that are typed into the
  // text boxes below. Only the current changes from step to step.
  session->simulator()->setTruth({4000, 25, -2000});
  struct Step {
    const char* button;
    const char* mark;
    double currentMa;  // the offsets are measured with no load
  };
  const Step steps[] = {
      {"btnCalCCCounter", "ImageCCOffsetDone", 0},
      {"btnCalibrate", "imgCalDoneBox", -2000},
      {"btnBoardOffset", "ImgBoardOffset", 0},
      {"btnPackCurrent", "ImgPackCurrent", -2000},
  };
  control<ui::CheckBox>("cal", "chkVoltageCal").setValue(ui::CheckBox::kChecked);
  control<ui::CheckBox>("cal", "chkTemp", 0).setValue(ui::CheckBox::kChecked);
  control<ui::TextBox>("cal", "txtVoltage", 0).userType("4000");
  control<ui::TextBox>("cal", "txtActualTemp", 0).userType("25");
  for (const Step& s : steps) {
    auto& mark = control("cal", s.mark);
    // The parent is measured, not the mark: grab() would paint a hidden widget as well, so only a
    // picture of the parent tells whether the tick can be seen.
    QWidget& frame = *widget(mark).parentWidget();
    // Checked before the click, so that green found afterwards can only have come from this step.
    EXPECT_EQ(greenPixels(frame), 0) << s.mark;
    // The current must be in place before the click, since the click runs the measurement: 0 for
    // the two offset steps, -2000 for the other two.
    session->simulator()->setTruth({4000, 25, s.currentMa});
    click(control("cal", s.button));
    for (const auto& box : dialogs.takeShown()) ADD_FAILURE() << s.button << ": " << box.text;
    // The model's flag and the widget's state are checked apart, so a failure tells whether the
    // step did not finish or its result was not passed on to the screen.
    ASSERT_TRUE(mark.visible()) << s.mark;
    ASSERT_TRUE(widget(mark).isVisible()) << s.mark;
    EXPECT_GT(greenPixels(frame), 60) << s.mark << " shows no tick";
  }
  // The macro evaluates the streamed text only on failure, so front() is never called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// ---- Texts that do not fit ----

constexpr int kAnyHeight = 100000;

// Where a text of that font and flags needs more room than `room` gives it.
bool overflows(const QFont& font, const QRect& room, int flags, const QString& text) {
  // The text is laid out with more height than it can use, and without word wrap with as much
  // width, so the result is its natural size. Take a room of 100x20: a 150 pixel line overflows by
  // width without wrapping; wrapped into two lines of about 17 pixels it needs 34 and overflows by
  // height. One word wider than the room still overflows by width when wrapped.
  const QRect needed = QFontMetrics(font).boundingRect(
      QRect(room.left(), room.top(), (flags & Qt::TextWordWrap) ? room.width() : kAnyHeight,
            kAnyHeight),
      flags, text);
  return needed.width() > room.width() || needed.height() > room.height();
}

std::string describe(const QWidget& w, const QString& text) {
  return w.objectName().toStdString() + " \"" + text.toStdString() + "\"";
}

void clippedCells(const GridWidget& grid, std::vector<std::string>& out) {
  for (int r = 0; r < grid.rowCount(); ++r) {
    if (grid.isRowHidden(r)) continue;
    for (int c = 0; c < grid.columnCount(); ++c) {
      const QTableWidgetItem* item = grid.item(r, c);
      if (!item || item->text().isEmpty() || grid.rowSpan(r, c) == 0) continue;
      // The view draws a cell's text inside its margins (the cell already leaves out its grid
      // line).
      const QRect cell = grid.visualItemRect(item).adjusted(3, 0, -3, 0);
      // The item's own font is used, not the grid's, because the Renderer may have made the cells'
      // font smaller to fit.
      const QFontMetrics metrics(item->font());
      // A text that fits on one line passes without a look at the height. A longer one needs word
      // wrap switched on and enough height for the wrapped lines: in a cell 60 wide the margins
      // leave 54, so a 50 pixel text passes and an 80 pixel one has to wrap.
      const bool oneLine = metrics.horizontalAdvance(item->text()) <= cell.width();
      const int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
      if (!oneLine && (!grid.wordWrap() || overflows(item->font(), cell, flags, item->text())))
        out.push_back(describe(grid, item->text()) + " in row " + std::to_string(r) + ", column " +
                      std::to_string(c));
    }
  }
}

// Where a widget's caption is drawn, in its parent's coordinates.
QRect textArea(const QWidget& w) {
  // For a label only the text's rectangle counts, so a sibling may lie over its empty part. A
  // label at x 10, 200 wide, with 40 pixels of left-aligned text covers 10 to 49, and a button at
  // x 100 does not cut it. The alignment is passed because it decides where in the label the text
  // stands.
  const auto* label = qobject_cast<const QLabel*>(&w);
  if (!label) return w.geometry();
  const int flags = (label->wordWrap() ? Qt::TextWordWrap : 0) | int(label->alignment());
  return QFontMetrics(label->font())
      .boundingRect(label->contentsRect(), flags, label->text())
      .translated(w.pos());
}

// A widget that draws more than its caption: a background, a panel or a border.
bool paintsOver(const QWidget& w) {
  // A widget that paints nothing behind its text may overlap a caption without hiding it. Push
  // buttons, line edits and group boxes do not derive from QFrame, so they are named here; the
  // frame test below covers bordered labels and panels.
  if (w.autoFillBackground() || qobject_cast<const QPushButton*>(&w) ||
      qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QGroupBox*>(&w))
    return true;
  const auto* frame = qobject_cast<const QFrame*>(&w);
  return frame && frame->frameShape() != QFrame::NoFrame;
}

// Every caption of the widgets shown that its widget cuts, by the font metrics.
std::vector<std::string> clippedCaptions(QWidget& root) {
  // findChildren() leaves out the root itself, hence the extra entry.
  std::vector<std::string> out;
  auto all = root.findChildren<QWidget*>();
  all.push_back(&root);
  for (QWidget* w : all) {
    // isVisible() is false until the window is shown, so the caller must show the host first;
    // otherwise the walk checks nothing and the list comes back empty.
    if (!w->isVisible()) continue;
    QWidget* parent = w->parentWidget();
    // Cut by its parent's edge, or covered by a sibling drawn over it.
    auto outside = [&] {
      if (!parent || w == &root) return false;
      // geometry() and the parent's rect() use the same coordinates. The whole widget has to lie
      // inside, not just its text.
      if (!parent->rect().contains(w->geometry())) return true;
      // Qt keeps siblings in stacking order, the later ones on top, so only those after this
      // widget can cover it.
      const auto siblings = parent->children();
      for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
        auto* above = qobject_cast<QWidget*>(siblings[i]);
        if (above && above->isVisible() && !above->isWindow() && paintsOver(*above) &&
            above->geometry().intersects(textArea(*w)))
          return true;
      }
      return false;
    };
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      // Alignment does not change how much room a text needs, so top left serves for labels of any
      // alignment.
      const int flags = (label->wordWrap() ? Qt::TextWordWrap : 0) | Qt::AlignLeft | Qt::AlignTop;
      if (overflows(label->font(), label->contentsRect(), flags, label->text()) || outside())
        out.push_back(describe(*w, label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w);
               button && !button->text().isEmpty()) {
      // The style knows how much of a button is left for its text once borders or the check or
      // radio indicator are taken off. A button that is neither a push nor a radio button is
      // measured as a check box.
      QStyleOptionButton option;
      option.initFrom(button);
      const auto element = qobject_cast<QPushButton*>(w)    ? QStyle::SE_PushButtonContents
                           : qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                            : QStyle::SE_CheckBoxContents;
      const QRect room = w->style()->subElementRect(element, &option, w);
      // With TextShowMnemonic the ampersand of "&Calibrate" takes no width. Word wrap is not among
      // the flags, because a button breaks its text only at a newline already in it.
      if (overflows(button->font(), room, Qt::TextShowMnemonic, button->text()) || outside())
        out.push_back(describe(*w, button->text()));
    } else if (auto* frame = qobject_cast<QGroupBox*>(w); frame && !frame->title().isEmpty()) {
      // The style places the title from the option alone, so the text and the label part have to
      // be filled in before it is asked for the rectangle.
      QStyleOptionGroupBox option;
      option.initFrom(frame);
      option.text = frame->title();
      option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
      const QRect title =
          w->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, w);
      if (QFontMetrics(frame->font()).horizontalAdvance(frame->title()) > title.width() ||
          !frame->rect().contains(title) || outside())
        out.push_back(describe(*w, frame->title()));
    } else if (auto* grid = dynamic_cast<GridWidget*>(w)) {
      clippedCells(*grid, out);
    }
  }
  return out;
}

// One control with a caption that its model size cannot hold, on a panel with or without
// room to spare.
TEST(CaptionFit, ACaptionIsWrappedThenGrownWithinItsParentThenMadeSmaller) {
  // Names the last remedy a case should need. They are tried in this order, so a grown button has
  // been wrapped as well, and a smaller font is expected only where the parent leaves no room.
  enum class Fix { None, Wrapped, Grown, Smaller };
  struct Case {
    ui::Kind kind;
    std::string caption;
    int width, height;     // twips
    bool roomInTheParent;  // else the panel ends where the control does
    Fix fix;
  };
  const std::string step2 = "Calibrate Voltage and Temperature as indicated below";
  // In pixels: the second button is 200x40 and has height for two lines; the third is 200x20 and
  // has to grow. The label of 106x10 is too low for its text but has a parent of 600x400, while
  // the one of 38x17 fills its parent, which leaves only the font.
  const std::vector<Case> cases = {
      {ui::Kind::CommandButton, "&Calibrate", 1500, 495, false, Fix::None},
      {ui::Kind::CommandButton, step2, 3000, 600, false, Fix::Wrapped},
      {ui::Kind::CommandButton, step2, 3000, 300, true, Fix::Grown},
      {ui::Kind::Label, "rev 1.03", 1600, 150, true, Fix::Grown},
      {ui::Kind::Label, "rev 1.03", 570, 255, false, Fix::Smaller},
      {ui::Kind::CheckBox, "Custom Chem File", 1000, 315, true, Fix::Grown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    // Locals are destroyed in reverse, which puts the renderer first, then the host, the surface
    // and the window system. The Renderer relies on its root control outliving it, so keep this
    // order.
    ui::WindowSystem windows;
    ui::UserControl surface("UserControl1", windows, windows.create("Container"));
    surface.move(0, 0, c.roomInTheParent ? 9000 : c.width, c.roomInTheParent ? 6000 : c.height);
    ui::CaptionedControl* control = nullptr;
    // Each kind used in the table needs its line here; for any other, `control` stays null and the
    // calls below would dereference it.
    if (c.kind == ui::Kind::CommandButton) control = &surface.add<ui::CommandButton>("btnGo");
    if (c.kind == ui::Kind::Label) control = &surface.add<ui::Label>("lblRev");
    if (c.kind == ui::Kind::CheckBox) control = &surface.add<ui::CheckBox>("chkCustom");
    control->setCaption(c.caption);
    control->move(0, 0, c.width, c.height);
    QWidget host;
    host.resize(surface.width() / 15, surface.height() / 15);
    Renderer renderer(surface, &host);
    host.show();
    QWidget& w = *renderer.widgetFor(*control);
    for (const std::string& clipped : clippedCaptions(host))
      ADD_FAILURE() << clipped << " is clipped";
    const auto* button = qobject_cast<QAbstractButton*>(&w);
    // The wrap is done by a newline put into the button's text, so that is what is looked for.
    // Labels are not buttons and give false; the check box grows on one line.
    EXPECT_EQ(button && button->text().contains('\n'),
              c.fix == Fix::Wrapped || (c.fix == Fix::Grown && c.kind == ui::Kind::CommandButton));
    // Wrapping and a smaller font must leave the model's size untouched; only growing may change
    // it.
    EXPECT_EQ(w.size() != QSize(c.width / 15, c.height / 15), c.fix == Fix::Grown);
    EXPECT_EQ(w.font().pointSizeF() < control->fontSize(), c.fix == Fix::Smaller);
  }
}

// A grid whose model widths cut a cell: room from a column that does not need it first, then
// from its panel, and a smaller font only when the panel has none.
TEST(CaptionFit, GridColumnsTakeTheWidthTheirCellsNeedWithinThePanel) {
  enum class Fix { Shared, Widened, Smaller };
  struct Case {
    int panelWidth, idWidth, nameWidth;  // twips
    Fix fix;
  };
  // In pixels, with 2 added to the columns for the grid: 20 + 200 in a panel of 400, where the
  // name column can give width away; 20 + 100 in 400, where the grid itself has to widen; 20 + 80
  // in 120, where 18 more pixels are not enough.
  const std::vector<Case> cases = {
      {6000, 300, 3000, Fix::Shared},
      {6000, 300, 1500, Fix::Widened},
      {1800, 300, 1200, Fix::Smaller},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.panelWidth) + ": " + std::to_string(c.idWidth) + " + " +
                 std::to_string(c.nameWidth));
    ui::WindowSystem windows;
    ui::UserControl surface("UserControl1", windows, windows.create("Container"));
    surface.move(0, 0, c.panelWidth, 3000);
    auto& grid = surface.add<ui::FlexGrid>("grdList");
    grid.move(0, 0, c.idWidth + c.nameWidth + 30, 1500);
    grid.setRows(3);
    grid.setCols(2);
    grid.setFixedRows(1);
    grid.setFixedCols(0);
    grid.setColWidth(0, c.idWidth);
    grid.setColWidth(1, c.nameWidth);
    grid.setTextMatrix(0, 0, "ID");
    grid.setTextMatrix(0, 1, "Manufacturer");
    grid.setTextMatrix(1, 0, "1210");
    grid.setTextMatrix(1, 1, "Pelham Cellworks");
    grid.setTextMatrix(2, 0, "44021");
    grid.setTextMatrix(2, 1, "Tarrow");
    QWidget host;
    host.resize(surface.width() / 15, surface.height() / 15);
    Renderer renderer(surface, &host);
    host.show();
    // Grid columns are fitted once per turn of the event loop, and none is run here, so the
    // fitting has to be forced before measuring.
    renderer.flush();
    auto& table = *dynamic_cast<GridWidget*>(renderer.widgetFor(grid));
    std::vector<std::string> clipped;
    clippedCells(table, clipped);
    for (const std::string& cell : clipped) ADD_FAILURE() << cell << " is clipped";
    // The Smaller case also expects a wider table: the room left in the panel is used up before
    // the font is touched.
    EXPECT_EQ(table.width() > grid.width() / 15, c.fix != Fix::Shared);
    // QRect::right() is the last pixel inside, so a table 120 wide at x 0 ends at 119 and exactly
    // fills a host of 120.
    EXPECT_LE(table.geometry().right(), host.width() - 1);
    EXPECT_EQ(table.item(1, 1)->font().pointSizeF() < grid.font().size, c.fix == Fix::Smaller);
  }
}

TEST_F(InstalledScreens, NoCaptionIsClippedOnAnyScreen) {
  struct Case {
    const char* kind;
    int calStyle;
  };
  // "cal with meters" is no plug-in kind: it opens "cal" after the meters have been set.
  const Case cases[] = {{"cal", 6}, {"cal", 4}, {"chem", 0}, {"cal with meters", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " style " + std::to_string(c.calStyle));
    // The passes share one installation folder, so every pass writes all three settings and none
    // is left over from the pass before.
    setting("kv550.ini", "SoftwareCalibration", "CalStyle", std::to_string(c.calStyle));
    setting("kv550.ini", "SoftwareCalibration", "CalDebug", "1");
    setting("Plugins/kvCHEM.ini", "Misc Globals", "AdvancedTasks", "1");
    const bool withMeters = std::string(c.kind) == "cal with meters";
    if (withMeters) meters = std::make_unique<EveryMeter>();
    open({withMeters ? "cal" : c.kind});
    // The actions run one after another on the same session, so each screen starts from where the
    // last one ended. The empty action checks the screen as it opens.
    std::vector<std::function<void()>> screens = {[] {}};
    if (withMeters)
      screens = {[&] {
        for (const char* button : {"cmdMeterVoltage", "cmdMeterTemp", "cmdMeterCurrent"})
          click(control("cal", button));
        // An empty label is skipped by the caption check, so the readings must be there for that
        // check to mean anything.
        for (const char* label : {"lblMeterVoltage", "lblMeterTemp", "lblMeterCurrent"})
          EXPECT_NE(control<ui::Label>("cal", label).caption(), "") << label;
      }};
    if (std::string(c.kind) == "chem")
      screens = {[] {}, [&] { click(control("chem", "cmdChemistry", 1)); },
                 [&] { click(control("chem", "txtTaskGroup", 1)); },
                 [&] { click(control("chem", "txtTaskGroup", 2)); }};
    for (size_t i = 0; i < screens.size(); ++i) {
      screens[i]();
      for (const std::string& clipped : clippedCaptions(*hosts.front()))
        ADD_FAILURE() << "screen " << i << ": " << clipped << " is clipped";
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
    // open() appends to both vectors, so they are emptied for hosts.front() to be the new pass's
    // window. The order is TearDown()'s, and the reset leaves it nothing to terminate after the
    // last pass.
    renderers.clear();
    hosts.clear();
    session->terminateAll();
    session.reset();
  }
}

// What the user sees of a control: shown on screen, or shown once its panel is.
bool visibleIn(QWidget& w, QWidget& panel) { return w.isVisibleTo(&panel); }

TEST_F(InstalledScreens, TheTaskListShowsTheEnabledTasksAndTheCurrentOneInBold) {
  struct Case {
    const char* advanced;
    std::vector<int> tabs;  // the tabs and the entries of their lists that show
  };
  const Case cases[] = {{"0", {0}}, {"1", {0, 1, 2}}};
  // Maps an entry of the task list to its tab: entries 0 and 1 belong to tab 0, entry 2 to tab 1
  // and entry 3 to tab 2.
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
      // Asked relative to the list, since the list of a tab that is not open may itself be hidden;
      // isVisible() would then be false for an enabled entry too.
      EXPECT_EQ(visibleIn(entry, widget(list)), shows(groupOf[t])) << "entry " << t;
    }
    // A label shows and hides with the control it names.
    auto& panel = widget(control("chem", "picTask", 1));
    EXPECT_EQ(visibleIn(widget(control("chem", "chkCustomChem")), panel), shows(1));
    EXPECT_EQ(visibleIn(widget(control("chem", "lblCustomChem")), panel), shows(1));

    // Collects every bold entry, so the comparisons below also fail when the previous task stays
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
    renderers.clear();
    hosts.clear();
    session->terminateAll();
    session.reset();
  }
}

// What a screen reader hears of an entry, a button or a grid, and the order Tab reaches them.
bool isEntry(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QTableWidget*>(w) ||
         qobject_cast<const QChartView*>(w);
}

// An entry of the screen's own, not a part of one (a grid's corner button).
bool reachable(const QWidget* w) {
  if (!isEntry(w)) return false;
  // Goes up through all ancestors, because a part may sit deeper than one level, for instance
  // inside a table's viewport.
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (isEntry(p)) return false;
  return true;
}

QString heardName(QWidget* w) {
  // A widget without an accessible interface gives an empty name, as does one of blanks only, and
  // the test reports both as having none. Qt keeps ownership of the interface.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name).trimmed() : QString{};
}

// The reachable widgets of a window in the order Tab walks them.
std::vector<QWidget*> tabChain(QWidget& window) {
  // The focus chain is a ring through the window's widgets, so the walk ends when it is back at
  // the window. It also passes widgets that are hidden or that Tab does not stop at; the test
  // filters by focus policy later.
  std::vector<QWidget*> chain;
  for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain())
    if (reachable(w)) chain.push_back(w);
  return chain;
}

// Whether `b` may come after `a` when both stand in one container: on a lower row, or on the
// same row further right.
constexpr int kRowPixels = 4;
// Positions are relative to the parent, so the answer holds only for widgets of one container.
// Tops at 100 and 103 count as one row and x decides; 100 and 105 are two rows, and the lower
// comes later.
bool readsAfter(const QWidget& a, const QWidget& b) {
  if (std::abs(a.y() - b.y()) <= kRowPixels) return b.x() >= a.x();  // equal: one place
  return b.y() > a.y();
}

TEST_F(InstalledScreens, EveryControlOfBothScreensHasItsOwnNameAndTabReadsTheScreenInOrder) {
  open({"cal", "chem"});
  for (auto& host : hosts) {
    std::vector<QWidget*> chain = tabChain(*host);
    ASSERT_FALSE(chain.empty());
    std::map<QString, QString> owner;  // name -> the control that has it
    for (QWidget* w : chain) {
      const QString name = heardName(w);
      EXPECT_FALSE(name.isEmpty()) << w->objectName().toStdString() << " has no name";
      // emplace() keeps the first owner when the name is taken, so `it` leads to the widget to
      // name in the message. Empty names have failed just above and are not reported again as
      // duplicates.
      auto [it, fresh] = owner.emplace(name, w->objectName());
      EXPECT_TRUE(fresh || name.isEmpty())
          << w->objectName().toStdString() << " and " << it->second.toStdString() << " are both \""
          << name.toStdString() << "\"";
    }
    const auto all = host->findChildren<QWidget*>();
    // Both counts include hidden widgets, so controls on panels not open at the moment are covered
    // too.
    EXPECT_EQ(chain.size(), size_t(std::count_if(all.begin(), all.end(), reachable)))
        << "a control is not on the tab chain";
    // Of those Tab stops at, a group is read whole: once Tab leaves a container it does not come
    // back to it, and within one it goes top to bottom, left to right.
    std::erase_if(chain, [](QWidget* w) { return !(w->focusPolicy() & Qt::TabFocus); });
    // For each container, the index in the chain of the last stop found directly in it.
    std::map<QWidget*, size_t> lastIn;
    for (size_t i = 0; i < chain.size(); ++i) {
      QWidget* parent = chain[i]->parentWidget();
      if (auto it = lastIn.find(parent); it != lastIn.end()) {
        QWidget* previous = chain[it->second];
        EXPECT_TRUE(readsAfter(*previous, *chain[i]))
            << chain[i]->objectName().toStdString() << " comes after "
            << previous->objectName().toStdString();
        // Every stop between two of the same container must lie somewhere inside it. With stops A1
        // in P, B1 in Q and A2 in P, reaching A2 checks B1: it passes if Q is nested in P and
        // fails if Q stands beside P.
        for (size_t j = it->second + 1; j < i; ++j)
          EXPECT_TRUE(parent->isAncestorOf(chain[j]))
              << chain[j]->objectName().toStdString() << " breaks into "
              << parent->objectName().toStdString();
      }
      lastIn[parent] = i;
    }
  }
}

}  // namespace
}  // namespace kv::app::qt
