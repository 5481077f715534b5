/*
 * Runs the host's main window: plug-in surfaces in scrolling tabs, and beside them the parts
 * attached later, such as the station bar, products, records and the connect dialog. An
 * application-wide event filter passes wheel turns to the surfaces and keeps the window system's
 * rectangles in step with the widgets. What must not disturb an operation asks operationRunning()
 * first; a close asked for meanwhile is put off until idle() finds the operation ended. New
 * records are noticed by comparing their number with the last one seen, which readies the pack
 * field and recounts the outbox. attachStation() has to come before attachProcedures(), which does
 * nothing without records.
 */
#include "desktop/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "desktop/gauge_buttons.h"
#include "desktop/guarded.h"
#include "desktop/style.h"
#include "platform/ui/window.h"

namespace kv::app::qt {
namespace {

// The platform's mouse-key flags of a wheel message.
int wheelKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  // The flags add up: the left button with Control held gives 0x01 | 0x08 = 0x09.
  int keys = 0;
  if (buttons & Qt::LeftButton) keys |= 0x01;
  if (buttons & Qt::RightButton) keys |= 0x02;
  if (modifiers & Qt::ShiftModifier) keys |= 0x04;
  if (modifiers & Qt::ControlModifier) keys |= 0x08;
  if (buttons & Qt::MiddleButton) keys |= 0x10;
  if (buttons & Qt::XButton1) keys |= 0x20;
  if (buttons & Qt::XButton2) keys |= 0x40;
  return keys;
}

// Right and bottom lie one past the last pixel, unlike QRect::right(): a widget of 300 by 200 at
// (100, 50) gives 100, 50, 400, 250.
ui::Rect screenRect(const QWidget& w) {
  const QPoint topLeft = w.mapToGlobal(QPoint(0, 0));
  return {topLeft.x(), topLeft.y(), topLeft.x() + w.width(), topLeft.y() + w.height()};
}

constexpr const char* kAppName = "kvValmo";
constexpr const char* kOperatorKey = "station/operator";

// Room the window manager's frame takes around a window not yet shown: its title bar and
// borders, so that a new window fits the screen with them.
constexpr QMargins kFrameAllowance(8, 32, 8, 8);

// A plug-in's page that scrolls when the window is smaller than it: its preferred size is the
// whole page, its minimum a corner of it.
class PageScroll : public QScrollArea {
 public:
  static constexpr QSize kLeast{320, 240};

