/*
 * Checks the progress window's life cycle and the routing of mouse wheel messages through a hooked
 * window procedure, all on a simulated window system. The wheel tests put a control inside a host
 * window and give it a base procedure that records what reaches it. A wheel message is then sent
 * at chosen points, and the result shows whether the hook took it or handed it on. The last test
 * covers the scrolling arithmetic of a grid by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "chemistry/screens/mouse_wheel.h"
#include "chemistry/screens/progress_window.h"

namespace kv::chem {
namespace {

TEST(ProgressWindow, OneWindowWhateverTheCallsAndItsCancel) {
  ui::WindowSystem windows;
  int windowsShown = 0;
  windows.TopLevelCreated.connect([&](ui::Control&) { ++windowsShown; });
  ProgressWindow p(windows);
  p.DoProgress("Chemistry Selection", "Writing Chemical Information - Please Wait");
  p.DoProgress("Reading DFI", "Saving data flash from device to file");
  EXPECT_TRUE(p.form().visible());
  EXPECT_TRUE(p.form().topMost());
  EXPECT_EQ(p.form().caption(), "Reading DFI");
  EXPECT_EQ(p.form().get<ui::Label>("lblProgress").caption(),
            "Saving data flash from device to file");
  p.SetProgress(50);
  EXPECT_EQ(p.form().get<ui::ProgressBar>("prgProgress").value(), 50);
  EXPECT_FALSE(p.form().get<ui::CommandButton>("cmdProgress").visible());
  // The button is still hidden at this point; Click runs its handler all the same. Cancelling sets
  // a flag and changes the label, and the form stays loaded until StopProgress.
  p.form().get<ui::CommandButton>("cmdProgress").Click();
  EXPECT_TRUE(p.m_bCancel);
  EXPECT_EQ(p.form().get<ui::Label>("lblProgress").caption(),
            "CANCELLATION IN PROGRESS - please wait a few seconds");
  p.StopProgress();
  EXPECT_FALSE(p.form().loaded());
  EXPECT_FALSE(p.m_bFormLoaded);
  // StopProgress clears the cancel flag, so a caller that wants to know about a cancellation must
  // read it before stopping.
  EXPECT_FALSE(p.m_bCancel);
}

class Wheel : public ::testing::Test {
 protected:
  void SetUp() override {
    host = windows.create("HostWindow");
    control = windows.create("UserControl", host);
    windows.setRect(host, {0, 0, 800, 600});
    windows.setRect(control, {100, 100, 500, 400});
    base = windows.registerProc([this](ui::Hwnd, uint32_t m, uintptr_t, intptr_t) {
      passedOn.push_back(m);
      // The 5 marks the base procedure's answer: a sender that gets 5 knows the message was passed
      // on, while 0 means the hook dealt with it.
      return intptr_t{5};
    });
    windows.setWindowProc(control, base);
  }
  intptr_t wheel(int rotation, int x, int y) {
    auto p = ui::packWheel(0, rotation, x, y);
    return windows.sendMessage(control, ui::msg::kMouseWheel, p.wParam, p.lParam);
  }
  ui::WindowSystem windows;
  ui::Hwnd host = 0, control = 0;
  ui::WindowProcId base = 0;
  std::vector<uint32_t> passedOn;
  std::vector<int> controlTurns;
  WheelTargets targets{nullptr, nullptr,
                       [this](int, int r, int, int) { controlTurns.push_back(r); }};
};

TEST_F(Wheel, HooksOnceAndUnhookRestoresTheWindow) {
  WheelHook hook(windows, targets);
  hook.HookWheel(control);
  // If the second call saved the current procedure, it would save the hook itself, and passing a
  // message on would lead back into the hook without end.
  hook.HookWheel(control);
  EXPECT_EQ(windows.getProp(control, "PrevWndProc"), base) << "a second hook keeps the first";
  EXPECT_EQ(windows.sendMessage(control, 0x0100, 0, 0), 5);
  EXPECT_EQ(passedOn, std::vector<uint32_t>{0x0100});
  hook.UnhookWheel(control);
  EXPECT_EQ(windows.windowProc(control), base);
  EXPECT_EQ(windows.getProp(control, "PrevWndProc"), 0);
}

TEST_F(Wheel, OverTheControlItsHandlerScrolls) {
  WheelHook hook(windows, targets);
  hook.HookWheel(control);
  EXPECT_EQ(wheel(-120, 200, 200), 0);
  EXPECT_EQ(controlTurns, std::vector<int>{-120});
  EXPECT_TRUE(passedOn.empty());
}

TEST_F(Wheel, OverTheHostOutsideTheControlNothingIsCalledOrPassedOn) {
  WheelHook hook(windows, targets);
  hook.HookWheel(control);
  // The point (700, 50) lies in the host but above the control's top at 100.
  EXPECT_EQ(wheel(120, 700, 50), 0);
  EXPECT_TRUE(controlTurns.empty());
  EXPECT_EQ(std::count(passedOn.begin(), passedOn.end(), ui::msg::kMouseWheel), 0)
      << "the wheel message is not passed on (the drop-down query may be)";
  EXPECT_EQ(wheel(120, 900, 900), 5) << "outside both: passed on";
}

TEST_F(Wheel, AFailingHandlerIsContained) {
  // The handler is replaced before the hook is built, so the test does not depend on whether the
  // hook copies the targets. The message still counts as handled and returns 0.
  targets.controlWheel = [](int, int, int, int) { throw std::runtime_error("boom"); };
  WheelHook hook(windows, targets);
  hook.HookWheel(control);
  EXPECT_EQ(wheel(-120, 200, 200), 0);
}

TEST(ScrollGridByWheel, StepsByVisibleRowsWithinTheGrid) {
  ui::FlexGrid g("grdChemistry");
  g.setRows(12);
  // Room for six rows of 240: the fixed row 0 and five that scroll. One notch moves four rows,
  // from 1 to 5, so one row stays in view.
  g.move(0, 0, 3000, 240 * 6);
  ASSERT_EQ(g.topRow(), 1);
  ScrollGridByWheel(g, -120);
  EXPECT_EQ(g.topRow(), 5);
  ScrollGridByWheel(g, 120);
  EXPECT_EQ(g.topRow(), 1);
  ScrollGridByWheel(g, 120);
  EXPECT_EQ(g.topRow(), 1) << "never above row 1";
  // From row 1 the notches lead to 5 and then towards 9, but with rows 1 to 11 and five in view
  // the top row can be at most 11 - 5 + 1 = 7.
  for (int i = 0; i < 5; ++i) ScrollGridByWheel(g, -120);
  EXPECT_EQ(g.topRow(), 7) << "stops with the last row at the bottom: 7 to 11 fill the grid";
  EXPECT_TRUE(g.rowIsVisible(11));
  ui::FlexGrid small("g");
  small.setRows(3);
  ScrollGridByWheel(small, -120);
  EXPECT_EQ(small.topRow(), 1);
}

}  // namespace
}  // namespace kv::chem
