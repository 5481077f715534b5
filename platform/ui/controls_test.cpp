/*
 * Checks lookup, events, observers and lifetimes on a small control tree built under one surface.
 * Each test gets a fresh fixture, adds controls to root, connects handlers that count or record,
 * and then acts through setters or the user entry points. Expected counts cover the silent cases
 * too, such as an unchanged value or a disabled parent. Time moves only when a test runs the
 * virtual clock.
 */
#include "platform/ui/controls.h"

#include <gtest/gtest.h>

namespace kv::ui {
namespace {

class Screen : public ::testing::Test {
 protected:
  VirtualClock clock;  // outlives the timers on the screen
  WindowSystem windows;
  // Declared last and so destroyed first: its destructor still calls windows, and its timers refer
  // to clock.
  UserControl root{"UserControl1", windows, 0};
};

TEST_F(Screen, FindsControlsByNameAndArrayIndexIgnoringCase) {
  auto& frame = root.add<Frame>("frmVoltTemp");
  for (int i = 0; i < 5; ++i) frame.addElement<CheckBox>("chkTemp", i);
  auto& btn = frame.add<CommandButton>("btnCalibrate");
  EXPECT_EQ(root.find("CHKTEMP(3)"), &root.get<CheckBox>("chkTemp", 3));
  EXPECT_EQ(root.find("btncalibrate"), &btn);
  // The path leaves out the frame: a name and index are enough to find a control at any depth
  // below root.
  EXPECT_EQ(root.get<CheckBox>("chkTemp", 3).path(), "chkTemp(3)");
  EXPECT_EQ(root.find("chkTemp"), nullptr) << "an array element needs its index";
  EXPECT_EQ(root.find("chkTemp(x)"), nullptr);
  EXPECT_EQ(root.find("chkTemp(9)"), nullptr);
  // The index does not fit in 32 bits and must count as no match instead of throwing.
  EXPECT_EQ(root.find("chkTemp(99999999999)"), nullptr);
  try {
    root.get<Label>("btnCalibrate");
    FAIL() << "a control of another kind is no match";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kNoSuchControl);
  }
}

TEST_F(Screen, ControlArrayRaisesForAMissingElement) {
  ControlArray<Label> lblHelp;
  lblHelp.add(root.addElement<Label>("lblHelp", 0));
  lblHelp.add(root.addElement<Label>("lblHelp", 5));
  // The call takes the control's index, not its position: 5 is the second label added.
  EXPECT_EQ(lblHelp(5).index(), 5);
  try {
    lblHelp(1);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kNoSuchArrayElement);
  }
}

TEST_F(Screen, UserActionsNeedAVisibleEnabledPath) {
  auto& page = root.add<PictureBox>("picCalibration");
  auto& btn = page.add<CommandButton>("btnCalibrate");
  int clicks = 0;
  btn.Click.connect([&] { ++clicks; });
  EXPECT_TRUE(btn.userClick());
  page.setEnabled(false);
  EXPECT_FALSE(btn.userClick()) << "a disabled container disables its children";
  page.setEnabled(true);
  page.setVisible(false);
  EXPECT_FALSE(btn.userClick());
  EXPECT_FALSE(btn.shown());
  EXPECT_TRUE(btn.visible()) << "its own property is unchanged";
  // Only the click made while the page was enabled and visible arrived.
  EXPECT_EQ(clicks, 1);
}

TEST_F(Screen, CheckBoxValueRaisesClickFromCodeAndFromTheUser) {
  auto& chk = root.add<CheckBox>("chkStopUpdates");
  std::vector<int> seen;
  chk.Click.connect([&] { seen.push_back(chk.value()); });
  chk.setValue(CheckBox::kChecked);
  chk.setValue(CheckBox::kChecked);  // no change, no click
  chk.userClick();
  chk.userClick();
  // The first setValue gives 1, the repeat gives nothing, and the two user clicks give 0 and 1.
  // The handler reads the box, so this also shows that the value is stored before Click is raised.
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 1}));
  EXPECT_THROW(chk.setValue(3), RuntimeError);
}

TEST_F(Screen, OptionButtonsAreExclusiveWithinTheirContainer) {
  auto& a = root.addElement<OptionButton>("opt", 0);
  auto& b = root.addElement<OptionButton>("opt", 1);
  auto& frame = root.add<Frame>("frm");
  auto& c = frame.add<OptionButton>("optOther");
  a.userClick();
  // Clicked between a and b, so selecting b would clear it if the group reached beyond direct
  // siblings.
  c.userClick();
  b.userClick();
  EXPECT_FALSE(a.value());
  EXPECT_TRUE(b.value());
  EXPECT_TRUE(c.value()) << "another container is another group";
}