  PageScroll() {
    // The page grows with the window but not below its minimum size, which fitPage() sets; below
    // that the scroll bars appear.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
  }
  QSize sizeHint() const override {
    const QSize page = widget() ? widget()->minimumSize() : QSize();
    return page + QSize(2 * frameWidth(), 2 * frameWidth());
  }
  QSize minimumSizeHint() const override { return kLeast; }
};

// A saved rectangle moved and, if need be, shrunk into the screen it is mostly on (the
// primary one when that screen is gone).
QRect onScreen(QRect r) {
  QScreen* screen = QGuiApplication::screenAt(r.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return r;
  const QRect area = screen->availableGeometry();
  // Shrunk before it is moved, so that the lower bound of each clamp cannot exceed the upper one.
  // On an area 1920 wide starting at 0, a window 800 wide saved at left 1800 moves to 1920 - 800 =
  // 1120.
  r.setSize(r.size().boundedTo(area.size()));
  r.moveLeft(std::clamp(r.left(), area.left(), area.right() + 1 - r.width()));
  r.moveTop(std::clamp(r.top(), area.top(), area.bottom() + 1 - r.height()));
  return r;
}

}  // namespace

// The first dot parts the device from its firmware: "12.0_5" gives firmware "0_5". A string
// without a dot counts as no gauge.
std::string gaugeText(const std::string& deviceString, const std::string& deviceKey) {
  const size_t dot = deviceString.find('.');
  if (deviceString.empty() || dot == std::string::npos) return "no gauge identified";
  return "device string " + deviceString + ", key " + deviceKey + ", firmware " +
         deviceString.substr(dot + 1);
}

QString aboutText(const AboutInfo& about) {
  return toQString(about.version) + QStringLiteral("\nBack-end: ") + toQString(about.backend) +
         QStringLiteral("\nGauge: ") + toQString(about.gauge);
}

// Splits as gaugeText() does but shows both halves: "sim" with "12.0_5" gives "sim, device 12
// firmware 0_5".
std::string backendText(const std::string& backend, const std::string& deviceString) {
  const size_t dot = deviceString.find('.');
  if (deviceString.empty() || dot == std::string::npos) return backend + ", no gauge identified";
  return backend + ", device " + deviceString.substr(0, dot) + " firmware " +
         deviceString.substr(dot + 1);
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      tabs_(new QTabWidget),
      backend_(new QLabel(this)),
      outbox_(new QLabel(this)) {
  // The station bar goes above the tabs once a station is attached.
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The stretch gives the tabs all spare height, so a station bar put above them keeps its own.
  column->addWidget(tabs_, 1);
  setCentralWidget(central);
  outbox_->setObjectName(QStringLiteral("outboxStatus"));
  outbox_->hide();
  statusBar()->addPermanentWidget(outbox_);
  setWindowTitle(QString::fromLatin1(kAppName));
  statusBar()->addPermanentWidget(backend_);
  buildMenus();
  // Wheel events go to the widget under the pointer, anywhere inside a rendered surface;
  // moves and resizes of the pages and surfaces keep the window system's rectangles.
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
  // The filter goes first, so that no event looks up a tab while the list is being emptied. The
  // renderers end here, while the pages they draw on still exist; those go with the base class.
  qApp->removeEventFilter(this);
  controlTabs_.clear();
}

// The File and View menus and some of their actions are kept in members because the attach methods
// later insert their own entries before them. Each slot runs inside guarded(), so an exception
// does not reach Qt's loop.
void MainWindow::buildMenus() {
  fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
  openFolder_ = fileMenu_->addAction(QStringLiteral("&Open host folder"));
  openFolder_->setObjectName(QStringLiteral("openHostFolder"));
  openFolder_->setEnabled(false);
  connect(openFolder_, &QAction::triggered, this,
          [this] { guarded("host folder", [&] { openHostFolder(); }); });
  fileMenu_->addSeparator();
  quit_ = fileMenu_->addAction(QStringLiteral("&Quit"));
  quit_->setObjectName(QStringLiteral("quit"));
  quit_->setShortcut(QKeySequence::Quit);
  connect(quit_, &QAction::triggered, this, [this] { guarded("quit", [&] { close(); }); });

  viewMenu_ = menuBar()->addMenu(QStringLiteral("&View"));
  // Records and the bus monitor join it when the window has them.
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  QAction* about = help->addAction(QStringLiteral("&About kvvalmo"));
  about->setObjectName(QStringLiteral("about"));
  connect(about, &QAction::triggered, this, [this] { guarded("about", [&] { showAbout(); }); });
}

void MainWindow::setHostFolder(const std::string& folder) {
  hostFolder_ = folder;
  openFolder_->setEnabled(!folder.empty());
  openFolder_->setToolTip(toQString(folder));
}

void MainWindow::openHostFolder() {
  if (hostFolder_.empty()) return;
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(toQString(hostFolder_))))
    tell(QMessageBox::Warning,
         QStringLiteral("The host folder %1 cannot be opened.").arg(toQString(hostFolder_)));
}

// A box that leaves the window working: the plug-ins' scans go on while it is read.
void MainWindow::tell(QMessageBox::Icon icon, const QString& text) {
  // Shown with show() and not exec(), so there is no nested loop; the box deletes itself when
  // closed.
  auto* box = new QMessageBox(icon, QString::fromLatin1(kAppName), text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
}

void MainWindow::showAbout() {
  if (!aboutBox_) {
    aboutBox_ = new QMessageBox(QMessageBox::Information, QStringLiteral("About kvvalmo"),
                                aboutText(about_), QMessageBox::Ok, this);
    aboutBox_->setAttribute(Qt::WA_DeleteOnClose);
  }
  // Set again for a box that is still open, which may have been made with older details.
  aboutBox_->setText(aboutText(about_));
  aboutBox_->show();
  aboutBox_->raise();
}

QString MainWindow::settingsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/kvvalmo/kvvalmo.conf");
}

