// A plug-in with one control of each kind, for the script runner's tests: a button that
// counts and asks a question, a check box, a locked and an open text box, a grid, a timer, a
// form shown on demand, a file dialog, and a wheel handler on its window.
#include <memory>

#include "host/plugin_control.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"

namespace {

using namespace kv;

// The constructor builds every control and publishes the counters through dispatch(), so a test
// can work a control and then read the effect by name.
class PanelControl : public host::PluginControl {
 public:
  explicit PanelControl(host::Container& c)
      : PluginControl("Panel", c), form_("frmWait", c.windows()) {
    auto& s = surface();
    auto& count = s.add<ui::Label>("lblCount");
    count.setCaption("0");
    auto& btn = s.add<ui::CommandButton>("btnCount");
    btn.setCaption("&Count");
    btn.Click.connect([this, &count] {
      // The first count shows before the question opens, so the caption already has it while the
      // box waits. Yes adds one more without asking again: from 0, Yes ends at 2 and another
      // answer at 1.
      count.setCaption(std::to_string(++clicks_));
      if (container().dialogs().msgBox("Counted. Again?", ui::mb::kYesNo, "Panel") == ui::mb::kYes)
        count.setCaption(std::to_string(++clicks_));
    });
    s.add<ui::CheckBox>("chkOption").setCaption("Option");
    s.addElement<ui::TextBox>("txtEntry", 0);
    auto& locked = s.add<ui::TextBox>("txtLocked");
    locked.setLocked(true);
    auto& grid = s.add<ui::FlexGrid>("grdList");
    grid.setCols(2);
    grid.setRows(3);
    grid.setTextMatrix(0, 0, "ID");
    grid.setTextMatrix(1, 0, "1210");
    grid.setTextMatrix(2, 0, "315");
    // Takes column 0 of the row under the mouse, whichever column was clicked: row 2 gives "315",
    // the heading row gives "ID".
    grid.Click.connect([this, &grid] { picked_ = grid.textMatrix(grid.mouseRow(), 0); });
    auto& hidden = s.add<ui::CommandButton>("btnHidden");
    hidden.setVisible(false);
    auto& open = s.add<ui::CommandButton>("btnOpen");
    open.Click.connect([this] {
      ui::FileDialogOptions o;
      o.title = "Open chem File";
      o.cancelError = true;
      auto r = container().dialogs().showOpen(o);
      // Any error is recorded as "cancel". The grid writes the same field, so Picked holds
      // whichever happened last.
      picked_ = r.error ? "cancel" : r.fileName;
    });
    auto& showForm = s.add<ui::CommandButton>("btnForm");
    showForm.Click.connect([this] { form_.show(); });
    form_.add<ui::Label>("lblWait").setCaption("Waiting");
    tick_ = &s.add<ui::Timer>("tmrTick", c.clock());
    tick_->setInterval(1000);
    tick_->Tick.connect([this] { ++ticks_; });
    auto& hover = s.add<ui::Label>("lblHover");
    hover.MouseMove.connect(
        [&hover](int, int, float, float) { hover.setForeColor(ui::color::kRed); });

    auto& d = dispatch();
    d.property("Caption", [] { return host::Value(std::string("Panel")); });
    d.typedProperty<std::string>(
        "TargetInfo", [this] { return info_; }, [this](std::string v) { info_ = v; });
    // An empty setter leaves the property without a write side, as for Ticks, Wheel and Terminates
    // below.
    d.typedProperty<std::string>("Picked", [this] { return picked_; }, {});
    d.typedProperty<int32_t>("Ticks", [this] { return ticks_; }, {});
    d.typedProperty<int32_t>("Wheel", [this] { return wheel_; }, {});
    d.method<>("Shows", [this] { return shows_; });
    d.typedProperty<int32_t>("Terminates", [this] { return terminates_; }, {});
  }

 protected:
  void onShow() override {
    ++shows_;
    tick_->setEnabled(true);
    auto& w = container().windows();
    ui::WindowProcId proc = w.registerProc([this](ui::Hwnd, uint32_t m, uintptr_t wp, intptr_t) {
      // The high word must be read as signed: a notch towards the user arrives as -120, which
      // unsigned would add 65416. Two notches up and one down leave wheel_ at 120.
      if (m == ui::msg::kMouseWheel) wheel_ += ui::hiWordSigned(wp);
      return intptr_t{0};
    });
    w.setWindowProc(surface().hwnd(), proc);
  }

 protected:
  void onTerminate() override { ++terminates_; }

 private:
  ui::Form form_;
  ui::Timer* tick_;
  int32_t clicks_ = 0, shows_ = 0, ticks_ = 0, wheel_ = 0, terminates_ = 0;
  std::string info_, picked_;
};

}  // namespace

// The checks come before *control is written, so on 1 the caller's pointer is unchanged. The
// version must match exactly. On 0 the caller receives a new object that nothing here deletes.
extern "C" int32_t kvCreateControl(int32_t version, host::Container* container,
                                   host::PluginControl** control) {
  if (version != host::kContractVersion || !container || !control) return 1;
  *control = new PanelControl(*container);
  return 0;
}
