/*
 * Checks the packing of mouse-wheel parameters and the subclassing of windows. The hook finds the
 * procedure it replaced through a number kept in a window property, swallows wheel messages and
 * passes the rest down, until the old procedure is put back. Destroyed windows and unregistered
 * procedure numbers must answer 0, false or nothing.
 */
#include "platform/ui/window.h"

#include <gtest/gtest.h>

namespace kv::ui {
namespace {

TEST(WheelMessage, PacksAndUnpacksSignedFields) {
  struct {
    // Low words are read back unsigned and high words signed, so x = 65535 stays 65535 while y =
    // -5 must keep its sign.
    int keys, rotation, x, y;
  } cases[] = {{0, 120, 300, 200}, {8, -120, 1, -5}, {0xFFFF, -32768, 65535, 32767}};
  for (auto& c : cases) {
    WheelParams p = packWheel(c.keys, c.rotation, c.x, c.y);
    EXPECT_EQ(loWord(p.wParam), c.keys);
    EXPECT_EQ(hiWordSigned(p.wParam), c.rotation);
    EXPECT_EQ(loWord(static_cast<uintptr_t>(p.lParam)), c.x);
    EXPECT_EQ(hiWordSigned(static_cast<uintptr_t>(p.lParam)), c.y);
  }
}

TEST(Subclassing, ChainsToThePreviousProcedureAndRestoresIt) {
  WindowSystem ws;
  Hwnd host = ws.create("HostWindow");
  Hwnd ctl = ws.create("UserControl", host);
  EXPECT_EQ(ws.parent(ctl), host);

  std::vector<uint32_t> base;
  WindowProcId baseProc = ws.registerProc([&](Hwnd, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
    base.push_back(m);
    return 7;
  });
  ws.setWindowProc(ctl, baseProc);

  int wheels = 0;
  WindowProcId hook = ws.registerProc([&](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == msg::kMouseWheel) {
      ++wheels;
      return intptr_t{0};
    }
    return ws.callWindowProc(ws.getProp(h, "PrevWndProc"), h, m, w, l);
  });
  // The inner call runs first: it installs the hook and returns baseProc, which is then stored. A
  // message delivered between the two steps would find 0 in the property and get the default
  // procedure's answer, not 7.
  ws.setProp(ctl, "PrevWndProc", ws.setWindowProc(ctl, hook));

  auto p = packWheel(0, -120, 10, 10);
  EXPECT_EQ(ws.sendMessage(ctl, msg::kMouseWheel, p.wParam, p.lParam), 0);
  EXPECT_EQ(ws.sendMessage(ctl, 0x0100, 0, 0), 7);
  EXPECT_EQ(wheels, 1);
  EXPECT_EQ(base, std::vector<uint32_t>{0x0100});

  ws.setWindowProc(ctl, ws.removeProp(ctl, "PrevWndProc"));
  EXPECT_EQ(ws.windowProc(ctl), baseProc);
  EXPECT_EQ(ws.getProp(ctl, "PrevWndProc"), 0);
  ws.sendMessage(ctl, msg::kMouseWheel, p.wParam, p.lParam);
  EXPECT_EQ(wheels, 1);
}

TEST(Subclassing, GoneWindowsAndUnknownProceduresAreHarmless) {
  WindowSystem ws;
  Hwnd h = ws.create("Form");
  EXPECT_EQ(ws.callWindowProc(12345, h, msg::kComboGetDroppedState, 0, 0), 0);
  ws.destroy(h);
  EXPECT_FALSE(ws.isWindow(h));
  EXPECT_EQ(ws.sendMessage(h, msg::kMouseWheel, 0, 0), 0);
  EXPECT_FALSE(ws.setProp(h, "PrevWndProc", 1));
  EXPECT_EQ(ws.setWindowProc(h, ws.defaultProc()), 0);
  EXPECT_FALSE(ws.rect(h).has_value());
}

}  // namespace
}  // namespace kv::ui
