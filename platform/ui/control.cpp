#include "platform/ui/control.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/text/names.h"

namespace kv::ui {

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::UserControl:
      return "UserControl";
    case Kind::Form:
      return "Form";
    case Kind::Frame:
      return "Frame";
    case Kind::PictureBox:
      return "PictureBox";
    case Kind::Label:
      return "Label";
    case Kind::CommandButton:
      return "CommandButton";
    case Kind::CheckBox:
      return "CheckBox";
    case Kind::OptionButton:
      return "OptionButton";
    case Kind::TextBox:
      return "TextBox";
    case Kind::Image:
      return "Image";
    case Kind::Shape:
      return "Shape";
    case Kind::FlexGrid:
      return "FlexGrid";
    case Kind::ProgressBar:
      return "ProgressBar";
    case Kind::Timer:
      return "Timer";
    case Kind::Chart:
      return "Chart";
  }
  return "Control";
}

Control::Control(Kind kind, std::string name, int index)
    : kind_(kind), name_(std::move(name)), index_(index) {}

Control::~Control() = default;

std::string Control::path() const {
  return index_ < 0 ? name_ : name_ + "(" + std::to_string(index_) + ")";
}

// Compares descendants only, each child before its own subtree, so of several matches the first in
// that order is returned.
Control* Control::find(std::string_view name, int index) const {
  for (const auto& child : children_) {
    if (text::sameName(child->name_, name) && child->index_ == index) return child.get();
    if (Control* c = child->find(name, index)) return c;
  }
  return nullptr;
}

Control* Control::find(std::string_view path) const {
  auto open = path.find('(');
  if (open == std::string_view::npos || path.back() != ')') return find(path, -1);
  std::string digits(path.substr(open + 1, path.size() - open - 2));
  // At most nine digits, so the number fits an int when atoi converts it. For example,
  // "chkTemp(3)" searches for chkTemp with index 3, while "chkTemp()" finds nothing.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return nullptr;
  return find(path.substr(0, open), std::atoi(digits.c_str()));
}

void Control::setVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  notify(Prop::Visible);
}

void Control::setEnabled(bool e) {
  if (e == enabled_) return;
  enabled_ = e;
  notify(Prop::Enabled);
}

void Control::move(int left, int top, int width, int height) {
  // Checked before a field is assigned, so a refused size leaves the old geometry whole and sends
  // no notice.
  if (width < 0 || height < 0)
    throw RuntimeError(err::kInvalidPropertyValue, "Invalid property value");
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  notify(Prop::Geometry);
}

void Control::setFont(const Font& f) {
  if (f.size <= 0) throw RuntimeError(err::kInvalidPropertyValue, "Invalid property value");
  font_ = f;
  notify(Prop::Font);
}

void Control::setFontBold(bool b) {
  if (b == font_.bold) return;
  font_.bold = b;
  notify(Prop::Font);
}

void Control::setFontSize(double s) {
  // Goes through setFont on a copy, so the size check applies and a refused size leaves the font
  // as it was.
  Font f = font_;
  f.size = s;
  setFont(f);
}

void Control::setForeColor(Color c) {
  if (c == foreColor_) return;
  foreColor_ = c;
  notify(Prop::ForeColor);
}

void Control::setBackColor(Color c) {
  if (c == backColor_) return;
  backColor_ = c;
  notify(Prop::BackColor);
}

void Control::setToolTipText(std::string t) {
  if (t == toolTip_) return;
  toolTip_ = std::move(t);
  notify(Prop::ToolTip);
}

bool Control::shown() const {
  for (const Control* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

bool Control::reachable() const {
  for (const Control* c = this; c; c = c->parent_)
    if (!c->visible_ || !c->enabled_) return false;
  return true;
}

bool Control::userClick() {
  if (!reachable()) return false;
  // True means that the click was delivered, not that the handler succeeded: guarded returns true
  // after a failure too.
  return guarded([this] { Click(); }, "Click");
}

bool Control::userMouseMove(float x, float y) {
  // Only visibility counts here, so a disabled control still gets mouse moves though it refuses
  // clicks.
  if (!shown()) return false;
  return guarded([&] { MouseMove(0, 0, x, y); }, "MouseMove");
}

int Control::observe(Observer o) {
  observers_.emplace_back(++lastObserverId_, std::move(o));
  return lastObserverId_;
}

void Control::unobserve(int id) {
  std::erase_if(observers_, [id](const auto& e) { return e.first == id; });
}

void Control::notify(Prop p) {
  for (Control* c = this; c; c = c->parent_) {
    if (c->observers_.empty()) continue;
    // Iterates over a copy because an observer may call observe or unobserve, which would
    // invalidate iterators into the list. One removed during the round is therefore still called
    // in it.
    auto observers = c->observers_;
    // Observers receive the control that changed, not the ancestor they were registered on.
    for (auto& [id, fn] : observers) fn(*this, p);
  }
}

// An empty function removes the reporter, and failures then go to the next ancestor that has one.
void Control::setErrorReporter(std::function<void(const std::string&)> reporter) {
  reportError_ = std::move(reporter);
}

void Control::setHandlerScope(HandlerScope scope) { handlerScope_ = std::move(scope); }

void Control::inHandlerScope(const std::function<void()>& call) {
  for (Control* c = this; c; c = c->parent_)
    if (c->handlerScope_) return c->handlerScope_(call);
  call();
}

bool Control::guarded(const std::function<void()>& handler, std::string_view what) {
  std::string failure;
  try {
    inHandlerScope(handler);
    return true;
  } catch (const std::exception& e) {
    failure = "unhandled error in " + std::string(what) + " of " + path() + ": " + e.what();
  } catch (...) {
    failure = "unhandled error in " + std::string(what) + " of " + path();
  }
  for (Control* c = this; c; c = c->parent_) {
    if (c->reportError_) {
      c->reportError_(failure);
      return true;
    }
  }
  std::fprintf(stderr, "%s\n", failure.c_str());
  return true;
}

}  // namespace kv::ui
