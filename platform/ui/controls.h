// The simple controls of the model. Setting a check box's value or a text box's text from
// code raises Click / Change as a user's action would; the user* entry points add what only
// a user can do (typing into a box that is not locked, up to MaxLength).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/ui/control.h"
#include "platform/ui/window.h"

namespace kv::ui {

enum class Alignment { Left = 0, Right = 1, Center = 2 };

// A control that shows a caption: labels, buttons, check and option boxes, frames, forms.
class CaptionedControl : public Control {
 public:
  using Control::Control;
  const std::string& caption() const { return caption_; }
  void setCaption(std::string c);

 private:
  std::string caption_;
};

class Label : public CaptionedControl {
 public:
  explicit Label(std::string name);
  Alignment alignment() const { return alignment_; }
  void setAlignment(Alignment a);
  bool wordWrap() const { return wordWrap_; }
  void setWordWrap(bool w);
  bool transparent() const { return transparent_; }
  void setTransparent(bool t);

 private:
  Alignment alignment_ = Alignment::Left;
  bool wordWrap_ = false;
  bool transparent_ = false;
};

class CommandButton : public CaptionedControl {
 public:
  explicit CommandButton(std::string name);
};

class CheckBox : public CaptionedControl {
 public:
  enum { kUnchecked = 0, kChecked = 1, kGrayed = 2 };
  explicit CheckBox(std::string name);
  int value() const { return value_; }
  void setValue(int v);       // raises Click when it changes
  bool userClick() override;  // toggles checked/unchecked

 private:
  int value_ = kUnchecked;
};

class OptionButton : public CaptionedControl {
 public:
  explicit OptionButton(std::string name);
  bool value() const { return value_; }
  // Selecting clears the other option buttons of the same container; raises Click.
  void setValue(bool v);
  bool userClick() override;

 private:
  bool value_ = false;
};

class TextBox : public Control {
 public:
  explicit TextBox(std::string name);
  const std::string& text() const { return text_; }
  void setText(std::string t);  // raises Change when it changes
  bool locked() const { return locked_; }
  void setLocked(bool l);
  int maxLength() const { return maxLength_; }  // 0: no limit
  void setMaxLength(int n);
  bool multiLine() const { return multiLine_; }
  void setMultiLine(bool m);
  Alignment alignment() const { return alignment_; }
  void setAlignment(Alignment a);
  // A user's typing: replaces the text unless locked, cut to MaxLength.
  bool userType(const std::string& t);

  Signal<> Change;

 private:
  std::string text_;
  bool locked_ = false;
  int maxLength_ = 0;
  bool multiLine_ = false;
  Alignment alignment_ = Alignment::Left;
};

class Frame : public CaptionedControl {
 public:
  explicit Frame(std::string name);
};

// Pictures are file paths, resolved by the renderer; empty means none. A relative path is
// relative to the picture folder of the surface the control is on (see picturePath).
class PictureBox : public Control {
 public:
  explicit PictureBox(std::string name);
  const std::string& picture() const { return picture_; }
  void setPicture(std::string p);
  bool border() const { return border_; }
  void setBorder(bool b);

 private:
  std::string picture_;
  bool border_ = true;
};

class Image : public Control {
 public:
  explicit Image(std::string name);
  const std::string& picture() const { return picture_; }
  void setPicture(std::string p);
  bool stretch() const { return stretch_; }
  void setStretch(bool s);

 private:
  std::string picture_;
  bool stretch_ = false;
};

class Shape : public Control {
 public:
  enum class Form { Rectangle = 0, Square = 1, Oval = 2, Circle = 3, RoundedRectangle = 4 };
  explicit Shape(std::string name);
  Form form() const { return form_; }
  void setForm(Form f);
  Color borderColor() const { return borderColor_; }
  void setBorderColor(Color c);
  int borderWidth() const { return borderWidth_; }
  void setBorderWidth(int w);

 private:
  Form form_ = Form::Rectangle;
  Color borderColor_ = color::kBlack;
  int borderWidth_ = 1;
};

class ProgressBar : public Control {
 public:
  explicit ProgressBar(std::string name);
  int min() const { return min_; }
  int max() const { return max_; }
  int value() const { return value_; }
  void setMin(int v);
  void setMax(int v);
  void setValue(int v);  // outside [Min, Max]: the platform's invalid property value

 private:
  int min_ = 0, max_ = 100, value_ = 0;
};

// Ticks through the clock's message processing, never inside its own Tick handler.
class Timer : public Control {
 public:
  Timer(std::string name, Clock& clock);
  int32_t interval() const { return timer_.interval(); }
  void setInterval(int32_t ms);
  // Enabled switches the ticking.
  void setEnabled(bool e) override;

  Signal<> Tick;

 private:
  ClockTimer timer_;
};

// Top-level windows of a plug-in (progress window, waiting window). Not shown until show().
class Form : public CaptionedControl {
 public:
  enum class BorderStyle {
    None = 0,
    FixedSingle = 1,
    Sizable = 2,
    FixedDialog = 3,
    FixedToolWindow = 4
  };
  enum class StartUp { Manual = 0, CenterOwner = 1, CenterScreen = 2, WindowsDefault = 3 };

  Form(std::string name, WindowSystem& windows);
  ~Form() override;

  BorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(BorderStyle b);
  StartUp startUpPosition() const { return startUp_; }
  void setStartUpPosition(StartUp s);
  bool controlBox() const { return controlBox_; }
  void setControlBox(bool b);
  bool showInTaskbar() const { return showInTaskbar_; }
  void setShowInTaskbar(bool b);
  bool topMost() const { return topMost_; }
  void setTopMost(bool t);  // stays above all other windows, position and size unchanged

  bool loaded() const { return loaded_; }
  // Loads (Load event the first time) and makes the window visible; never modal here.
  void show();
  void hide();
  // Unload event, then hidden and unloaded; the controls keep their state.
  void unload();

  Hwnd hwnd() const { return hwnd_; }

  Signal<> Load;
  Signal<> Unload;

 private:
  WindowSystem& windows_;
  Hwnd hwnd_;
  BorderStyle borderStyle_ = BorderStyle::Sizable;
  StartUp startUp_ = StartUp::WindowsDefault;
  bool controlBox_ = true;
  bool showInTaskbar_ = true;
  bool topMost_ = false;
  bool loaded_ = false;
};

// The surface of a plug-in's control: the root of its screen inside a host's container.
class UserControl : public Control {
 public:
  UserControl(std::string name, WindowSystem& windows, Hwnd parentWindow);
  ~UserControl() override;
  Hwnd hwnd() const { return hwnd_; }
  WindowSystem& windows() const { return windows_; }
  // Where the plug-in's own pictures lie: its library's folder, never the working directory.
  const std::string& pictureFolder() const { return pictureFolder_; }
  void setPictureFolder(std::string folder) { pictureFolder_ = std::move(folder); }

 private:
  WindowSystem& windows_;
  Hwnd hwnd_;
  std::string pictureFolder_;
};

// The file a control's picture names: absolute as given, relative from the picture folder
// of the nearest surface above it that has one; empty for no picture.
std::string picturePath(const Control& c, const std::string& picture);

}  // namespace kv::ui