// Also turns on saving at close, which closeEvent() skips otherwise. Call it after the tabs and
// the station bar are in place: adding them runs fitToScreen(), which would replace the restored
// size, and the operator's name is put back only when there is a bar.
void MainWindow::rememberGeometry() {
  rememberGeometry_ = true;
  QSettings settings(settingsPath(), QSettings::IniFormat);
  const QRect saved = settings.value(QStringLiteral("window/geometry")).toRect();
  // With nothing saved the rectangle is invalid, and the window keeps the size it has.
  if (saved.isValid()) {
    const QRect r = onScreen(saved);
    resize(r.size());
    move(r.topLeft());
  }
  if (settings.value(QStringLiteral("window/maximized")).toBool())
    setWindowState(windowState() | Qt::WindowMaximized);
  // The same person works the station start after start; each pack is scanned anew.
  if (stationBar_ && stationBar_->operatorField().text().isEmpty())
    stationBar_->operatorField().setText(settings.value(kOperatorKey).toString());
}

void MainWindow::saveGeometryToSettings() const {
  QSettings settings(settingsPath(), QSettings::IniFormat);
  // The saved pair is pos() with the frame and size() without it, just what move() and resize()
  // take back.
  const bool maximized = isMaximized() || isFullScreen();
  settings.setValue(QStringLiteral("window/maximized"), maximized);
  // A maximized window keeps the size it comes back to.
  if (!maximized) settings.setValue(QStringLiteral("window/geometry"), QRect(pos(), size()));
  if (stationBar_) settings.setValue(kOperatorKey, stationBar_->operatorField().text().trimmed());
  // Written out now, so that status() can tell of a failure.
  settings.sync();
  if (settings.status() != QSettings::NoError)
    std::fprintf(stderr, "kvvalmo: cannot write %s\n", qPrintable(settingsPath()));
}

// The surface is kept by address: it must stay alive until its tab is removed. The returned
// reference holds while further tabs are added, because the list owns each renderer through a
// pointer.
Renderer& MainWindow::addControlTab(const std::string& title, ui::UserControl& surface) {
  auto* page = new QWidget;
  page->setObjectName(toQString(surface.path()) + QStringLiteral("Container"));
  auto* scroll = new PageScroll;
  scroll->setObjectName(toQString(surface.path()) + QStringLiteral("Scroll"));
  auto renderer = std::make_unique<Renderer>(surface, page);
  // Runs when a call from this screen starts or ends, to grey or free the buttons of the others.
  renderer->setCallWatch([this](bool) { guarded("gauge buttons", [&] { greyGaugeButtons(); }); });
  scroll->setWidget(page);
  tabs_->addTab(scroll, toQString(title));
  controlTabs_.push_back({&surface, page, scroll, std::move(renderer)});
  // fitPage() sets the page's minimum size, from which PageScroll takes its size hint, so it has
  // to come before fitToScreen(). The rectangles are taken last, after the window has its new
  // size.
  fitPage(controlTabs_.back());
  fitToScreen();
  updateRects(controlTabs_.back());
  return *controlTabs_.back().renderer;
}

QScrollArea* MainWindow::pageScroll(const ui::UserControl& surface) const {
  for (const ControlTab& tab : controlTabs_)
    if (tab.surface == &surface) return tab.scroll;
  return nullptr;
}

// The whole of every page when the screen has room for it; else as much as it has, the pages
// scrolling.
void MainWindow::fitToScreen() {
  QSize want = sizeHint().expandedTo(minimumSizeHint());
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    // An available area of 1280 by 800 leaves 1280 - 16 = 1264 by 800 - 40 = 760.
    const QRect area = s->availableGeometry().marginsRemoved(kFrameAllowance);
    want = want.boundedTo(area.size());
  }
  resize(want);
}

