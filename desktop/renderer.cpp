/*
 * Shows a tree of model controls as Qt widgets and keeps the two in step in both directions.
 * build() goes down from the root, makes the widgets, enters them in widgets_ and sources_ and
 * applies the model's state to them. After that a model change comes through the observer into
 * changed(), which updates the part concerned, while grid contents and accessible names wait for
 * one queued flush(). User actions come in through Qt signals and eventFilter() and reach the
 * model by userCall() or callModel(); check, option and text boxes are then set back to what the
 * model holds. detach() ends the link by dropping the observer and emptying the shared maps.
 */
#include "desktop/renderer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextOption>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include "desktop/accessible_names.h"
#include "desktop/caption_fit.h"
#include "desktop/chart_view.h"
#include "desktop/grid_view.h"
#include "desktop/guarded.h"
#include "desktop/style.h"
#include "desktop/widgets.h"

namespace kv::app::qt {
namespace {

using ui::Kind;

// A twip is 1/1440 inch, so at 96 pixels per inch one pixel is 1440 / 96 = 15 twips.
constexpr int kTwipsPerPixel = 15;
// Names of dynamic properties in which a widget carries its own state: that it is windowless, the
// flags last set, that its first placing is done, and the picture path last loaded.
constexpr char kWindowless[] = "kvWindowless";
constexpr char kWindowFlags[] = "kvWindowFlags";
constexpr char kPlaced[] = "kvPlaced";
constexpr char kPicturePath[] = "kvPicturePath";

// Integer division drops the fraction: 1455 twips give 97 pixels, and 1469 give 97 as well.
int pixels(int twips) { return twips / kTwipsPerPixel; }

// Drawn on their container's surface, below every control with a window of its own.
bool isWindowless(Kind k) { return k == Kind::Label || k == Kind::Image || k == Kind::Shape; }

// Kinds whose Click comes from a plain mouse click on them.
bool clicksOnRelease(Kind k) {
  switch (k) {
    case Kind::Label:
    case Kind::Image:
    case Kind::TextBox:  // the chemistry screen's tabs are locked text boxes
    case Kind::PictureBox:
    case Kind::Frame:
    case Kind::ProgressBar:
    case Kind::UserControl:
    case Kind::Form:
      return true;
    default:
      return false;
  }
}

// A control whose background is its container's leaves the container's look showing (a
// frame's panel, for one).
bool paintsBackground(const ui::Control& c) {
  // The result depends on the parent's colour too, so a change of a parent's background has to be
  // applied to its children again, as changed() does.
  if (c.parent() && c.parent()->backColor() == c.backColor()) return false;
  switch (c.kind()) {
    case Kind::Label:
      return !static_cast<const ui::Label&>(c).transparent();
    case Kind::CommandButton:
    case Kind::TextBox:
    case Kind::FlexGrid:
    case Kind::Image:
    case Kind::Shape:
    case Kind::ProgressBar:
      return false;
    default:
      return true;
  }
}

// Gives the horizontal part alone; callers that need a vertical position add it with |.
Qt::Alignment textAlignment(ui::Alignment a) {
  switch (a) {
    case ui::Alignment::Right:
      return Qt::AlignRight;
    case ui::Alignment::Center:
      return Qt::AlignHCenter;
    default:
      return Qt::AlignLeft;
  }
}

// Multi-line text: the model keeps CR LF line ends, the editor LF.
QString toEditorText(const std::string& s) {
  QString t = toQString(s);
  // The pairs go first. If single CRs were replaced before them, "a\r\nb" would become "a\n\nb",
  // one line too many.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return t;
}
// Expects LF line ends alone, as the editor gives them; a CR LF passed in would come out as CR CR
// LF.
std::string toModelText(QString t) {
  t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return t.toStdString();
}

// A parent's child list runs from the bottom of the stack to the top, so going under the first
// sibling that is not windowless puts the widget below all of those, yet above the windowless ones
// placed earlier. The mark is set first because later calls for other siblings read it.
void stackWindowless(QWidget& w) {
  w.setProperty(kWindowless, true);
  QWidget* parent = w.parentWidget();
  if (!parent) return;
  for (QObject* o : parent->children()) {
    auto* sibling = qobject_cast<QWidget*>(o);
    if (sibling && sibling != &w && !sibling->isWindow() &&
        !sibling->property(kWindowless).toBool()) {
      w.stackUnder(sibling);
      return;
    }
  }
}

// The tool window wins over ownership: a form kept out of the taskbar is a Qt::Tool whether or not
// it has an owner.
Qt::WindowFlags formFlags(const ui::Form& f, bool owned) {
  using B = ui::Form::BorderStyle;
  const bool tool = !f.showInTaskbar() || f.borderStyle() == B::FixedToolWindow;
  Qt::WindowFlags flags = tool ? Qt::Tool : owned ? Qt::Dialog : Qt::Window;
  if (f.borderStyle() == B::None) {
    flags |= Qt::FramelessWindowHint;
  } else {
    // CustomizeWindowHint turns off Qt's default title bar buttons, so each one wanted has to be
    // named. With a control box, Sizable gets minimise, maximise and close, FixedSingle minimise
    // and close, and the other bordered styles close alone.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (f.controlBox()) {
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (f.borderStyle() == B::Sizable) flags |= Qt::WindowMinMaxButtonsHint;
      if (f.borderStyle() == B::FixedSingle) flags |= Qt::WindowMinimizeButtonHint;
    }
  }
  // An owned window is kept above its owner by the window system; above every window it would
  // hide the boxes its own operation raises.
  if (f.topMost() && !owned) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

// setWindowFlags() hides the window, so it is called just when the flags differ from those last
// set here, and a window that was visible is shown again. Without the comparison, each caption
// change would make the form flicker.
void applyFormFlags(const ui::Form& f, QWidget& w) {
  const Qt::WindowFlags flags = formFlags(f, w.parentWidget() != nullptr);
  const int bits = static_cast<int>(flags);
  if (w.property(kWindowFlags).isValid() && w.property(kWindowFlags).toInt() == bits) return;
  const bool wasVisible = w.isVisible();
  w.setWindowFlags(flags);
  w.setProperty(kWindowFlags, bits);
  if (wasVisible) w.show();
}

// Works on the frame with its title bar, not the client area, because move() on a window places
// the frame's corner.
void centerOn(QWidget& w, const QRect& area) {
  QRect frame = w.frameGeometry();
  frame.moveCenter(area.center());
  w.move(frame.topLeft());
}

void placeForm(const ui::Form& f, QWidget& w) {
  using S = ui::Form::StartUp;
  QWidget* owner = w.parentWidget() ? w.parentWidget()->window() : nullptr;
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  switch (f.startUpPosition()) {
    case S::Manual:
      w.move(pixels(f.left()), pixels(f.top()));
      break;
    case S::CenterOwner:
      if (owner) {
        centerOn(w, owner->frameGeometry());
        break;
      }
      // Without an owner there is nothing to centre on, so the form goes to the middle of the
      // screen.
      [[fallthrough]];
    case S::CenterScreen:
      if (screen) centerOn(w, screen->availableGeometry());
      break;
    // Other start positions leave the place to the window system.
    default:
      break;
  }
}

void applyLabel(const ui::Label& l, QLabel& w) {
  // Set before the text, so that a caption holding something like "<b>" shows as typed and is not
  // read as rich text.
  w.setTextFormat(Qt::PlainText);
  w.setText(toQString(l.caption()));
  w.setAlignment(textAlignment(l.alignment()) | Qt::AlignTop);
  w.setWordWrap(l.wordWrap());
}

void applyCheckBox(const ui::CheckBox& b, QCheckBox& w) {
  const QSignalBlocker block(&w);
  w.setText(toQString(b.caption()));
  // The third state is on just while the model's value is grayed; once the model leaves it, the
  // box is an ordinary two-state one again.
  w.setTristate(b.value() == ui::CheckBox::kGrayed);
  w.setCheckState(b.value() == ui::CheckBox::kChecked  ? Qt::Checked
                  : b.value() == ui::CheckBox::kGrayed ? Qt::PartiallyChecked
                                                       : Qt::Unchecked);
}

void applyOption(const ui::OptionButton& b, QRadioButton& w) {
  const QSignalBlocker block(&w);
  w.setText(toQString(b.caption()));
  w.setChecked(b.value());
}

void applyLineEdit(const ui::TextBox& box, QLineEdit& w) {
  const QSignalBlocker block(&w);
  const QString text = toQString(box.text());
  // MaxLength limits typing; Qt would also cut a text set in code, which the model never does.
  const int limit = box.maxLength() > 0 ? box.maxLength() : 32767;
  // With a limit of 5 and a model text of 8 characters the widget's limit becomes 8, so the text
  // stays whole and the user still cannot add to it.
  w.setMaxLength(std::max(limit, static_cast<int>(text.size())));
  // setText() moves the cursor to the end. This runs after each keystroke, so an equal text is
  // left alone, and a changed one gets its cursor back, or its end if the text is now shorter.
  if (w.text() != text) {
    const int cursor = w.cursorPosition();
    w.setText(text);
    w.setCursorPosition(std::min(cursor, static_cast<int>(text.size())));
  }
  w.setReadOnly(box.locked());
  w.setAlignment(textAlignment(box.alignment()) | Qt::AlignVCenter);
}

void applyPlainText(const ui::TextBox& box, QPlainTextEdit& w) {
  // setPlainText() emits textChanged, which connectUser() forwards as typing; unblocked, a text
  // set by the model would return to it as user input.
  const QSignalBlocker block(&w);
  const QString text = toEditorText(box.text());
  // Both sides are compared with LF line ends. Replacing an equal text would lose the cursor
  // position and the undo history at each keystroke.
  if (w.toPlainText() != text) {
    const int cursor = w.textCursor().position();
    w.setPlainText(text);
    QTextCursor c = w.textCursor();
    c.setPosition(std::min(cursor, static_cast<int>(text.size())));
    w.setTextCursor(c);
  }
  w.setReadOnly(box.locked());
  QTextOption option = w.document()->defaultTextOption();
  option.setAlignment(textAlignment(box.alignment()));
  w.document()->setDefaultTextOption(option);
}

// The control's picture once per file it names. A file that cannot be shown is a fault of
// the installation, reported on the control's error reporter rather than drawn as a blank.
std::optional<QPixmap> changedPicture(ui::Control& c, const std::string& picture, QWidget& w) {
  const QString path = toQString(ui::picturePath(c, picture));
  // No value means the path is the same as last time and the widget keeps its picture. A null
  // pixmap is a different answer: the picture is to be cleared.
  if (w.property(kPicturePath).isValid() && w.property(kPicturePath).toString() == path)
    return std::nullopt;
  // Stored before loading, so a file that fails is reported once and not again each time the
  // content is applied.
  w.setProperty(kPicturePath, path);
  QPixmap pixmap = loadPicture(path.toStdString());
  // An empty path means no picture was asked for, so its null pixmap is not an error.
  if (pixmap.isNull() && !path.isEmpty())
    c.guarded([&] { throw std::runtime_error("cannot load the picture " + path.toStdString()); },
              "Picture");
  return pixmap;
}

void applyPictureBox(ui::PictureBox& p, PictureFrame& w) {
  w.setFrameStyle(p.border() ? QFrame::Panel | QFrame::Sunken : QFrame::NoFrame);
  if (auto picture = changedPicture(p, p.picture(), w)) w.setPicture(*picture);
}

void applyImage(ui::Image& image, QLabel& w) {
  // Applied before the early return, because stretching can change while the picture stays the
  // same.
  w.setScaledContents(image.stretch());
  auto changed = changedPicture(image, image.picture(), w);
  if (!changed) return;
  const QPixmap& picture = *changed;
  if (picture.isNull()) {
    w.clear();
    return;
  }
  w.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  w.setPixmap(picture);
}

void applyProgress(const ui::ProgressBar& bar, QProgressBar& w) {
  const QSignalBlocker block(&w);
  // The range goes first: QProgressBar ignores a value outside its current range. Going from 0..10
  // to 0..100 with value 50, the other order would lose the 50.
  w.setRange(bar.min(), bar.max());
  w.setValue(bar.value());
}

// Null for kinds whose caption is not fitted. Otherwise the pointer leads into the control itself
// and holds no copy.
const std::string* captionOf(const ui::Control& c) {
  switch (c.kind()) {
    case Kind::Label:
    case Kind::CommandButton:
    case Kind::CheckBox:
    case Kind::OptionButton:
      return &static_cast<const ui::CaptionedControl&>(c).caption();
    default:
      return nullptr;
  }
}

// Where the widget's look lets its caption be drawn.
QRect captionArea(QWidget& w) {
  auto* button = qobject_cast<QAbstractButton*>(&w);
  // A label has no style element for its text, so its contents rectangle serves; for buttons the
  // style says what its frame or indicator leaves free.
  if (!button) return w.contentsRect();
  QStyleOptionButton option;
  option.initFrom(button);
  const auto element = qobject_cast<QPushButton*>(&w)    ? QStyle::SE_PushButtonContents
                       : qobject_cast<QRadioButton*>(&w) ? QStyle::SE_RadioButtonContents
                                                         : QStyle::SE_CheckBoxContents;
  return w.style()->subElementRect(element, &option, &w);
}

CaptionRoom::Wrap wrapOf(const ui::Control& c) {
  // A push button cannot wrap words itself, so line breaks are put into its text; a label with
  // word wrap leaves the wrapping to QLabel.
  if (c.kind() == Kind::CommandButton) return CaptionRoom::Wrap::ByBreaks;
  if (c.kind() == Kind::Label && static_cast<const ui::Label&>(c).wordWrap())
    return CaptionRoom::Wrap::ByWidget;
  return CaptionRoom::Wrap::None;
}

// The caption at the control's own size and font when they hold it; otherwise wrapped, the
// control grown within its parent, and the font smaller, in that order.
void fitCaptionToWidget(const ui::Control& c, QWidget& w) {
  const std::string* caption = captionOf(c);
  if (!caption) return;
  // Each fit starts from the model's font and size, not the widget's present ones, so repeated
  // fits do not add up and a shorter caption gets its full font back.
  const QFont font = toQFont(c.font());
  const QSize size(pixels(c.width()), pixels(c.height()));
  // The widget takes the model's size before captionArea() measures it; otherwise the margins
  // below would come from an earlier, grown size.
  w.resize(size);
  QWidget* parent = w.parentWidget();
  // The room runs from the widget's corner to the parent's far edge: at x = 150 in a parent 200
  // wide, at most 50 pixels. A window, or a widget without a parent, may not grow.
  const QSize limit =
      parent && !w.isWindow() ? QSize(parent->width() - w.x(), parent->height() - w.y()) : size;
  // The second value is what the look takes away: a button of 100 x 30 with a caption area of 84 x
  // 20 loses 16 x 10.
  const CaptionRoom room{size, size - captionArea(w).size(), limit, wrapOf(c),
                         c.kind() != Kind::Label};
  const CaptionFit fit = fitCaption(toQString(*caption), font, room);
  if (w.font() != fit.font) w.setFont(fit.font);
  if (auto* button = qobject_cast<QAbstractButton*>(&w); button && button->text() != fit.text)
    button->setText(fit.text);
  w.resize(fit.size);
}

}  // namespace

// The last stop for exceptions on the way from Qt into the model. c.guarded() does the reporting;
// what still escapes it is printed here, since an exception must not run through Qt's event
// handling.
void callModel(ui::Control& c, const char* what, const std::function<void()>& call) {
  try {
    c.guarded(call, what);
  } catch (...) {
    std::fprintf(stderr, "unhandled error in %s: the error reporter failed\n", what);
  }
}

// A handler may take this renderer away (a plug-in removed from its own button): nothing of it
// is touched after the call unless it is still there.
void Renderer::userCall(ui::Control& c, const char* what, const std::function<void()>& call) {
  // A copy of the shared flag, which outlives the renderer; the destructor sets it to false.
  // Reading a member after the call would touch freed memory if the handler had deleted the
  // renderer.
  const std::shared_ptr<bool> alive = alive_;
  const std::function<void(bool)> watch = onCall_;
  // Handlers can nest, for example when one opens a dialog whose button is clicked. The count goes
  // 0, 1, 2, 1, 0 and the watch hears true at the first step and false at the last. The count
  // comes first in the condition so that it rises even without a watch.
  if (calls_++ == 0 && watch) guarded("call watch", [&] { watch(true); });
  callModel(c, what, call);
  if (!*alive) return;
  if (--calls_ == 0 && onCall_) guarded("call watch", [&] { onCall_(false); });
}

Renderer::Renderer(ui::Control& root, QWidget* parent) : root_(root) {
  // The tree is built before names are given, because applyNames() looks widgets up, and before
  // the observer is set, so changes made during building are not applied twice.
  rootWidget_ = build(root, parent);
  applyNames();
  // A Qt parent may delete the root widget, and its children with it; detach() then drops the
  // pointers to them.
  if (rootWidget_) connect(rootWidget_, &QObject::destroyed, this, [this] { detach(); });
  observer_ = root_.observe([this](ui::Control& c, ui::Prop p) {
    // A failure to draw is printed and stops here, so it does not break off the model code that
    // made the change.
    try {
      changed(c, p);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "renderer: %s\n", e.what());
    }
  });
}

