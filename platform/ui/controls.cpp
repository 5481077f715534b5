#include "platform/ui/controls.h"

namespace kv::ui {
namespace {

// Assigns and notifies only on a real change.
template <class T>
bool assign(T& field, T value) {
  // The caller does the notifying: true means the field now holds a different value.
  if (field == value) return false;
  field = std::move(value);
  return true;
}

// Never returns, so callers need no return after it and the code below a failed check does not
// run.
void invalidValue() { throw RuntimeError(err::kInvalidPropertyValue, "Invalid property value"); }

}  // namespace

void CaptionedControl::setCaption(std::string c) {
  if (assign(caption_, std::move(c))) notify(Prop::Caption);
}

Label::Label(std::string name) : CaptionedControl(Kind::Label, std::move(name)) {}
void Label::setAlignment(Alignment a) {
  if (assign(alignment_, a)) notify(Prop::Style);
}
void Label::setWordWrap(bool w) {
  if (assign(wordWrap_, w)) notify(Prop::Style);
}
void Label::setTransparent(bool t) {
  if (assign(transparent_, t)) notify(Prop::Style);
}

CommandButton::CommandButton(std::string name)
    : CaptionedControl(Kind::CommandButton, std::move(name)) {}

CheckBox::CheckBox(std::string name) : CaptionedControl(Kind::CheckBox, std::move(name)) {}
void CheckBox::setValue(int v) {
  if (v < kUnchecked || v > kGrayed) invalidValue();
  if (!assign(value_, v)) return;
  notify(Prop::Value);
  Click();
}
bool CheckBox::userClick() {
  if (!reachable()) return false;
  // A grayed box (2) becomes checked (1), because only kChecked leads to kUnchecked.
  return guarded([this] { setValue(value_ == kChecked ? kUnchecked : kChecked); }, "Click");
}

OptionButton::OptionButton(std::string name)
    : CaptionedControl(Kind::OptionButton, std::move(name)) {}
// Setting false clears this button alone, without Click, and can leave the group with nothing
// selected.
void OptionButton::setValue(bool v) {
  if (!assign(value_, v)) return;
  if (v && parent()) {
    // This button is already set here, so an observer told of a cleared sibling sees the new
    // selection. Siblings are written directly: they notify Value but raise no Click.
    for (const auto& sibling : parent()->children()) {
      auto* other = dynamic_cast<OptionButton*>(sibling.get());
      if (other && other != this && other->value_) {
        other->value_ = false;
        other->notify(Prop::Value);
      }
    }
  }
  notify(Prop::Value);
  if (v) Click();
}
bool OptionButton::userClick() {
  if (!reachable()) return false;
  // setValue(true) would return early on a selected button, so Click is raised directly.
  if (value_) return guarded([this] { Click(); }, "Click");
  return guarded([this] { setValue(true); }, "Click");
}

TextBox::TextBox(std::string name) : Control(Kind::TextBox, std::move(name)) {
  setBackColor(color::kWindowBackground);
}
// Ignores Locked and MaxLength, which bind only userType(). A Change handler that sets the same
// text again stops at assign() and does not recurse.
void TextBox::setText(std::string t) {
  if (!assign(text_, std::move(t))) return;
  notify(Prop::Text);
  Change();
}
void TextBox::setLocked(bool l) {
  if (assign(locked_, l)) notify(Prop::Style);
}
// Text already in the box is not shortened when the limit drops.
void TextBox::setMaxLength(int n) {
  if (n < 0) invalidValue();
  if (assign(maxLength_, n)) notify(Prop::Style);
}
void TextBox::setMultiLine(bool m) {
  if (assign(multiLine_, m)) notify(Prop::Style);
}
void TextBox::setAlignment(Alignment a) {
  if (assign(alignment_, a)) notify(Prop::Style);
}
bool TextBox::userType(const std::string& t) {
  if (!reachable() || locked_) return false;
  std::string typed = maxLength_ > 0 && t.size() > static_cast<size_t>(maxLength_)
                          ? t.substr(0, static_cast<size_t>(maxLength_))
                          : t;
  return guarded([&] { setText(std::move(typed)); }, "Change");
}

Frame::Frame(std::string name) : CaptionedControl(Kind::Frame, std::move(name)) {}

PictureBox::PictureBox(std::string name) : Control(Kind::PictureBox, std::move(name)) {}
void PictureBox::setPicture(std::string p) {
  if (assign(picture_, std::move(p))) notify(Prop::Style);
}
void PictureBox::setBorder(bool b) {
  if (assign(border_, b)) notify(Prop::Style);
}

Image::Image(std::string name) : Control(Kind::Image, std::move(name)) {}
void Image::setPicture(std::string p) {
  if (assign(picture_, std::move(p))) notify(Prop::Style);
}
void Image::setStretch(bool s) {
  if (assign(stretch_, s)) notify(Prop::Style);
}

Shape::Shape(std::string name) : Control(Kind::Shape, std::move(name)) {}
void Shape::setForm(Form f) {
  if (assign(form_, f)) notify(Prop::Style);
}
void Shape::setBorderColor(Color c) {
  if (assign(borderColor_, c)) notify(Prop::Style);
}
void Shape::setBorderWidth(int w) {
  if (w < 1) invalidValue();
  if (assign(borderWidth_, w)) notify(Prop::Style);
}

ProgressBar::ProgressBar(std::string name) : Control(Kind::ProgressBar, std::move(name)) {}
// Min stays strictly below Max, and the value is pulled up with it: value 10 with setMin(20)
// becomes 20, reported as Range only. To move 0..100 to 200..300, set Max first, since setMin(200)
// would throw.
void ProgressBar::setMin(int v) {
  if (v >= max_) invalidValue();
  min_ = v;
  if (value_ < min_) value_ = min_;
  notify(Prop::Range);
}
void ProgressBar::setMax(int v) {
  if (v <= min_) invalidValue();
  max_ = v;
  if (value_ > max_) value_ = max_;
  notify(Prop::Range);
}
void ProgressBar::setValue(int v) {
  if (v < min_ || v > max_) invalidValue();
  if (assign(value_, v)) notify(Prop::Value);
}

Timer::Timer(std::string name, Clock& clock)
    : Control(Kind::Timer, std::move(name)),
      timer_(clock, [this] { inHandlerScope([this] { Tick(); }); }) {
  Control::setEnabled(false);
}
void Timer::setInterval(int32_t ms) {
  if (ms < 0) invalidValue();
  timer_.setInterval(ms);
  notify(Prop::Value);
}
void Timer::setEnabled(bool e) {
  timer_.setEnabled(e);
  Control::setEnabled(e);
}

Form::Form(std::string name, WindowSystem& windows)
    : CaptionedControl(Kind::Form, std::move(name)),
      windows_(windows),
      hwnd_(windows.create("Form")) {
  Control::setVisible(false);
  // The window handle exists by now, so hwnd() is valid for whoever receives this call.
  windows_.TopLevelCreated(*this);
}
Form::~Form() {
  // Announced while the window still exists; the handle is destroyed afterwards.
  windows_.TopLevelDestroyed(*this);
  windows_.destroy(hwnd_);
}
void Form::setBorderStyle(BorderStyle b) {
  if (assign(borderStyle_, b)) notify(Prop::Style);
}
void Form::setStartUpPosition(StartUp s) {
  if (assign(startUp_, s)) notify(Prop::Style);
}
void Form::setControlBox(bool b) {
  if (assign(controlBox_, b)) notify(Prop::Style);
}
void Form::setShowInTaskbar(bool b) {
  if (assign(showInTaskbar_, b)) notify(Prop::Style);
}
void Form::setTopMost(bool t) {
  if (assign(topMost_, t)) notify(Prop::Style);
}
void Form::show() {
  if (!loaded_) {
    // Set before Load is raised, so a handler that calls show() does not load again. Handlers run
    // before the form turns visible.
    loaded_ = true;
    notify(Prop::Loaded);
    Load();
  }
  setVisible(true);
}
void Form::hide() { setVisible(false); }
void Form::unload() {
  if (!loaded_) return;
  // Handlers still see loaded() as true. The window handle survives, and the next show() raises
  // Load again, which it does not after a mere hide().
  Unload();
  setVisible(false);
  loaded_ = false;
  notify(Prop::Loaded);
}

UserControl::UserControl(std::string name, WindowSystem& windows, Hwnd parentWindow)
    : Control(Kind::UserControl, std::move(name)),
      windows_(windows),
      hwnd_(windows.create("UserControl", parentWindow)) {}
UserControl::~UserControl() { windows_.destroy(hwnd_); }

std::string picturePath(const Control& c, const std::string& picture) {
  if (picture.empty() || picture.front() == '/') return picture;
  // The walk starts at the control itself and passes surfaces whose folder is empty. With folder
  // "/opt/p", "a.bmp" gives "/opt/p/a.bmp"; with no folder found the relative path comes back
  // unchanged.
  for (const Control* p = &c; p; p = p->parent()) {
    const auto* surface =
        p->kind() == Kind::UserControl ? static_cast<const UserControl*>(p) : nullptr;
    if (surface && !surface->pictureFolder().empty())
      return surface->pictureFolder() + "/" + picture;
  }
  return picture;
}

}  // namespace kv::ui