// While a call from one plug-in's screen is running (an operation that holds the gauge waits
// inside it), the other plug-ins' gauge buttons are grey.
void MainWindow::greyGaugeButtons() {
  // Worked out afresh for every tab. With a call running in the first of two tabs only the second
  // is greyed, since the first sees no other running; once it ends, both get the empty set and are
  // freed.
  for (ControlTab& tab : controlTabs_) {
    const bool otherRuns =
        std::any_of(controlTabs_.begin(), controlTabs_.end(),
                    [&](const ControlTab& t) { return &t != &tab && t.renderer->inUserCall(); });
    tab.renderer->setGreyed(otherRuns ? gaugeButtons(*tab.surface)
                                      : std::set<const ui::Control*>{});
  }
}

// Only asks: the operation may go on for a while after this returns, so callers must not take it
// as ended.
void MainWindow::stopOperation() {
  if (onStop_) onStop_();
}

// A handler of the surface itself may be what removes it: the widgets go once the event
// loop comes back.
void MainWindow::removeControlTab(const ui::UserControl& surface) {
  auto it = std::find_if(controlTabs_.begin(), controlTabs_.end(),
                         [&](const ControlTab& t) { return t.surface == &surface; });
  if (it == controlTabs_.end()) return;
  // Out of the list before its widgets are touched, so that events sent while they are hidden no
  // longer find the tab.
  ControlTab tab = std::move(*it);
  controlTabs_.erase(it);
  // The renderer gives up its root widget, which then goes with the page and not with the
  // renderer.
  tab.renderer->releaseRootWidget();
  tab.renderer.reset();
  tabs_->removeTab(tabs_->indexOf(tab.scroll));
  tab.scroll->hide();
  tab.scroll->deleteLater();
  // The tab removed may have been the one whose call kept the others grey.
  greyGaugeButtons();
}

// Not entered in controlTabs_, so the event filter passes it by, and clearPluginTabs() removes it
// separately.
void MainWindow::addMessageTab(const std::string& title, const std::string& text) {
  auto* label = new QLabel(toQString(text));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setMargin(12);
  tabs_->addTab(label, toQString(title));
}

// The pointer leads into controlTabs_ and holds only until a tab is added or removed.
const MainWindow::ControlTab* MainWindow::tabOf(const QWidget* w) const {
  for (const ControlTab& tab : controlTabs_)
    if (tab.page == w || tab.page->isAncestorOf(w)) return &tab;
  return nullptr;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // This filter sees every event of the application, so the cheap test of the type comes before
  // the search through the tabs.
  if (type != QEvent::Wheel && type != QEvent::Move && type != QEvent::Resize &&
      type != QEvent::Show)
    return false;
  auto* w = qobject_cast<QWidget*>(watched);
  const ControlTab* tab = w ? tabOf(w) : nullptr;
  if (!tab) return false;
  if (type == QEvent::Wheel) {
    // Passed up from the widget under the pointer: already delivered.
    if (!w->childAt(static_cast<QWheelEvent*>(event)->position().toPoint())) wheel(*tab, *event);
  } else if (w == tab->page || w == tab->renderer->rootWidget()) {
    // A surface that changes its size changes how much its page has to hold, so the page's minimum
    // follows first.
    if (w != tab->page && type == QEvent::Resize) fitPage(*tab);
    updateRects(*tab);
  }
  // The filter only watches; the widget still gets its event.
  return false;
}

void MainWindow::wheel(const ControlTab& tab, QEvent& event) {
  const auto& e = static_cast<QWheelEvent&>(event);
  const int rotation = e.angleDelta().y();
  // A purely sideways turn is not passed on.
  if (rotation == 0) return;
  const QPoint global = e.globalPosition().toPoint();
  const ui::WheelParams p =
      ui::packWheel(wheelKeys(e.buttons(), e.modifiers()), rotation, global.x(), global.y());
  ui::UserControl& surface = *tab.surface;
  // The message goes to the surface itself, whichever child the pointer is over, with the
  // pointer's place in screen coordinates. The rotation needs no scaling: Qt and the wheel message
  // both count 120 for a notch.
  callModel(surface, "MouseWheel", [&] {
    surface.windows().sendMessage(surface.hwnd(), ui::msg::kMouseWheel, p.wParam, p.lParam);
  });
}

