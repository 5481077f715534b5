// A small plug-in for the hosting tests: properties of each access kind, methods with
// by-reference parameters and an object parameter, and a Show handler that uses the host's
// device object.
#include <array>

#include "host/plugin_control.h"

namespace {

using kv::host::Container;
using kv::host::PluginControl;

// Registers its members by name in the constructor, with handlers that capture this and so are
// tied to the object's lifetime. The label is added there too, because onShow looks it up by name.
class EchoControl : public PluginControl {
 public:
  explicit EchoControl(Container& c) : PluginControl("Echo", c) {
    auto& d = dispatch();
    d.property("Caption", [] { return kv::host::Value(std::string("Echo")); });
    d.typedProperty<int16_t>(
        "TargetAddress", [this] { return address_; }, [this](int16_t v) { address_ = v; });
    // The getter is left empty here, and the setter for Shows below, so each of these properties
    // has one direction.
    d.typedProperty<std::string>("TargetInfo", {}, [this](std::string v) { info_ = v; });
    d.typedProperty<int32_t>("Shows", [this] { return shows_; }, {});
    // Widened before adding, so 32767 + 1 gives 32768 instead of wrapping.
    d.method<int16_t, int16_t>("Add", [](int16_t a, int16_t b) { return int32_t(a) + b; });
    d.method<int16_t, int16_t>("Swap", [](int16_t& a, int16_t& b) { std::swap(a, b); });
    d.method<kv::ui::Control*>("HideIt", [](kv::ui::Control* c) { c->setVisible(false); });
    d.method<>("Fail", []() -> int32_t {
      throw kv::ui::RuntimeError(kv::ui::err::kSubscriptOutOfRange, "Subscript out of range");
    });
    surface().add<kv::ui::Label>("lblInfo");
  }

 protected:
  void onShow() override {
    ++shows_;
    surface().get<kv::ui::Label>("lblInfo").setCaption(info_);
    std::array<uint8_t, 2> word{0x01, 0x00};
    // Uses the address last set through TargetAddress, or 0 if none was.
    container().Parent()->I2CWriteBlock(0x00, 2, word, address_);
  }

 private:
  int16_t address_ = 0;
  std::string info_;
  int32_t shows_ = 0;
};

}  // namespace

// Returns 1 and leaves *control untouched if the version differs or a pointer is null. On success
// the caller receives an object made with new.
extern "C" int32_t kvCreateControl(int32_t version, Container* container, PluginControl** control) {
  if (version != kv::host::kContractVersion || !container || !control) return 1;
  *control = new EchoControl(*container);
  return 0;
}