TEST_F(Screen, TypingRespectsLockedAndMaxLengthButCodeDoesNot) {
  auto& txt = root.add<TextBox>("txtActualCurrent");
  int changes = 0;
  txt.Change.connect([&] { ++changes; });
  txt.setMaxLength(4);
  EXPECT_TRUE(txt.userType("-2000"));
  // Five characters typed against a limit of 4 lose the last one.
  EXPECT_EQ(txt.text(), "-200");
  txt.setText("-2000");
  EXPECT_EQ(txt.text(), "-2000");
  txt.setLocked(true);
  EXPECT_FALSE(txt.userType("12"));
  EXPECT_EQ(txt.text(), "-2000");
  // One change from the cut typing and one from setText; the locked attempt adds none.
  EXPECT_EQ(changes, 2);
}

TEST_F(Screen, ProgressBarRefusesValuesOutsideItsRange) {
  auto& bar = root.add<ProgressBar>("prgCCA");
  bar.setMax(20);
  bar.setValue(20);
  EXPECT_THROW(bar.setValue(21), RuntimeError);
  EXPECT_THROW(bar.setValue(-1), RuntimeError);
  // Max equal to Min (0) would leave an empty range, so it is refused.
  EXPECT_THROW(bar.setMax(0), RuntimeError);
  // The refused calls left the value untouched.
  EXPECT_EQ(bar.value(), 20);
}

TEST_F(Screen, ObserversSeeChangesOfDescendantsOnlyWhenSomethingChanges) {
  auto& frame = root.add<Frame>("frmCCOffset");
  auto& lbl = frame.add<Label>("lblHelp");
  std::vector<std::pair<std::string, Prop>> seen;
  root.observe([&](Control& c, Prop p) { seen.emplace_back(c.path(), p); });
  lbl.setCaption("help");
  lbl.setCaption("help");
  frame.setVisible(false);
  // The label is hidden through its frame here, yet its font change still reaches the observer on
  // root.
  lbl.setFontBold(true);
  // Four calls give three records, because the repeated caption is silent.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<std::string, Prop>{"lblHelp", Prop::Caption}));
  EXPECT_EQ(seen[1], (std::pair<std::string, Prop>{"frmCCOffset", Prop::Visible}));
  EXPECT_EQ(seen[2], (std::pair<std::string, Prop>{"lblHelp", Prop::Font}));
}

TEST_F(Screen, AFailingHandlerIsReportedToTheNearestReporter) {
  auto& btn = root.add<CommandButton>("Command1");
  std::vector<std::string> reports;
  root.setErrorReporter([&](const std::string& r) { reports.push_back(r); });
  btn.Click.connect(
      [] { throw RuntimeError(err::kSubscriptOutOfRange, "Subscript out of range"); });
  // True means the click was delivered, even though its handler threw. The button has no reporter
  // of its own, so the error goes up to root's.
  EXPECT_TRUE(btn.userClick());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Command1"), std::string::npos);
  EXPECT_NE(reports[0].find("Subscript out of range"), std::string::npos);
}

TEST_F(Screen, TimerTicksThroughTheClockWhileEnabled) {
  auto& tmr = root.add<Timer>("tmrScan", clock);
  int ticks = 0;
  tmr.Tick.connect([&] { ++ticks; });
  tmr.setInterval(2000);
  EXPECT_FALSE(tmr.enabled()) << "a timer starts disabled";
  clock.runFor(5000);
  EXPECT_EQ(ticks, 0);
  tmr.setEnabled(true);
  clock.runFor(5000);
  // At 2000 ms the ticks fall at 2000 and 4000; a third would need 6000, beyond the 5000 run.
  EXPECT_EQ(ticks, 2);
  tmr.setEnabled(false);
  clock.runFor(5000);
  EXPECT_EQ(ticks, 2);
}

TEST_F(Screen, FormLoadsOnceAndUnloads) {
  Form frm("frmProgress", windows);
  std::vector<std::string> events;
  frm.Load.connect([&] { events.push_back("load"); });
  frm.Unload.connect([&] { events.push_back("unload"); });
  EXPECT_FALSE(frm.visible());
  frm.show();
  frm.show();
  EXPECT_TRUE(frm.loaded());
  EXPECT_TRUE(frm.visible());
  frm.unload();
  frm.unload();
  EXPECT_FALSE(frm.loaded());
  EXPECT_FALSE(frm.visible());
  // The second show() and the second unload() find the state already reached and raise nothing.
  EXPECT_EQ(events, (std::vector<std::string>{"load", "unload"}));
  // Unloading hides the form but keeps its window until the destructor.
  EXPECT_TRUE(windows.isWindow(frm.hwnd()));
}

}  // namespace
}  // namespace kv::ui