Renderer::~Renderer() {
  *alive_ = false;
  // The observer goes first, so that no model change reaches widgets being deleted.
  detach();
  if (QWidget* w = rootWidget_) {
    // Deleting the widget emits destroyed; the connection is cut so that it does not call back
    // into a renderer already in its destructor.
    disconnect(w, nullptr, this, nullptr);
    delete w;
  }
}

// Null for a control without a widget, such as a timer or a nested form, and for all controls
// after detach(). Callers have to check.
QWidget* Renderer::widgetFor(const ui::Control& c) const {
  auto it = widgets_.find(&c);
  return it == widgets_.end() ? nullptr : it->second;
}

// Hands the widget tree to the caller, who then owns it: it no longer follows the model, and the
// destructor will not delete it.
QWidget* Renderer::releaseRootWidget() {
  detach();
  QWidget* w = rootWidget_;
  if (w) disconnect(w, nullptr, this, nullptr);
  rootWidget_ = nullptr;
  return w;
}

// Forgets the widgets without deleting them. An observer_ of 0 means none is set, so a second call
// does no harm.
void Renderer::detach() {
  if (observer_) root_.unobserve(observer_);
  observer_ = 0;
  greyed_.clear();
  widgets_.clear();
  sources_.clear();
  pendingGrids_.clear();
}