void MainWindow::updateRects(const ControlTab& tab) {
  ui::WindowSystem& windows = tab.surface->windows();
  if (QWidget* root = tab.renderer->rootWidget())
    windows.setRect(tab.surface->hwnd(), screenRect(*root));
  // A surface without a parent window has no container to update.
  if (ui::Hwnd container = windows.parent(tab.surface->hwnd()))
    windows.setRect(container, screenRect(*tab.page));
}

void MainWindow::fitPage(const ControlTab& tab) {
  // right() is the last pixel inside, hence the 1: a root at 0 and 600 wide has right() 599 and
  // needs a page of 600.
  if (QWidget* root = tab.renderer->rootWidget())
    tab.page->setMinimumSize(root->geometry().right() + 1, root->geometry().bottom() + 1);
}

void MainWindow::setBackend(const std::string& text) {
  backend_->setText(toQString(text));
  setWindowTitle(QString::fromLatin1(kAppName) + QStringLiteral(" \u2014 ") + toQString(text));
}

void MainWindow::setBusy(bool busy) {
  busy_ = busy;
  showStatus();
}

// A pending close is told in preference to plain work, as it lasts until the window goes.
void MainWindow::showStatus() {
  if (closePending_)
    statusBar()->showMessage(QStringLiteral("Closing once the operation has ended\u2026"));
  else if (busy_)
    statusBar()->showMessage(QStringLiteral("Working\u2026"));
  else
    statusBar()->clearMessage();
}

// Two sources count: the query set from outside, if there is one, and a pack running in the
// station view.
bool MainWindow::operationRunning() const {
  return (busyQuery_ && busyQuery_()) || (stationView_ && stationView_->running());
}

void MainWindow::idle() {
  // Records are dealt with before the window may go. close() then passes through closeEvent(),
  // which checks once more that nothing runs.
  operationsEnded();
  if (closePending_ && !operationRunning()) close();
}

// Asked without blocking: the operation goes on while the user reads.
void MainWindow::askToClose() {
  // Once the user has answered Yes or No, further attempts to close ask nothing; an open question
  // is only brought to the front.
  if (closePending_) return;
  if (closeQuestion_) {
    closeQuestion_->raise();
    closeQuestion_->activateWindow();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(kAppName),
                              QString::fromLatin1(kCloseQuestion),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
  box->setDefaultButton(QMessageBox::Cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box] {
    const auto answer = box->standardButton(box->clickedButton());
    // Cancel, or a box closed without an answer, leaves everything as it was. Yes asks the
    // operation to stop and No lets it finish, but both close the window afterwards.
    if (answer != QMessageBox::Yes && answer != QMessageBox::No) return;
    if (answer == QMessageBox::Yes) stopOperation();
    closePending_ = true;
    showStatus();
    // The operation may have ended while the question was open. The close waits for the event
    // loop, so that it does not happen inside the box's own signal.
    if (!operationRunning()) QTimer::singleShot(0, this, &QWidget::close);
  });
  closeQuestion_ = box;
  box->show();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The close is refused while something runs; after a Yes or No, idle() tries again when the
  // operation has ended.
  if (operationRunning()) {
    event->ignore();
    askToClose();
    return;
  }
  if (closeQuestion_) closeQuestion_->close();
  if (rememberGeometry_) guarded("window settings", [&] { saveGeometryToSettings(); });
  // A failing handler is reported but does not keep the window open.
  if (onClose_) {
    try {
      onClose_();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "closing: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "closing: unknown failure\n");
    }
  }
  event->accept();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // Moving the window sends the pages no move event of their own, though their places on the
  // screen change.
  for (const ControlTab& tab : controlTabs_) updateRects(tab);
}

