/*
 * Checks the Qt side of the host against a live control model in both directions: model changes
 * must show in the widgets, and input sent to the widgets must come back as model values and
 * events. A rendered test fills the surface, calls render() and then looks a widget up by its
 * control; some tests add controls or change them afterwards. The model measures in twips, 15 to a
 * pixel, so the expected pixel sizes are the model's divided by 15. Later grid changes are drawn
 * on a turn of the event loop, so the grid tests turn it before they look. The remaining tests
 * cover forms, the translation of message box styles and file filters, the main window, the
 * clock's event pump and screenshots.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop/dialogs.h"
#include "desktop/event_loop.h"
#include "desktop/form_windows.h"
#include "desktop/grid_view.h"
#include "desktop/main_window.h"
#include "desktop/renderer.h"
#include "desktop/screenshot.h"
#include "platform/fs/temp_dir.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"

namespace kv::app::qt {
namespace {

using ::testing::ElementsAre;

// A plug-in's surface inside a container window, rendered into a shown host widget.
class RenderedScreen : public ::testing::Test {
 protected:
  // Called by the test and not by the fixture, so that controls can be added before or after the
  // widgets exist. The host must be shown, because a Qt child counts as visible only when its
  // parents are.
  void render() {
    host.resize(600, 400);
    renderer = std::make_unique<Renderer>(surface, &host);
    host.show();
  }
  // The cast is a check as well: a control drawn by another kind of widget, or by none, ends the
  // test with the control's path in the message. Look the widget up again after a change that
  // swaps its kind, as setMultiLine() does.
  template <class W>
  W& widget(const ui::Control& c) {
    auto* w = dynamic_cast<W*>(renderer->widgetFor(c));
    if (!w) throw std::runtime_error("no widget of that type for " + c.path());
    return *w;
  }
  static void turnEventLoop() { QCoreApplication::processEvents(); }

  // The order matters on the way out: the renderer goes first, while the surface it follows and
  // the host widget still exist, and the clock outlives a Timer control on the surface.
  VirtualClock clock;
  ui::WindowSystem windows;
  ui::Hwnd container = windows.create("Container");
  ui::UserControl surface{"UserControl1", windows, container};
  QWidget host;
  std::unique_ptr<Renderer> renderer;
};

// Only the frame is disabled, never the button itself, so the second click shows that a disabled
// parent cuts off its children.
TEST_F(RenderedScreen, ButtonClickReachesClickOnlyWhileReachable) {
  auto& frame = surface.add<ui::Frame>("fraCal");
  auto& button = frame.add<ui::CommandButton>("btnCalibrate");
  button.setCaption("&Calibrate");
  int clicks = 0;
  button.Click.connect([&] { ++clicks; });
  render();
  auto& w = widget<QPushButton>(button);
  EXPECT_EQ(w.text(), "&Calibrate");

  QTest::mouseClick(&w, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  frame.setEnabled(false);
  QTest::mouseClick(&w, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

// Qt's setters emit change signals of their own. Were these taken for user input, the model would
// raise events twice; the counts at the end (0, 1 and 1) rule that out.
TEST_F(RenderedScreen, ModelChangesShowWithoutRaisingUserEvents) {
  auto& button = surface.add<ui::CommandButton>("btnGo");
  auto& box = surface.add<ui::TextBox>("txtVolt");
  auto& check = surface.addElement<ui::CheckBox>("chkTemp", 3);
  auto& bar = surface.add<ui::ProgressBar>("prgCCA");
  int buttonClicks = 0, checkClicks = 0, changes = 0;
  button.Click.connect([&] { ++buttonClicks; });
  check.Click.connect([&] { ++checkClicks; });
  box.Change.connect([&] { ++changes; });
  render();

  button.setCaption("Stop");
  button.setVisible(false);
  box.setEnabled(false);
  box.setText("3600");
  box.setToolTipText("mV");
  check.setValue(ui::CheckBox::kChecked);  // the model raises Click itself, once
  bar.setValue(40);

  EXPECT_EQ(widget<QPushButton>(button).text(), "Stop");
  // isHidden() is the widget's own flag, whereas isVisible() would also be false merely because a
  // parent is hidden.
  EXPECT_TRUE(widget<QPushButton>(button).isHidden());
  EXPECT_FALSE(widget<QLineEdit>(box).isEnabled());
  EXPECT_EQ(widget<QLineEdit>(box).text(), "3600");
  EXPECT_EQ(widget<QLineEdit>(box).toolTip(), "mV");
  EXPECT_EQ(widget<QCheckBox>(check).checkState(), Qt::Checked);
  // An element of a control array carries its index in the object name, which keeps elements of
  // one name apart.
  EXPECT_EQ(widget<QCheckBox>(check).objectName(), "chkTemp(3)");
  EXPECT_EQ(widget<QProgressBar>(bar).value(), 40);
  EXPECT_EQ(buttonClicks, 0);
  EXPECT_EQ(checkClicks, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(check.value(), ui::CheckBox::kChecked);
}

TEST_F(RenderedScreen, GeometryIsInPixelsRelativeToTheParentControl) {
  auto& picture = surface.add<ui::PictureBox>("picFrame");
  picture.move(300, 150, 3000, 1500);
  auto& label = picture.add<ui::Label>("lblTitle");
  label.move(150, 300, 1500, 450);
  render();
  // 150, 300, 1500 and 450 twips are 10, 20, 100 and 30 pixels. The picture's own offset of 20 and
  // 10 pixels must not be added, since the label's widget is a child of the picture's.
  EXPECT_EQ(widget<QLabel>(label).geometry(), QRect(10, 20, 100, 30));
  EXPECT_EQ(widget<QLabel>(label).parentWidget(), renderer->widgetFor(picture));
  label.setLeft(1500);
  EXPECT_EQ(widget<QLabel>(label).x(), 100);
}

TEST_F(RenderedScreen, ColoursAndFontsFollowTheModel) {
  struct Case {
    ui::Color model;
    QColor shown;
  };
  // System colours are compared with the running application's palette and not with fixed values,
  // so the test holds under any desktop theme.
  const QPalette system = QApplication::palette();
  const std::vector<Case> cases = {
      {ui::color::kRed, QColor(255, 0, 0)},
      {ui::color::rgb(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56)},
      {ui::color::kButtonFace, system.color(QPalette::Button)},
      {ui::color::kWindowBackground, system.color(QPalette::Base)},
      {ui::color::kWindowText, system.color(QPalette::WindowText)},
      {ui::color::kButtonText, system.color(QPalette::ButtonText)},
  };
  auto& label = surface.add<ui::Label>("lblStatus");
  render();
  auto& w = widget<QLabel>(label);
  for (const Case& c : cases) {
    label.setBackColor(c.model);
    // Both colours are set to the same value in a pass, so one expected colour serves the
    // background and the text role.
    label.setForeColor(c.model);
    EXPECT_EQ(w.palette().color(QPalette::Window), c.shown) << std::hex << c.model;
    EXPECT_EQ(w.palette().color(QPalette::WindowText), c.shown) << std::hex << c.model;
  }
  // The label still has the last case's colour, which differs from the surface's, so it must paint
  // its own background.
  EXPECT_TRUE(w.autoFillBackground());
  label.setTransparent(true);
  EXPECT_FALSE(w.autoFillBackground());
  // Back to opaque, but with the surface in the same colour the label still need not fill: the
  // fill depends on the parent's colour as well as on the transparent flag.
  label.setTransparent(false);
  surface.setBackColor(label.backColor());  // the container's colour shows through
  EXPECT_FALSE(w.autoFillBackground());

  label.setFont({"Arial", 12, true, true, true});
  EXPECT_EQ(w.font().pointSizeF(), 12);
  EXPECT_TRUE(w.font().bold() && w.font().italic() && w.font().underline());
}

// Change is raised once per key typed, with the model's text already updated when the handler
// reads it.
TEST_F(RenderedScreen, TypingReachesTheModelUnlessTheBoxIsLocked) {
  auto& box = surface.add<ui::TextBox>("txtSerial");
  std::vector<std::string> changes;
  box.Change.connect([&] { changes.push_back(box.text()); });
  render();
  auto& edit = widget<QLineEdit>(box);

  QTest::keyClicks(&edit, "ab");
  EXPECT_THAT(changes, ElementsAre("a", "ab"));

  // Locked makes the box read-only without disabling it; the key typed next must change neither
  // the text nor the model.
  box.setLocked(true);
  EXPECT_TRUE(edit.isReadOnly());
  QTest::keyClicks(&edit, "c");
  EXPECT_EQ(box.text(), "ab");

  box.setLocked(false);
  // The box holds "ab", so of "cdef" only the "c" fits within three characters and the rest is
  // dropped.
  box.setMaxLength(3);
  QTest::keyClicks(&edit, "cdef");
  EXPECT_EQ(box.text(), "abc");
  EXPECT_EQ(edit.text(), "abc");

  // The limit is the user's: a text the plug-in sets shows whole.
  box.setText("Err_Rd");
  // Six characters against a limit of three: QLineEdit's own maximum length would cut the text to
  // "Err".
  EXPECT_EQ(edit.text(), "Err_Rd");
}

// The model separates lines with CR LF, Qt's editor with LF alone, so the text is converted on the
// way in and again on the way out.
TEST_F(RenderedScreen, MultiLineBoxKeepsTheModelsLineEnds) {
  auto& box = surface.add<ui::TextBox>("txtLog");
  render();
  // Set after rendering on purpose: a single-line box is a QLineEdit, so the control has to change
  // to another widget while it is on show.
  box.setMultiLine(true);
  auto& edit = widget<QPlainTextEdit>(box);
  box.setText("one\r\ntwo");
  EXPECT_EQ(edit.toPlainText(), "one\ntwo");

  // Keys go in at the cursor, so it is moved behind "two" first; otherwise the new line could land
  // elsewhere in the text.
  edit.moveCursor(QTextCursor::End);
  QTest::keyClick(&edit, Qt::Key_Return);
  QTest::keyClicks(&edit, "3");
  EXPECT_EQ(box.text(), "one\r\ntwo\r\n3");
}

// The Qt box toggles itself on a click and the model toggles too; the two must end in the same
// state with a single Click.
TEST_F(RenderedScreen, CheckBoxClickTogglesTheModelOnce) {
  auto& check = surface.add<ui::CheckBox>("chkLog");
  int clicks = 0;
  check.Click.connect([&] { ++clicks; });
  render();
  auto& w = widget<QCheckBox>(check);

  QTest::mouseClick(&w, Qt::LeftButton);
  EXPECT_EQ(check.value(), ui::CheckBox::kChecked);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(w.checkState(), Qt::Checked);

  check.setValue(ui::CheckBox::kGrayed);
  EXPECT_EQ(w.checkState(), Qt::PartiallyChecked);
  // From grayed, a click leads to checked and not to unchecked.
  QTest::mouseClick(&w, Qt::LeftButton);
  EXPECT_EQ(check.value(), ui::CheckBox::kChecked);
  EXPECT_EQ(w.checkState(), Qt::Checked);
}

TEST_F(RenderedScreen, CheckBoxThatItsHandlerResetsShowsTheModel) {
  auto& check = surface.add<ui::CheckBox>("chkArm");
  // setValue() raises Click again from inside this handler. The second call finds the box
  // unchecked and does nothing, which ends the recursion; the widget must then drop the tick that
  // Qt had already drawn.
  check.Click.connect([&] {
    if (check.value() == ui::CheckBox::kChecked) check.setValue(ui::CheckBox::kUnchecked);
  });
  render();
  QTest::mouseClick(&widget<QCheckBox>(check), Qt::LeftButton);
  EXPECT_EQ(check.value(), ui::CheckBox::kUnchecked);
  EXPECT_EQ(widget<QCheckBox>(check).checkState(), Qt::Unchecked);
}

// Exclusion works per container: the two buttons in the frame displace one another, while the one
// placed directly on the surface keeps its own choice.
TEST_F(RenderedScreen, OptionButtonsAreExclusiveAsTheModelMakesThem) {
  auto& frame = surface.add<ui::Frame>("fraMode");
  auto& a = frame.addElement<ui::OptionButton>("optMode", 0);
  auto& b = frame.addElement<ui::OptionButton>("optMode", 1);
  auto& other = surface.add<ui::OptionButton>("optOther");
  // Set before render(), so the widgets must take over the values the model already has, not only
  // later changes.
  other.setValue(true);
  a.setValue(true);
  render();
  auto &wa = widget<QRadioButton>(a), &wb = widget<QRadioButton>(b);

  QTest::mouseClick(&wb, Qt::LeftButton);
  EXPECT_FALSE(a.value());
  EXPECT_TRUE(b.value());
  EXPECT_FALSE(wa.isChecked());
  EXPECT_TRUE(wb.isChecked());
  EXPECT_TRUE(widget<QRadioButton>(other).isChecked());  // another container

  QTest::mouseClick(&wb, Qt::LeftButton);  // clicking the selected one keeps it
  EXPECT_TRUE(wb.isChecked());
}

// Nothing exists at render() but the empty surface, so the renderer has to follow additions at
// both levels, to the surface and to a frame that was itself added late.
TEST_F(RenderedScreen, ControlsAddedLaterAreRendered) {
  render();
  auto& frame = surface.add<ui::Frame>("fraLate");
  frame.setCaption("Late");
  auto& label = frame.add<ui::Label>("lblLate");
  label.setCaption("here");
  auto& timer = surface.add<ui::Timer>("tmrScan", clock);
  EXPECT_EQ(widget<QGroupBox>(frame).title(), "Late");
  EXPECT_EQ(widget<QLabel>(label).text(), "here");
  EXPECT_EQ(widget<QLabel>(label).parentWidget(), renderer->widgetFor(frame));
  // Qt leaves a child hidden when it is added to a parent already on show, so the renderer must
  // show late widgets itself.
  EXPECT_TRUE(widget<QLabel>(label).isVisible());
  // A timer has nothing to draw, so callers of widgetFor() must expect null for such a control.
  EXPECT_EQ(renderer->widgetFor(timer), nullptr);
}

TEST_F(RenderedScreen, MouseMoveReachesTheControlUnderThePointerInTwips) {
  auto& picture = surface.add<ui::PictureBox>("picArea");
  picture.move(0, 0, 4500, 3000);
  auto& label = picture.add<ui::Label>("lblHover");
  label.move(1500, 1500, 1500, 750);
  std::vector<std::pair<float, float>> onLabel, onPicture;
  label.MouseMove.connect([&](int, int, float x, float y) { onLabel.emplace_back(x, y); });
  picture.MouseMove.connect([&](int, int, float x, float y) { onPicture.emplace_back(x, y); });
  render();

  // The position is relative to the label: 4 and 2 pixels arrive as 60 and 30 twips.
  QMouseEvent move(QEvent::MouseMove, QPointF(4, 2), QPointF(4, 2), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&widget<QLabel>(label), &move);
  ASSERT_EQ(onLabel.size(), 1u);
  EXPECT_EQ(onLabel[0], std::make_pair(60.f, 30.f));
  // Qt hands a mouse event that a widget ignores on to its parent; the picture must not report the
  // same move a second time.
  EXPECT_TRUE(onPicture.empty());

  // 20 and 10 pixels are 300 and 150 twips, a spot outside the label, which starts at 100 pixels
  // both ways.
  QMouseEvent outside(QEvent::MouseMove, QPointF(20, 10), QPointF(20, 10), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(renderer->widgetFor(picture), &outside);
  ASSERT_EQ(onPicture.size(), 1u);
  EXPECT_EQ(onPicture[0], std::make_pair(300.f, 150.f));
}

TEST_F(RenderedScreen, PicturesComeFromTheSurfacesFolderAndOneThatCannotBeLoadedIsReported) {
  fs::TempDir folder;
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(folder.file("mark.png"))));
  ASSERT_TRUE(
      QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(folder.file("broken.png"))));
  // Twenty bytes keep the PNG signature but break off inside the header chunk, so the file is
  // there and still cannot be decoded, unlike the missing one.
  std::filesystem::resize_file(folder.file("broken.png"), 20);
  struct Case {
    std::string surfaceFolder, picture;
    bool shown;
  };
  // A full path is used whatever the surface's folder is, even one that does not exist; a bare
  // name needs the folder and fails when that is empty.
  const std::vector<Case> cases = {
      {folder.path(), "mark.png", true},
      {"", folder.file("mark.png"), true},
      {"/nowhere", folder.file("mark.png"), true},
      {"", "mark.png", false},  // not from the working directory
      {folder.path(), "missing.png", false},
      {folder.path(), "broken.png", false},
  };
  std::vector<std::string> errors;
  surface.setErrorReporter([&](const std::string& e) { errors.push_back(e); });
  auto& frame = surface.add<ui::Frame>("fraStep");
  auto& image = frame.add<ui::Image>("imgDone");
  auto& box = surface.add<ui::PictureBox>("picDone");
  // Without a border only the picture can colour the pixel sampled below.
  box.setBorder(false);
  render();
  for (const Case& c : cases) {
    surface.setPictureFolder(c.surfaceFolder);
    for (ui::Control* control :
         {static_cast<ui::Control*>(&image), static_cast<ui::Control*>(&box)}) {
      errors.clear();
      if (auto* i = dynamic_cast<ui::Image*>(control)) {
        // Clearing first removes the red left by the case before and makes a repeated name, as in
        // the second and third case, a change again. As the errors were emptied before this, the
        // count of one also shows that clearing reports nothing.
        i->setPicture("");
        i->setPicture(c.picture);
      } else {
        box.setPicture("");
        box.setPicture(c.picture);
      }
      // Drawn before the errors are counted, so a failure reported only while painting would be
      // counted too.
      const QImage drawn = renderer->widgetFor(*control)->grab().toImage();
      EXPECT_EQ(drawn.pixelColor(2, 2) == QColor(Qt::red), c.shown)
          << control->path() << " " << c.picture;
      if (c.shown) {
        EXPECT_TRUE(errors.empty()) << c.picture;
      } else {
        ASSERT_EQ(errors.size(), 1u) << control->path() << " " << c.picture;
        EXPECT_THAT(errors[0], ::testing::HasSubstr(control->path()));
        EXPECT_THAT(errors[0], ::testing::HasSubstr(c.picture));
      }
    }
  }
}

// ---- Grid ----

class RenderedGrid : public RenderedScreen {
 protected:
  // Five rows of which row 0 is the fixed heading, so rows 1 to 4 hold data; with no fixed
  // columns, column 0 can be clicked and merged like the others. The grid takes 400 by 200 pixels.
  RenderedGrid() : grid(surface.add<ui::FlexGrid>("grdChem")) {
    grid.move(0, 0, 6000, 3000);
    grid.setRows(5);
    grid.setCols(3);
    grid.setFixedRows(1);
    grid.setFixedCols(0);
  }
  GridWidget& table() { return widget<GridWidget>(grid); }
  QTableWidgetItem& item(int row, int col) {
    QTableWidgetItem* it = table().item(row, col);
    if (!it) throw std::runtime_error("no item");
    return *it;
  }
  // Clicks the middle of a cell's own row inside the grid's viewport.
  void clickCell(int row, int col) {
    // Computed from the row's own position and not from the item's rectangle, which for a merged
    // cell would cover the whole block and hide which row was meant.
    const int y = table().rowViewportPosition(row) + table().rowHeight(row) / 2;
    const int x = table().columnViewportPosition(col) + table().columnWidth(col) / 2;
    // An item view receives its mouse events on the viewport, and the positions above are relative
    // to it.
    QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, QPoint(x, y));
  }

  // Refers to a control on the base fixture's surface, which is built before this member and
  // outlives it.
  ui::FlexGrid& grid;
};

// In this mode a column merges only where the column to its left is equal too: rows 1 and 2 share
// "0100" and span two rows, while the equal "LiCoO2" in rows 3 and 4 stays apart because column 0
// differs there.
TEST_F(RenderedGrid, MergedCellsSpanAndCellFormatsShow) {
  grid.setMergeCells(ui::FlexGrid::MergeMode::RestrictColumns);
  grid.setMergeCol(0, true);
  grid.setMergeCol(1, true);
  grid.setTextMatrix(0, 0, "ID");
  grid.setTextMatrix(1, 0, "0100");
  grid.setTextMatrix(2, 0, "0100");
  grid.setTextMatrix(3, 0, "0200");
  grid.setTextMatrix(3, 1, "LiCoO2");  // equal in column 1 but not in column 0
  grid.setTextMatrix(4, 1, "LiCoO2");
  // The cell format setters act on the current cell, so row and column have to be chosen first.
  grid.setRow(1);
  grid.setCol(1);
  grid.setCellBackColor(ui::color::kYellow);
  grid.setCellFontBold(true);
  grid.setColWidth(2, 1500);
  grid.setRowHeight(1, 450);
  render();

  EXPECT_EQ(table().rowSpan(1, 0), 2);
  EXPECT_EQ(table().columnSpan(1, 0), 1);
  EXPECT_EQ(table().rowSpan(3, 1), 1);
  EXPECT_EQ(item(1, 0).text(), "0100");
  EXPECT_EQ(item(1, 1).background().color(), QColor(255, 255, 0));
  EXPECT_TRUE(item(1, 1).font().bold());
  EXPECT_FALSE(item(2, 1).font().bold());
  // A cell without a colour of its own carries no background at all, which leaves the choice to
  // the view.
  EXPECT_EQ(item(2, 1).data(Qt::BackgroundRole), QVariant());  // standard
  EXPECT_EQ(item(0, 1).background().color(), QApplication::palette().color(QPalette::Button));
  EXPECT_EQ(table().columnWidth(2), 100);
  EXPECT_EQ(table().rowHeight(1), 30);

  grid.setTextMatrix(2, 0, "0300");  // shown once the event loop turns
  turnEventLoop();
  // render() fills the grid at once, but later changes wait for the event loop. With "0300" in row
  // 2 the block of two falls apart again.
  EXPECT_EQ(table().rowSpan(1, 0), 1);
  EXPECT_EQ(item(2, 0).text(), "0300");
}

// General alignment goes by the text: one that reads as a number goes right, even with a leading
// space, and any other goes left, so "12 mV" counts as text.
TEST_F(RenderedGrid, CellAlignmentCodes) {
  struct Case {
    int code;
    std::string text;
    Qt::Alignment shown;
  };
  const std::vector<Case> cases = {
      {ui::align::kLeftTop, "x", Qt::AlignLeft | Qt::AlignTop},
      {ui::align::kLeftBottom, "x", Qt::AlignLeft | Qt::AlignBottom},
      {ui::align::kCenterCenter, "x", Qt::AlignHCenter | Qt::AlignVCenter},
      {ui::align::kRightTop, "x", Qt::AlignRight | Qt::AlignTop},
      {ui::align::kRightBottom, "x", Qt::AlignRight | Qt::AlignBottom},
      {ui::align::kGeneral, " 12.5", Qt::AlignRight | Qt::AlignVCenter},
      {ui::align::kGeneral, "12 mV", Qt::AlignLeft | Qt::AlignVCenter},
  };
  render();
  for (const Case& c : cases) {
    grid.setColAlignment(1, c.code);  // the column's alignment where the cell has none
    grid.setTextMatrix(1, 1, c.text);
    grid.setTextMatrix(2, 1, c.text);
    // Row 1 takes the code from its column alone; the cell in row 2 gets it set directly as well.
    grid.setRow(2);
    grid.setCol(1);
    grid.setCellAlignment(c.code);
    turnEventLoop();
    EXPECT_EQ(item(1, 1).textAlignment(), static_cast<int>(c.shown)) << c.code << c.text;
    EXPECT_EQ(item(2, 1).textAlignment(), static_cast<int>(c.shown)) << c.code << c.text;
  }
}

TEST_F(RenderedGrid, CellClickReachesTheModelWithTheCellUnderThePointer) {
  grid.setMergeCells(ui::FlexGrid::MergeMode::Free);
  grid.setMergeCol(0, true);
  grid.setTextMatrix(1, 0, "same");
  grid.setTextMatrix(2, 0, "same");
  int clicks = 0;
  grid.Click.connect([&] { ++clicks; });
  render();

  clickCell(3, 2);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(grid.mouseRow(), 3);
  EXPECT_EQ(grid.mouseCol(), 2);
  EXPECT_EQ(grid.row(), 3);

  // The model must see row 2, the row under the pointer, although Qt draws the block as one cell
  // that starts in row 1.
  clickCell(2, 0);  // the lower half of the merged block
  EXPECT_EQ(grid.mouseRow(), 2);
  EXPECT_EQ(grid.mouseCol(), 0);

  clickCell(0, 1);  // a fixed cell raises Click but keeps the current cell
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(grid.mouseRow(), 0);
  // Still row 2 from the click before, as the heading cannot become the current cell.
  EXPECT_EQ(grid.row(), 2);
}

TEST_F(RenderedGrid, TopRowScrollsBelowTheFixedRows) {
  // Forty rows do not fit into 200 pixels, so there is something to scroll and the bar appears.
  grid.setRows(40);
  render();
  grid.setTopRow(5);
  turnEventLoop();
  EXPECT_FALSE(table().isRowHidden(0));
  // Scrolling hides the rows between the fixed ones and the top row, so row 5 comes to lie
  // directly under the heading.
  for (int r = 1; r < 5; ++r) EXPECT_TRUE(table().isRowHidden(r)) << r;
  EXPECT_FALSE(table().isRowHidden(5));
  EXPECT_EQ(table().rowViewportPosition(5), table().rowHeight(0));

  // The row scroll bar sets the model's top row.
  ASSERT_TRUE(table().rowBar().isVisible());
  // The bar counts from the first row that can scroll: top row 5 less one fixed row gives 4, and
  // one step to 5 gives top row 6.
  EXPECT_EQ(table().rowBar().value(), 4);
  table().rowBar().triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(grid.topRow(), 6);
}

// Turning the event loop would normally draw the text; with redraw off it must not, and switching
// redraw on must catch up on what was missed.
TEST_F(RenderedGrid, NothingShowsWhileRedrawIsOff) {
  render();
  grid.setRedraw(false);
  grid.setTextMatrix(1, 1, "late");
  turnEventLoop();
  EXPECT_EQ(item(1, 1).text(), "");
  grid.setRedraw(true);
  turnEventLoop();
  EXPECT_EQ(item(1, 1).text(), "late");
}

// ---- Forms ----

class FormsTest : public ::testing::Test {
 protected:
  // The form windows watch the window system from before a form exists, and they go first at the
  // end, while the system and the owner are still there.
  ui::WindowSystem windows;
  QWidget owner;
  FormWindows forms{windows, &owner};
};

TEST_F(FormsTest, FormCreatedLaterBecomesATopLevelWindowWhileVisible) {
  owner.show();
  auto form = std::make_unique<ui::Form>("frmCCA", windows);
  form->setCaption("Waiting");
  form->setControlBox(false);
  form->setTopMost(true);
  form->setBorderStyle(ui::Form::BorderStyle::FixedSingle);
  form->move(0, 0, 4500, 1500);
  auto& label = form->add<ui::Label>("lblCCA");
  label.setCaption("Waiting for calibration");

  // The window is made along with the form but stays hidden until the form is shown.
  QWidget* window = forms.windowFor(*form);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isVisible());
  form->show();
  EXPECT_TRUE(window->isWindow());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(window->windowTitle(), "Waiting");
  EXPECT_EQ(window->size(), QSize(300, 100));
  const Qt::WindowFlags flags = window->windowFlags();
  // Above its owner only: kept above every window it would hide the boxes raised meanwhile.
  EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->parentWidget(), &owner);
  // A form without a control box loses the system menu, minimize and close buttons together.
  EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  auto* shown = window->findChild<QLabel*>("lblCCA");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), "Waiting for calibration");

  form->hide();
  EXPECT_FALSE(window->isVisible());

  form->show();
  // A QPointer turns null when its widget is deleted, so it can tell hidden from gone after the
  // form has been destroyed.
  const QPointer<QWidget> gone = window;
  form.reset();  // hidden now, deleted when the event loop comes back
  EXPECT_FALSE(gone->isVisible());
  // No event loop runs in this test, so the postponed deletion has to be delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
}

// Closing runs from the window back to the form, and hiding the window as a result must not raise
// Unload a second time.
TEST_F(FormsTest, ClosingTheWindowUnloadsTheForm) {
  ui::Form form("frmProgress", windows);
  int unloads = 0;
  form.Unload.connect([&] { ++unloads; });
  form.show();
  QWidget* window = forms.windowFor(form);
  ASSERT_NE(window, nullptr);
  window->close();  // as the title bar's close button does
  EXPECT_EQ(unloads, 1);
  EXPECT_FALSE(form.loaded());
  EXPECT_FALSE(window->isVisible());
}

// ---- Dialogs ----

TEST(MessageBoxLookTest, StyleGivesButtonsDefaultAndIcon) {
  using B = QMessageBox;
  // A style adds up three choices: the set of buttons, which of them is the default, and the icon.
  struct Case {
    int32_t style;
    std::vector<B::StandardButton> buttons;
    B::StandardButton defaultButton;
    B::Icon icon;
  };
  namespace mb = ui::mb;
  // The default is a position in the button list, so the order of the buttons counts: the second
  // of OK and Cancel is Cancel. Without a default flag the first button is taken.
  const std::vector<Case> cases = {
      {mb::kOkOnly, {B::Ok}, B::Ok, B::NoIcon},
      {mb::kOkCancel | mb::kDefaultButton2, {B::Ok, B::Cancel}, B::Cancel, B::NoIcon},
      {mb::kAbortRetryIgnore | mb::kDefaultButton3 | mb::kCritical,
       {B::Abort, B::Retry, B::Ignore},
       B::Ignore,
       B::Critical},
      {mb::kYesNoCancel | mb::kDefaultButton2 | mb::kQuestion,
       {B::Yes, B::No, B::Cancel},
       B::No,
       B::Question},
      {mb::kYesNo | mb::kExclamation, {B::Yes, B::No}, B::Yes, B::Warning},
      {mb::kRetryCancel | mb::kInformation, {B::Retry, B::Cancel}, B::Retry, B::Information},
  };
  for (const Case& c : cases) {
    const MessageBoxLook look = messageBoxLook(c.style);
    EXPECT_EQ(look.buttons, c.buttons) << c.style;
    EXPECT_EQ(look.defaultButton, c.defaultButton) << c.style;
    EXPECT_EQ(look.icon, c.icon) << c.style;
  }
}

TEST(MessageBoxLookTest, ButtonsAnswerInTheModelsNumbers) {
  using B = QMessageBox;
  namespace mb = ui::mb;
  // Help stands for a button the model has no answer for; it gives 0.
  const std::vector<std::pair<B::StandardButton, int32_t>> cases = {
      {B::Ok, mb::kOk},         {B::Cancel, mb::kCancel},
      {B::Abort, mb::kAbort},   {B::Retry, mb::kRetry},
      {B::Ignore, mb::kIgnore}, {B::Yes, mb::kYes},
      {B::No, mb::kNo},         {B::Help, 0},
  };
  for (const auto& [button, answer] : cases) EXPECT_EQ(answerFor(button), answer) << button;
}

// The text holds pairs of description and pattern. A pattern repeated in the description is
// dropped and written anew from the pair, "*.*" becomes "*" so that names without a dot match too,
// and semicolons between patterns become spaces.
TEST(FileDialogTest, FilterTextBecomesQtNameFilters) {
  EXPECT_EQ(nameFilters("Chem Files(*.chem)|*.chem|All Files (*.*)|*.*"),
            QStringList({"Chem Files (*.chem)", "All Files (*)"}));
  EXPECT_EQ(nameFilters("Images|*.bmp;*.png"), QStringList({"Images (*.bmp *.png)"}));
  EXPECT_TRUE(nameFilters("").isEmpty());
}

// ---- Host window ----

class HostWindow : public ::testing::Test {
 protected:
  // The window is declared last and so goes first, because a surface must not be destroyed while a
  // tab still shows it.
  ui::WindowSystem windows;
  ui::Hwnd container = windows.create("Container");
  ui::UserControl surface{"UserControl1", windows, container};
  MainWindow window;
};

// The pointer is over a label, yet the message must go to the surface's handle, and only once
// although the event climbs through several parent widgets.
TEST_F(HostWindow, WheelOverTheSurfaceGoesToItsWindowProcedureOnce) {
  surface.move(0, 0, 6000, 4500);
  auto& label = surface.add<ui::Label>("lblInfo");
  label.move(750, 750, 1500, 375);
  struct Message {
    ui::Hwnd hwnd;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::vector<Message> received;
  ui::WindowProcId proc =
      windows.registerProc([&](ui::Hwnd h, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
        received.push_back({h, m, w, l});
        return 0;
      });
  windows.setWindowProc(surface.hwnd(), proc);
  Renderer& renderer = window.addControlTab("Calibration", surface);
  window.show();

  QWidget* target = renderer.widgetFor(label);
  const QPoint global = target->mapToGlobal(QPoint(3, 4));
  QWheelEvent wheel(QPointF(3, 4), QPointF(global), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::ShiftModifier, Qt::NoScrollPhase, false);
  // As the window system delivers it: passed up to the parents while nobody takes it.
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  // notify() is called directly because sendEvent() would clear the spontaneous mark set above.
  qApp->notify(target, &wheel);

  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].hwnd, surface.hwnd());
  EXPECT_EQ(received[0].msg, ui::msg::kMouseWheel);
  // The high word holds the turn, negative towards the user, and the low word the keys held down.
  // The position in lParam is in screen and not in widget coordinates.
  EXPECT_EQ(ui::hiWordSigned(received[0].wParam), -120);
  EXPECT_EQ(ui::loWord(received[0].wParam), 0x04);  // shift
  EXPECT_EQ(ui::loWordSigned(static_cast<uintptr_t>(received[0].lParam)), global.x());
  EXPECT_EQ(ui::hiWordSigned(static_cast<uintptr_t>(received[0].lParam)), global.y());
}

TEST_F(HostWindow, ScreenRectanglesOfTheSurfaceAndItsContainer) {
  surface.move(0, 0, 4500, 3000);
  Renderer& renderer = window.addControlTab("Chemistry", surface);
  window.show();
  // Moved after it is shown, so rectangles recorded at the first showing would be out of date; the
  // turn of the event loop lets the move arrive.
  window.move(40, 30);
  QCoreApplication::processEvents();

  const QWidget* root = renderer.rootWidget();
  const QPoint topLeft = root->mapToGlobal(QPoint(0, 0));
  const auto rect = windows.rect(surface.hwnd());
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(rect->left, topLeft.x());
  EXPECT_EQ(rect->top, topLeft.y());
  // 4500 by 3000 twips are 300 by 200 pixels.
  EXPECT_EQ(rect->right - rect->left, 300);
  EXPECT_EQ(rect->bottom - rect->top, 200);
  const auto outer = windows.rect(container);
  ASSERT_TRUE(outer.has_value());
  EXPECT_LE(outer->left, rect->left);
  EXPECT_GE(outer->right, rect->right);
  EXPECT_GE(window.tabs().currentWidget()->width(), 300);
}

TEST_F(HostWindow, CloseHandlerAndMessageTab) {
  int closes = 0;
  window.setCloseHandler([&] { ++closes; });
  window.addMessageTab("Chemistry", "The plug-in library is missing.");
  window.show();
  auto* label = qobject_cast<QLabel*>(window.tabs().widget(0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "The plug-in library is missing.");
  EXPECT_EQ(window.tabs().tabText(0), "Chemistry");
  // No busy query is set, so the window closes without asking.
  window.close();
  EXPECT_EQ(closes, 1);
}

TEST_F(HostWindow, RemovedTabNoLongerFollowsTheSurface) {
  auto& label = surface.add<ui::Label>("lblGone");
  window.addControlTab("Panel", surface);
  window.removeControlTab(surface);
  label.setCaption("after");  // would reach deleted widgets if still observed
  EXPECT_EQ(window.tabs().count(), 0);
  // Delivers postponed deletions within the test, so that a wrong use of the removed widgets shows
  // here and not in a later test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- Event loop and screenshots ----

TEST(EventPumpTest, ClockTimersTickInQtsLoopAndWaitsTurnIt) {
  RealClock clock;
  // Held for the whole test and declared after the clock, so it is gone before the clock it
  // serves.
  auto pump = installEventPump(clock);
  int ticks = 0;
  ClockTimer timer(clock, [&] { ++ticks; });
  timer.setInterval(20);
  timer.setEnabled(true);
  QEventLoop loop;
  QTimer::singleShot(200, &loop, &QEventLoop::quit);
  loop.exec();
  // About ten ticks fit into 200 ms; asking for two leaves room for a slow machine.
  EXPECT_GE(ticks, 2);

  bool qtEventRan = false;
  // A queued call runs only when Qt handles events, so the flag proves that doEvents() turned Qt's
  // loop.
  QMetaObject::invokeMethod(
      qApp, [&] { qtEventRan = true; }, Qt::QueuedConnection);
  clock.doEvents();
  EXPECT_TRUE(qtEventRan);
}

TEST_F(RenderedScreen, ScreenshotIsWrittenAndNotBlank) {
  surface.move(0, 0, 3000, 1500);
  surface.setBackColor(ui::color::kWhite);
  auto& picture = surface.add<ui::PictureBox>("picMark");
  picture.move(150, 150, 900, 900);
  picture.setBackColor(ui::color::kRed);
  auto& button = surface.add<ui::CommandButton>("btnOk");
  button.move(1200, 150, 1500, 450);
  button.setCaption("OK");
  render();

  const std::string path =
      (std::filesystem::temp_directory_path() / "kv_qt_screenshot_test.png").string();
  // The path is the same in every run, so a picture left by an earlier one must not be taken for
  // this one's.
  std::filesystem::remove(path);
  ASSERT_TRUE(saveScreenshot(*renderer->rootWidget(), path));
  QImage image(QString::fromStdString(path));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(200, 100));
  std::set<QRgb> colours;
  // Every third pixel is enough to meet both the white ground and the red square; a blank picture
  // would yield a single colour.
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 1u);
  // The square covers pixels 10 to 70 both ways, so this point lies well inside it.
  EXPECT_EQ(image.pixelColor(30, 30), QColor(255, 0, 0));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kv::app::qt
