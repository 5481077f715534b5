// The control model: named controls with the properties, events and change notifications
// that the plug-in screens use. Geometry is in twips (15 to a pixel). Every property change
// notifies the observers of the control and of its ancestors, so that a renderer can mirror
// the model and a test or script can read it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/errors.h"
#include "platform/ui/signal.h"

namespace kv::ui {

// Colours in the platform's order 0x00BBGGRR; with the high bit set, a system colour.
using Color = uint32_t;
namespace color {
constexpr Color kBlack = 0x000000;
constexpr Color kWhite = 0xFFFFFF;
constexpr Color kRed = 0x0000FF;
constexpr Color kYellow = 0x00FFFF;
constexpr Color kCyan = 0xFFFF00;
constexpr Color kGrey = 0xC0C0C0;
constexpr Color kButtonFace = 0x8000000F;
constexpr Color kWindowBackground = 0x80000005;
constexpr Color kWindowText = 0x80000008;
constexpr Color kButtonText = 0x80000012;
constexpr bool isSystem(Color c) { return (c & 0x80000000u) != 0; }
constexpr Color rgb(int r, int g, int b) {
  return static_cast<Color>((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16);
}
}  // namespace color

enum class Kind {
  UserControl,
  Form,
  Frame,
  PictureBox,
  Label,
  CommandButton,
  CheckBox,
  OptionButton,
  TextBox,
  Image,
  Shape,
  FlexGrid,
  ProgressBar,
  Timer,
  Chart,
};
const char* kindName(Kind kind);

// What changed, for observers.
enum class Prop {
  Visible,
  Enabled,
  Geometry,
  Font,
  ForeColor,
  BackColor,
  ToolTip,
  Caption,
  Text,
  Value,
  Style,     // any look-only property of the kind (alignment, border, picture, ...)
  Range,     // Min/Max of a progress bar
  Cells,     // grid content or formatting
  Layout,    // grid rows, columns, sizes or merging
  Children,  // a child was added
  Loaded,    // a form was shown, hidden or unloaded
  Points,    // a chart's series or points
};

struct Font {
  std::string name = "MS Sans Serif";
  double size = 8.25;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

class Control {
 public:
  using Observer = std::function<void(Control&, Prop)>;

  Control(Kind kind, std::string name, int index = -1);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  int index() const { return index_; }  // -1 unless an element of a control array
  std::string path() const;             // "chkTemp(3)" or "btnCalibrate"
  Control* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Control>>& children() const { return children_; }

  // Creates a child owned by this control; extra arguments go to its constructor.
  template <class T, class... Args>
  T& add(std::string name, Args&&... args) {
    return adopt(std::make_unique<T>(std::move(name), std::forward<Args>(args)...));
  }
  // Creates element `index` of the control array `name`.
  template <class T, class... Args>
  T& addElement(std::string name, int index, Args&&... args) {
    auto child = std::make_unique<T>(std::move(name), std::forward<Args>(args)...);
    child->index_ = index;
    return adopt(std::move(child));
  }

  // Depth-first search of this control and its descendants; names ignore case.
  // `path` is a name with an optional "(index)".
  Control* find(std::string_view name, int index) const;
  Control* find(std::string_view path) const;
  template <class T>
  T& get(std::string_view name, int index = -1) const {
    Control* c = find(name, index);
    T* t = dynamic_cast<T*>(c);
    if (!t)
      throw RuntimeError(err::kNoSuchControl,
                         "no control " + std::string(name) +
                             (index >= 0 ? "(" + std::to_string(index) + ")" : ""));
    return *t;
  }

  // Common properties.
  bool visible() const { return visible_; }
  void setVisible(bool v);
  bool enabled() const { return enabled_; }
  virtual void setEnabled(bool e);
  int left() const { return left_; }
  int top() const { return top_; }
  int width() const { return width_; }
  int height() const { return height_; }
  void setLeft(int v) { move(v, top_, width_, height_); }
  void setTop(int v) { move(left_, v, width_, height_); }
  void setWidth(int v) { move(left_, top_, v, height_); }
  void setHeight(int v) { move(left_, top_, width_, v); }
  void move(int left, int top, int width, int height);
  const Font& font() const { return font_; }
  void setFont(const Font& f);
  bool fontBold() const { return font_.bold; }
  void setFontBold(bool b);
  double fontSize() const { return font_.size; }
  void setFontSize(double s);
  Color foreColor() const { return foreColor_; }
  void setForeColor(Color c);
  Color backColor() const { return backColor_; }
  void setBackColor(Color c);
  const std::string& toolTipText() const { return toolTip_; }
  void setToolTipText(std::string t);

  // Visible and enabled here and in every ancestor: what a user can see and reach.
  bool shown() const;
  bool reachable() const;

  // Events.
  Signal<> Click;
  Signal<> DblClick;
  Signal<int, int, float, float> MouseMove;  // button, shift, x, y (twips)

  // What a user does. Each ends quietly (returning false) when the control cannot be
  // reached; a failure escaping a handler is reported, never thrown to the caller.
  virtual bool userClick();
  bool userMouseMove(float x, float y);

  // Watches this control and all its descendants.
  int observe(Observer o);
  void unobserve(int id);

  // Where a failure escaping an event handler run by a user action is reported; the
  // nearest ancestor's reporter is used (standard error when none is set).
  void setErrorReporter(std::function<void(const std::string&)> reporter);
  // Runs a user-action handler; a failure escaping it is reported.
  bool guarded(const std::function<void()>& handler, std::string_view what);

  // What a host sets up and restores around every handler of this control and its
  // descendants (the nearest ancestor's scope is used): `scope` runs the call it is given.
  using HandlerScope = std::function<void(const std::function<void()>& call)>;
  void setHandlerScope(HandlerScope scope);
  // Runs `call` inside the nearest scope, or directly when none is set.
  void inHandlerScope(const std::function<void()>& call);

 protected:
  void notify(Prop p);

 private:
  template <class T>
  T& adopt(std::unique_ptr<T> child) {
    T& ref = *child;
    child->parent_ = this;
    children_.push_back(std::move(child));
    notify(Prop::Children);
    return ref;
  }

  Kind kind_;
  std::string name_;
  int index_;
  Control* parent_ = nullptr;
  std::vector<std::unique_ptr<Control>> children_;
  bool visible_ = true;
  bool enabled_ = true;
  int left_ = 0, top_ = 0, width_ = 1200, height_ = 375;
  Font font_;
  Color foreColor_ = color::kWindowText;
  Color backColor_ = color::kButtonFace;
  std::string toolTip_;
  std::vector<std::pair<int, Observer>> observers_;
  int lastObserverId_ = 0;
  std::function<void(const std::string&)> reportError_;
  HandlerScope handlerScope_;
};

// Element access for a control array: `chkTemp(3)`, raising the platform's error for an
// element that does not exist.
template <class T>
class ControlArray {
 public:
  void add(T& element) { elements_.push_back(&element); }
  T& operator()(int index) const {
    for (T* e : elements_)
      if (e->index() == index) return *e;
    throw RuntimeError(err::kNoSuchArrayElement,
                       "Control array element '" + std::to_string(index) + "' doesn't exist");
  }
  bool has(int index) const {
    for (T* e : elements_)
      if (e->index() == index) return true;
    return false;
  }
  size_t count() const { return elements_.size(); }
  auto begin() const { return elements_.begin(); }
  auto end() const { return elements_.end(); }

 private:
  std::vector<T*> elements_;
};

}  // namespace kv::ui