void MainWindow::attachStation(StationRecords& records, StationStore::Opener open,
                               ui::Dialogs& dialogs) {
  // Only the first call counts. The records and dialogs are kept by address and must outlive their
  // use here.
  if (records_) return;
  records_ = &records;
  dialogs_ = &dialogs;
  // Records made before now are taken as seen, so they do not pass for an operation that has just
  // ended.
  recordsSeen_ = records.made().size();
  // Said once the operation has returned, not inside it.
  records.setLostHandler([this](const StationRecords::Made& m) {
    // The record is copied into the queued call, since it runs after the handler has returned.
    // With the window as its context, the call is dropped if the window goes first.
    QMetaObject::invokeMethod(
        this, [this, m] { guarded("records", [&] { tellLost(m); }); }, Qt::QueuedConnection);
  });
  store_ = std::make_unique<StationStore>(std::move(open));
  stationBar_ = new StationBar(records, centralWidget());
  static_cast<QVBoxLayout*>(centralWidget()->layout())->insertWidget(0, stationBar_);
  fitToScreen();
  QAction* show = new QAction(QStringLiteral("&Records\u2026"), this);
  show->setObjectName(QStringLiteral("showRecords"));
  connect(show, &QAction::triggered, this, [this] { guarded("records", [&] { showRecords(); }); });
  // value(0) is null for an empty menu, and the action is then added at the end.
  viewMenu_->insertAction(viewMenu_->actions().value(0), show);
  QAction* fileRecords = new QAction(QStringLiteral("&Records\u2026"), this);
  fileRecords->setObjectName(QStringLiteral("fileRecords"));
  connect(fileRecords, &QAction::triggered, show, &QAction::trigger);
  fileMenu_->insertAction(quit_, fileRecords);
  fileMenu_->insertSeparator(quit_);
  connect(&outboxRetry_, &QTimer::timeout, this,
          [this] { guarded("outbox", [&] { retryOutbox(); }); });
  outboxRetry_.start(kOutboxRetryMs);
  connect(&operationWatch_, &QTimer::timeout, this,
          [this] { guarded("records", [&] { operationsEnded(); }); });
  // Each tick only compares two counts, so a record is noticed within about a quarter of a second
  // even when idle() is not called.
  operationWatch_.start(250);
  countOutbox(true);  // what an earlier run left waiting
  stationBar_->readyForScan();
}

void MainWindow::attachProcedures(HostSession& session, References fixed) {
  // Records are required, and attachStation() sets them together with the dialogs, so a window
  // with a session has both.
  if (session_ || !records_) return;
  session_ = &session;
  fixedReferences_ = fixed;
  openProduct_ = new QAction(QStringLiteral("Open &product\u2026"), this);
  openProduct_->setObjectName(QStringLiteral("openProduct"));
  connect(openProduct_, &QAction::triggered, this,
          [this] { guarded("product", [&] { chooseProduct(); }); });
  fileMenu_->insertAction(openFolder_, openProduct_);
}

void MainWindow::attachConnect(DeviceFinder find, DeviceOpener open) {
  if (connect_) return;
  findDevices_ = std::move(find);
  openDevice_ = std::move(open);
  connect_ = new QAction(QStringLiteral("&Connect\u2026"), this);
  connect_->setObjectName(QStringLiteral("connect"));
  connect(connect_, &QAction::triggered, this,
          [this] { guarded("connect", [&] { showConnect(); }); });
  // Placed first in the menu, while the product entry goes before the host folder, so the order is
  // the same whichever is attached first.
  fileMenu_->insertAction(fileMenu_->actions().value(0), connect_);
}

void MainWindow::showConnect() {
  if (!findDevices_) return;
  // Probing a bus between an operation's transfers would come between them.
  if (operationRunning()) {
    tell(QMessageBox::Warning, QString::fromLatin1(kConnectWhileBusy));
    return;
  }
  // One dialog at a time: a second request brings the open one forward and does not search again.
  if (connectDialog_) {
    connectDialog_->raise();
    connectDialog_->activateWindow();
    return;
  }
  connectDialog_ = new ConnectDialog(findDevices_(), this);
  connectDialog_->setAttribute(Qt::WA_DeleteOnClose);
  connect(connectDialog_, &QDialog::accepted, this,
          [this] { guarded("connect", [&] { connectChosen(); }); });
  connectDialog_->show();
}