void Renderer::flush() {
  if (namesPending_) {
    namesPending_ = false;
    applyNames();
  }
  std::set<ui::FlexGrid*> grids;
  // The set is emptied before the work, so a grid scheduled during a sync waits for the next flush
  // and does not alter the set being walked.
  grids.swap(pendingGrids_);
  for (ui::FlexGrid* grid : grids)
    if (auto* w = dynamic_cast<GridWidget*>(widgetFor(*grid))) w->sync(*grid);
  for (const auto& [control, w] : widgets_)
    if (auto* chart = dynamic_cast<ChartView*>(w)) chart->flush();
}

// A set holds each grid once: 500 cell changes in one handler lead to one sync.
void Renderer::scheduleGrid(ui::FlexGrid& grid) {
  pendingGrids_.insert(&grid);
  queueFlush();
}

void Renderer::scheduleNames() {
  namesPending_ = true;
  queueFlush();
}

void Renderer::queueFlush() {
  if (flushQueued_) return;
  flushQueued_ = true;
  // Runs when control returns to the event loop, after the present burst of changes. With this as
  // the context, Qt drops the call if the renderer is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before flush(), so that work scheduled during the flush queues another one.
        flushQueued_ = false;
        flush();
      },
      Qt::QueuedConnection);
}

// A name from its caption or the labels beside it, and Tab in reading order, for every
// control a user reaches; built again when a caption, the layout or the controls change.
void Renderer::applyNames() {
  for (const auto& [c, name] : accessibleNames(root_))
    if (QWidget* w = widgetFor(*c)) w->setAccessibleName(toQString(name));
  // The order is chained pair by pair: for A, B, C it sets A to B, then B to C. A control that is
  // skipped does not break the chain, since previous stays at the last one taken.
  QWidget* previous = nullptr;
  for (const ui::Control* c : readingOrder(root_)) {
    QWidget* w = isReachable(*c) ? widgetFor(*c) : nullptr;
    if (!w) continue;
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

// ---- Building ----

QWidget* Renderer::build(ui::Control& c, QWidget* parent) {
  // A form is a window of its own, so one found below the root gets no widget here, and neither do
  // its children.
  if (c.kind() == Kind::Form && &c != &root_) return nullptr;
  QWidget* w = create(c, parent);
  if (!w) return nullptr;
  w->setObjectName(toQString(c.path()));
  widgets_[&c] = w;
  addSource(*w, c);
  // A scroll area gets its mouse events on the viewport, so both widgets lead to the same control.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) addSource(*area->viewport(), c);
  connectUser(c, *w);
  applyAll(c, *w);
  if (isWindowless(c.kind())) stackWindowless(*w);
  // Children come last, since their captions are fitted against the parent's size and windowless
  // ones are stacked among its widgets.
  buildChildren(c, *w);
  return w;
}

// Also runs when children are added later; those that already have a widget are passed over.
void Renderer::buildChildren(ui::Control& c, QWidget& w) {
  for (const auto& child : c.children())
    if (!widgets_.count(child.get())) build(*child, &w);
}

QWidget* Renderer::create(ui::Control& c, QWidget* parent) {
  switch (c.kind()) {
    case Kind::Label:
    case Kind::Image:
      return new QLabel(parent);
    case Kind::CommandButton:
      return new QPushButton(parent);
    case Kind::CheckBox:
      return new CheckBoxWidget(parent);
    case Kind::OptionButton: {
      auto* b = new OptionWidget(parent);
      b->setAutoExclusive(false);  // the model clears the other options itself
      return b;
    }
    case Kind::TextBox:
      if (static_cast<ui::TextBox&>(c).multiLine()) return new QPlainTextEdit(parent);
      return new QLineEdit(parent);
    case Kind::Frame:
      return new QGroupBox(parent);
    case Kind::PictureBox:
      return new PictureFrame(parent);
    case Kind::Shape:
      return new ShapeWidget(parent);
    case Kind::FlexGrid:
      return new GridWidget(parent);
    case Kind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      return bar;
    }
    case Kind::Form:
      return new QWidget(parent, Qt::Window);
    case Kind::UserControl:
      return new QWidget(parent);
    case Kind::Chart:
      return new ChartView(parent);
    case Kind::Timer:
      return nullptr;
  }
  return nullptr;
}

void Renderer::addSource(QObject& source, ui::Control& c) {
  sources_[&source] = &c;
  source.installEventFilter(this);
  // Without tracking, Qt reports mouse moves just while a button is held down.
  if (auto* w = qobject_cast<QWidget*>(&source)) w->setMouseTracking(true);
}

// Takes the widget out of both maps, together with sources inside it such as an editor's viewport,
// so its remaining events and signals no longer reach the model.
void Renderer::forget(QWidget& w) {
  std::erase_if(widgets_, [&](const auto& e) { return e.second == &w; });
  for (auto it = sources_.begin(); it != sources_.end();) {
    auto* source = qobject_cast<QWidget*>(const_cast<QObject*>(it->first));
    if (source == &w || w.isAncestorOf(source)) {
      source->removeEventFilter(this);
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
  disconnect(&w, nullptr, this, nullptr);
}

// ---- User actions ----

void Renderer::connectUser(ui::Control& c, QWidget& w) {
  // Looks the widget up again because the call before it may have changed it: a text box turned
  // multi-line has a new editor by then.
  auto resync = [this, &c] {
    if (QWidget* now = widgetFor(c)) applyContent(c, *now);
  };
  // Tested before QAbstractButton, which a push button is as well. A push button keeps no state
  // after a click, so it needs no resync.
  if (auto* button = qobject_cast<QPushButton*>(&w)) {
    connect(button, &QPushButton::clicked, this,
            [this, &c] { userCall(c, "Click", [&] { c.userClick(); }); });
  } else if (auto* box = qobject_cast<QAbstractButton*>(&w)) {  // check and option boxes
    // Qt has already switched the box when clicked arrives. The resync shows the model's value, so
    // a click the model does not accept is undone on screen.
    connect(box, &QAbstractButton::clicked, this, [this, &c, resync] {
      userCall(c, "Click", [&] { c.userClick(); });
      resync();
    });
  } else if (auto* line = qobject_cast<QLineEdit*>(&w)) {
    auto& text = static_cast<ui::TextBox&>(c);
    // textEdited comes from the user's editing and not from setText(), so model changes do not
    // come back through it.
    connect(line, &QLineEdit::textEdited, this, [&text, resync](const QString& typed) {
      callModel(text, "Change", [&] { text.userType(typed.toStdString()); });
      resync();
    });
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(&w)) {
    auto& text = static_cast<ui::TextBox&>(c);
    connect(edit, &QPlainTextEdit::textChanged, this, [&text, edit, resync] {
      callModel(text, "Change", [&] { text.userType(toModelText(edit->toPlainText())); });
      resync();
    });
  } else if (auto* grid = dynamic_cast<GridWidget*>(&w)) {
    auto& model = static_cast<ui::FlexGrid&>(c);
    grid->onCellClick([this, &model](int row, int col) {
      userCall(model, "Click", [&] { model.userClickCell(row, col); });
    });
    // Scrolling goes through callModel(), so the call watch does not count it as a user action.
    grid->onTopRow(
        [&model](int row) { callModel(model, "Scroll", [&] { model.setTopRow(row); }); });
  }
}

bool Renderer::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // The filter sees all events of its widgets, so the many others leave before the map is
  // searched.
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease && type != QEvent::Close)
    return false;
  auto it = sources_.find(watched);
  if (it == sources_.end()) return false;
  ui::Control& c = *it->second;
  auto& source = static_cast<QWidget&>(*watched);
  if (type == QEvent::MouseMove) mouseMoved(c, source, *event);
  if (type == QEvent::MouseButtonRelease) mouseReleased(c, source, *event);
  // The type is tested first on purpose: after a mouse release the handler may have removed the
  // control and the renderer, and the local type ends the test before either is touched.
  if (type == QEvent::Close && c.kind() == Kind::Form && &source == widgetFor(c)) {
    closing(c, *event);
    // The event stops here; passed on, QWidget's own handler would accept it and close the window.
    return true;
  }
  // Mouse events go on to the widget, which still needs them for its own work.
  return false;
}

// A mouse event reaches the deepest widget under the pointer first and then its parents;
// only the first one passes it on.
void Renderer::mouseMoved(ui::Control& c, QWidget& source, QEvent& event) {
  const auto& mouse = static_cast<QMouseEvent&>(event);
  if (source.childAt(mouse.position().toPoint())) return;
  QWidget* w = widgetFor(c);
  if (!w) return;
  // A viewport's positions are relative to itself and are mapped to the control's widget. In
  // twips, a pointer at x = 10.5 becomes 157.5.
  const QPointF p = &source == w ? mouse.position() : source.mapTo(w, mouse.position());
  callModel(c, "MouseMove", [&] {
    c.userMouseMove(static_cast<float>(p.x() * kTwipsPerPixel),
                    static_cast<float>(p.y() * kTwipsPerPixel));
  });
}

void Renderer::mouseReleased(ui::Control& c, QWidget& source, QEvent& event) {
  const auto& mouse = static_cast<QMouseEvent&>(event);
  if (!clicksOnRelease(c.kind()) || &source != widgetFor(c)) return;
  const QPoint pos = mouse.position().toPoint();
  // The widget pressed gets the release even when the pointer has left it, so letting go outside
  // cancels the click.
  if (mouse.button() != Qt::LeftButton || !source.rect().contains(pos) || source.childAt(pos))
    return;
  userCall(c, "Click", [&] { c.userClick(); });
}

// Closing by the window manager unloads the form; the model then hides the window.
void Renderer::closing(ui::Control& c, QEvent& event) {
  // Ignored so that Qt leaves the window up. It goes away through form.hide() and applyVisible(),
  // and just when the form is really unloaded; a form still loaded after unload() stays open.
  event.ignore();
  auto& form = static_cast<ui::Form&>(c);
  callModel(form, "Unload", [&] {
    form.unload();
    if (form.visible() && !form.loaded()) form.hide();
  });
}

// ---- Model to widgets ----

void Renderer::changed(ui::Control& c, ui::Prop p) {
  QWidget* w = widgetFor(c);
  if (!w) return;
  using P = ui::Prop;
  // Leaves before applyContent(), which would sync the grid at once for each cell.
  if (c.kind() == Kind::FlexGrid && (p == P::Cells || p == P::Layout || p == P::Font)) {
    if (p == P::Font) w->setFont(toQFont(c.font()));
    scheduleGrid(static_cast<ui::FlexGrid&>(c));
    return;
  }
  switch (p) {
    case P::Children:
      buildChildren(c, *w);
      break;
    case P::Visible:
      applyVisible(c, *w);
      break;
    case P::Enabled:
      applyEnabled(c, *w);
      break;
    case P::Geometry:
      applyGeometry(c, *w);
      break;
    case P::Font:
      w->setFont(toQFont(c.font()));
      break;
    case P::ForeColor:
      applyColors(c, *w);
      break;
    case P::BackColor:
      applyColors(c, *w);
      // paintsBackground() compares a control with its direct parent, so one level of children is
      // enough.
      for (const auto& child : c.children())
        if (QWidget* cw = widgetFor(*child)) applyColors(*child, *cw);
      break;
    case P::ToolTip:
      w->setToolTip(toQString(c.toolTipText()));
      break;
    default:
      applyContent(c, *w);
  }
  // Comes after the switch, which has just put back the plain font, size or text and so undone the
  // earlier fit.
  if (p == P::Geometry || p == P::Font || p == P::Caption || p == P::Style) refit(c, *w);
  if (p == P::Children || p == P::Geometry || p == P::Caption || p == P::ToolTip) scheduleNames();
  // A child's caption may grow as far as its parent's edge, so a new parent size changes the room
  // of its children.
  if (p == P::Geometry)
    for (const auto& child : c.children())
      if (QWidget* cw = widgetFor(*child)) refit(*child, *cw);
}

void Renderer::refit(ui::Control& c, QWidget& w) {
  if (c.kind() == Kind::FlexGrid) {
    scheduleGrid(static_cast<ui::FlexGrid&>(c));
    return;
  }
  fitCaptionToWidget(c, w);
}

// The order matters: font and text come before the fit that measures them, geometry before it too
// since the room depends on the position, and visibility last so that the widget does not appear
// half set up.
void Renderer::applyAll(ui::Control& c, QWidget& w) {
  applyEnabled(c, w);
  w.setFont(toQFont(c.font()));
  w.setToolTip(toQString(c.toolTipText()));
  applyContent(c, w);
  applyGeometry(c, w);
  fitCaptionToWidget(c, w);
  if (c.kind() == Kind::FlexGrid)  // its columns fit the room it now has
    static_cast<GridWidget&>(w).sync(static_cast<ui::FlexGrid&>(c));
  applyVisible(c, w);
}

void Renderer::applyGeometry(const ui::Control& c, QWidget& w) {
  const QRect r(pixels(c.left()), pixels(c.top()), pixels(c.width()), pixels(c.height()));
  if (c.kind() != Kind::Form) {
    w.setGeometry(r);
    return;
  }
  const auto& form = static_cast<const ui::Form&>(c);
  if (form.borderStyle() == ui::Form::BorderStyle::Sizable) {
    // Lifts the limits an earlier setFixedSize() left behind; with them in place resize() would
    // have no effect.
    w.setMinimumSize(0, 0);
    w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    w.resize(r.size());
  } else {
    w.setFixedSize(r.size());
  }
  // For other start positions the model's left and top are not used, so a centred window stays
  // where it is.
  if (form.startUpPosition() == ui::Form::StartUp::Manual) w.move(r.topLeft());
}

void Renderer::applyEnabled(const ui::Control& c, QWidget& w) {
  // Greying adds to the model's own state and does not change it: a control is usable when the
  // model enables it and it is not greyed.
  w.setEnabled(c.enabled() && !greyed_.count(&c));
}

void Renderer::setGreyed(std::set<const ui::Control*> controls) {
  // Old and new controls are both updated: going from {A, B} to {B, C} frees A and greys C.
  // greyed_ is replaced before the loop because applyEnabled() reads it.
  std::set<const ui::Control*> touched = greyed_;
  touched.insert(controls.begin(), controls.end());
  greyed_ = std::move(controls);
  for (const ui::Control* c : touched)
    if (QWidget* w = widgetFor(*c)) applyEnabled(*c, *w);
}

void Renderer::applyVisible(const ui::Control& c, QWidget& w) {
  // A root that is not a form and has no parent would open as a window if shown here, so showing
  // it is left to whoever places it. Hiding is still applied.
  const bool topLevel = &c == &root_ && !w.parentWidget();
  if (c.kind() == Kind::Form) {
    // Placed before its first showing and not again, so a window the user has moved comes back
    // where it was.
    if (c.visible() && !w.property(kPlaced).toBool()) {
      placeForm(static_cast<const ui::Form&>(c), w);
      w.setProperty(kPlaced, true);
    }
    w.setVisible(c.visible());
  } else if (!topLevel || !c.visible()) {
    w.setVisible(c.visible());
  }
}

void Renderer::applyColors(const ui::Control& c, QWidget& w) {
  // The qt:: is needed: the member of the same name would hide the free function.
  qt::applyColors(w, c.foreColor(), c.backColor(), paintsBackground(c));
}

void Renderer::applyContent(ui::Control& c, QWidget& w) {
  applyColors(c, w);
  switch (c.kind()) {
    case Kind::Label:
      applyLabel(static_cast<ui::Label&>(c), static_cast<QLabel&>(w));
      break;
    case Kind::CommandButton:
      static_cast<QPushButton&>(w).setText(toQString(static_cast<ui::CommandButton&>(c).caption()));
      break;
    case Kind::CheckBox:
      applyCheckBox(static_cast<ui::CheckBox&>(c), static_cast<QCheckBox&>(w));
      break;
    case Kind::OptionButton:
      applyOption(static_cast<ui::OptionButton&>(c), static_cast<QRadioButton&>(w));
      break;
    case Kind::TextBox: {
      auto& box = static_cast<ui::TextBox&>(c);
      // The editor's type must match multiLine(); on a mismatch the widget is replaced, and w is
      // then hidden and waiting for deletion.
      if (auto* line = qobject_cast<QLineEdit*>(&w); line && !box.multiLine())
        applyLineEdit(box, *line);
      else if (auto* edit = qobject_cast<QPlainTextEdit*>(&w); edit && box.multiLine())
        applyPlainText(box, *edit);
      else
        replaceTextBox(box, w);
      break;
    }
    case Kind::Frame:
      static_cast<QGroupBox&>(w).setTitle(toQString(static_cast<ui::Frame&>(c).caption()));
      break;
    case Kind::PictureBox:
      applyPictureBox(static_cast<ui::PictureBox&>(c), static_cast<PictureFrame&>(w));
      break;
    case Kind::Image:
      applyImage(static_cast<ui::Image&>(c), static_cast<QLabel&>(w));
      break;
    case Kind::Shape: {
      const auto& shape = static_cast<ui::Shape&>(c);
      static_cast<ShapeWidget&>(w).setShape(shape.form(), toQColor(shape.borderColor()),
                                            shape.borderWidth());
      break;
    }
    case Kind::FlexGrid:
      static_cast<GridWidget&>(w).sync(static_cast<ui::FlexGrid&>(c));
      break;
    case Kind::ProgressBar:
      applyProgress(static_cast<ui::ProgressBar&>(c), static_cast<QProgressBar&>(w));
      break;
    case Kind::Chart:
      static_cast<ChartView&>(w).follow(static_cast<ui::Chart&>(c));
      break;
    case Kind::Form: {
      const auto& form = static_cast<ui::Form&>(c);
      // The border style decides the flags and whether the size is fixed, so geometry is applied
      // again after the flags.
      applyFormFlags(form, w);
      w.setWindowTitle(toQString(form.caption()));
      applyGeometry(form, w);
      break;
    }
    default:
      break;
  }
}

// A text box that becomes multi-line (or single-line) changes its editor.
void Renderer::replaceTextBox(ui::TextBox& box, QWidget& old) {
  QWidget* parent = old.parentWidget();
  // Done before the new editor is built, so that the old one is out of both maps and cannot report
  // typing or clicks any more.
  forget(old);
  old.hide();
  QWidget* fresh = build(box, parent);
  scheduleNames();
  // A new widget starts on top of its siblings; going right under the old one gives it the old
  // one's place in the stack.
  if (fresh) fresh->stackUnder(&old);
  // A replaced root moves rootWidget_ and the destroyed watch to the new editor; otherwise both
  // would stay with the one about to go.
  if (&box == &root_) {
    disconnect(&old, nullptr, this, nullptr);
    rootWidget_ = fresh;
    if (fresh) connect(fresh, &QObject::destroyed, this, [this] { detach(); });
  }
  // Deletion waits for the event loop, because this can run inside the old editor's own signal and
  // callers still hold a reference to it.
  old.deleteLater();
}

}  // namespace kv::app::qt