void MainWindow::connectChosen() {
  const ConnectEntry* entry = connectDialog_ ? connectDialog_->chosen() : nullptr;
  if (!entry || !openDevice_) return;
  // Checked again because an operation may have started while the dialog was open.
  if (operationRunning()) {
    tell(QMessageBox::Warning, QString::fromLatin1(kConnectWhileBusy));
    return;
  }
  // Copied because the entry is reached through the dialog, which deletes itself once closed.
  const DeviceChoice choice = entry->choice;
  std::string message;
  // The message may come with success as well as failure; the result only chooses the icon, and an
  // empty message shows no box.
  const bool opened = openDevice_(choice, message);
  if (!message.empty())
    tell(opened ? QMessageBox::Information : QMessageBox::Warning, toQString(message));
}

void MainWindow::clearPluginTabs() {
  while (!controlTabs_.empty()) removeControlTab(*controlTabs_.back().surface);
  // What remains are tabs such as message pages. removeTab() does not delete the page, so that is
  // done here.
  while (tabs_->count() > 0) {
    QWidget* page = tabs_->widget(0);
    tabs_->removeTab(0);
    page->deleteLater();
  }
}

void MainWindow::chooseProduct() {
  if (!session_ || (stationView_ && stationView_->running())) return;
  ui::FileDialogOptions options;
  options.title = "Open product";
  options.filter = "Products (*.ini)|*.ini|All Files (*.*)|*.*";
  // Joined without a separator, so the host folder has to end with one.
  options.initDir = session_->hostFolder() + "Products";
  options.fileMustExist = true;
  const ui::FileDialogResult chosen = dialogs_->showOpen(options);
  if (chosen.cancelled()) return;
  std::string error;
  // openProduct() repeats the check for a running pack, as one may have started while the file
  // dialog was open.
  if (!openProduct(chosen.fileName, error)) tell(QMessageBox::Warning, toQString(error));
}

bool MainWindow::openProduct(const std::string& nameOrPath, std::string& error) {
  if (!session_) {
    error = "this window runs no products";
    return false;
  }
  if (stationView_ && stationView_->running()) {
    error = "a pack is being run; open the product once its verdict is shown";
    return false;
  }
  // The present view is left alone until the new product has been found and read, so a failure on
  // the way changes nothing on the screen.
  const std::string path = findProduct(session_->hostFolder(), nameOrPath, error);
  if (path.empty()) return false;
  std::optional<Product> product = readProduct(path, error);
  if (!product) return false;
  showProduct(std::move(*product));
  return true;
}

// The operator's view first, the engineers' tabs beside it; the station bar keeps only the
// operator, the view has the pack.
void MainWindow::showProduct(Product product) {
  // Must not be reached while a pack runs, as the old view is thrown away; openProduct() sees to
  // that. The run itself is handed to the view as a function, which brings the session in.
  auto* view = new StationView(
      std::move(product), *records_,
      [this](const Product& p, const PackRunRequest& r, ProcedureHost& host) {
        return runProcedure(*session_, p, r, host);
      },
      *dialogs_, fixedReferences_);
  view->setRunWatch([this](bool running) { procedureRuns(running); });
  // The first product puts a splitter where the tabs were; later ones only change its left side.
  if (!split_) {
    split_ = new QSplitter(Qt::Horizontal, centralWidget());
    split_->setObjectName(QStringLiteral("stationSplit"));
    delete centralWidget()->layout()->replaceWidget(tabs_, split_);  // the tabs' old place
    split_->addWidget(view);
    split_->addWidget(tabs_);
    split_->setStretchFactor(0, 1);
    split_->show();
    // Qt hides a widget that gets a new parent, so the tabs are shown again.
    tabs_->show();
  } else {
    // The splitter gives up the replaced view, which therefore has to be deleted here, once the
    // event loop comes back.
    QWidget* old = split_->replaceWidget(0, view);
    old->hide();
    old->deleteLater();
  }
  view->show();
  stationView_ = view;
  if (stationBar_) {
    stationBar_->packField().hide();
    for (auto* label : stationBar_->findChildren<QLabel*>())
      if (label->buddy() == &stationBar_->packField()) label->hide();
  }
  fitToScreen();
  view->readyForScan();
}

// While a pack runs, nothing else may drive the gauge or change the product.
void MainWindow::procedureRuns(bool running) {
  tabs_->setEnabled(!running);
  if (openProduct_) openProduct_->setEnabled(!running);
  setBusy(running);
}

void MainWindow::showRecords() {
  if (!store_) return;
  // Made on first use and then kept, with the store and dialogs that attachStation() supplied.
  if (!recordsView_) recordsView_ = new RecordsView(*store_, *dialogs_, this);
  if (recordsView_->isVisible()) recordsView_->refresh();
  recordsView_->show();
  recordsView_->raise();
  recordsView_->activateWindow();
}

// The pack field ready for the next pack once an operation has left its record.
void MainWindow::operationsEnded() {
  // Called by both idle() and the watch timer; whichever sees the new count first does the work,
  // and the other then finds it unchanged. Going from 3 seen to 5 readies the field once, not
  // twice.
  if (!records_ || records_->made().size() == recordsSeen_) return;
  recordsSeen_ = records_->made().size();
  if (stationView_)
    stationView_->readyForScan();
  else
    stationBar_->readyForScan();
  // Only counts: sending is left to the retry timer, so a new record does not set off a forward.
  countOutbox(false);
}

// A record kept nowhere: on the status bar until the next, and in a box now.
void MainWindow::tellLost(const StationRecords::Made& m) {
  const std::string text = "The record of " + m.record.operation + " (pack " + m.record.pack +
                           ") is not stored anywhere: " + m.storeError;
  // Without a time limit the text stays until another status message replaces it or the status is
  // cleared.
  statusBar()->showMessage(toQString(text));
  if (dialogs_) dialogs_->msgBox(text, ui::mb::kCritical, "kvvalmo \u2014 Records");
}

void MainWindow::retryOutbox() {
  // Skipped during an operation, not queued: the next tick tries again.
  if (!store_ || operationRunning()) return;
  countOutbox(true);
}

void MainWindow::countOutbox(bool send) {
  // A forward to a server that does not answer takes its connect timeout: one at a time.
  if (outboxAsked_) {
    // A count asked for meanwhile is remembered, and several become one. A send asked for
    // meanwhile is dropped, since the timer brings another.
    countAgain_ = countAgain_ || !send;  // a record that came meanwhile is counted after it
    return;
  }
  outboxAsked_ = true;
  store_->outbox(send, this, [this](StationStore::Outbox o) {
    outboxAsked_ = false;
    showOutbox(o);
    if (countAgain_) {
      // Cleared before asking again, so that one remembered request leads to one more count and
      // not to an endless chain.
      countAgain_ = false;
      countOutbox(false);
    }
  });
}

void MainWindow::showOutbox(const StationStore::Outbox& o) {
  if (!o.isOutbox && o.why.empty()) {  // the embedded store: nothing is sent on
    outbox_->hide();
    // Nothing will ever wait here, so the retries end for good. When the store cannot be opened
    // the timer runs on, and a later try can replace the message.
    outboxRetry_.stop();
    return;
  }
  if (!o.isOutbox) {
    outbox_->setText(QStringLiteral("The record store cannot be opened"));
    outbox_->setToolTip(toQString(o.why));
  } else {
    outbox_->setText(outboxText(o.waiting));
    // The reason is shown only when something waits or, with a negative count, when the outbox
    // could not be read.
    outbox_->setToolTip(o.waiting != 0 && !o.why.empty()
                            ? QStringLiteral("The line's server: ") + toQString(o.why)
                            : QString());
  }
  outbox_->show();
}

QString MainWindow::outboxText(int64_t waiting) {
  if (waiting < 0) return QStringLiteral("The station's outbox cannot be read");
  if (waiting == 0) return QStringLiteral("No record waits for the line's server");
  if (waiting == 1) return QStringLiteral("1 record waits for the line's server");
  return QStringLiteral("%1 records wait for the line's server").arg(waiting);
}

}  // namespace kv::app::qt
