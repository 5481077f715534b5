// The host's window: one tab per plug-in control. A wheel turned over a control's screen
// goes to the model's window procedure of the control, and the window system knows where
// each control and its container are on the screen. The title and the status bar say what
// the host talks to and when a plug-in is working; closing while one works asks first. The
// menu bar opens the host folder and the records and tells what runs (the bus monitor adds
// itself to its View menu); the extra room of a larger window goes to the tabs, and in a window
// smaller than a plug-in's page the page scrolls. A new window takes what its pages need within
// the screen. While a call from one plug-in's screen runs, the others' gauge buttons are grey.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/connect_dialog.h"
#include "desktop/records_view.h"
#include "desktop/renderer.h"
#include "desktop/station_bar.h"
#include "desktop/station_store.h"
#include "desktop/station_view.h"
#include "platform/ui/controls.h"
#include "station/host_session.h"
#include "station/station_records.h"

namespace kv::app::qt {

// How the title names a back-end and its gauge: "simulator" and device string "550.1.10" give
// "simulator, device 550 firmware 1.10"; a gauge not identified is said so.
std::string backendText(const std::string& backend, const std::string& deviceString);

// What Help > About kvvalmo tells, a line each.
struct AboutInfo {
  std::string version;  // "kvvalmo 1.0.3 (Release build, Qt 6.4.2)"
  std::string backend;  // "simulator", "i2c-dev /dev/i2c-1"
  std::string gauge;    // gaugeText()
};
// "device string 550.1.10, key 550_1_10, firmware 1.10"; "no gauge identified" without one.
std::string gaugeText(const std::string& deviceString, const std::string& deviceKey);
// "kvvalmo 1.0.3 (…)\nBack-end: simulator\nGauge: device string …".
QString aboutText(const AboutInfo& about);

class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // The surface in a new tab, the tab sized to it; the tab's page is the container window.
  Renderer& addControlTab(const std::string& title, ui::UserControl& surface);
  // Takes the tab away; a surface must lose its tab before it is destroyed.
  void removeControlTab(const ui::UserControl& surface);
  // A tab that tells why a plug-in could not be loaded.
  void addMessageTab(const std::string& title, const std::string& text);
  // Called when the window closes.
  void setCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }
  // True while an operation must not be cut off by closing the window.
  void setBusyQuery(std::function<bool()> query) { busyQuery_ = std::move(query); }
  // Asks the running operation to stop where it is safe (between two blocks).
  void setStopHandler(std::function<void()> handler) { onStop_ = std::move(handler); }
  // What Yes to the close question and a progress window's Cancel do.
  void stopOperation();

  // "simulator, device 550 firmware 1.10" in the title and the status bar.
  void setBackend(const std::string& text);
  // What File > Open host folder opens.
  void setHostFolder(const std::string& folder);
  void setAbout(AboutInfo about) { about_ = std::move(about); }
  const AboutInfo& about() const { return about_; }
  // What Help > About kvvalmo does; the box stays open beside the window.
  void showAbout();
  QMessageBox* aboutBox() const { return aboutBox_; }

  // The size and position the window had when it last closed, kept within a screen, and the
  // operator it named (unless one is named already); from now on closing keeps them, in
  // $XDG_CONFIG_HOME/kvvalmo/kvvalmo.conf. Call after attachStation().
  void rememberGeometry();
  static QString settingsPath();

  // The busy cursor's companion in the status bar.
  void setBusy(bool busy);
  // The plug-ins are idle again: a close that waited for them happens now.
  void idle();

  // Yes: the operation stops at its next safe point, then the window closes; No: the window
  // closes once the operation has ended; Cancel: the window stays.
  static constexpr const char* kCloseQuestion =
      "An operation is writing the gauge. Stop when it is safe and close?";
  // The question asked when closing during an operation, while it is open; else null.
  QMessageBox* closeQuestion() const { return closeQuestion_; }
  bool closePending() const { return closePending_; }

  QTabWidget& tabs() { return *tabs_; }
  // The scrolling area that holds a surface's page; null for a surface without a tab.
  QScrollArea* pageScroll(const ui::UserControl& surface) const;

  // The station around the plug-ins: the fields above the tabs feed `records`; the Records
  // view and the status line read the store `open` gives, through a store object of the
  // window's own; file dialogs go through `dialogs`. Call once, before the window is shown.
  void attachStation(StationRecords& records, StationStore::Opener open, ui::Dialogs& dialogs);
  StationBar* stationBar() const { return stationBar_; }
  StationStore* stationStore() const { return store_.get(); }
  // What View > Records… does; the view is made the first time.
  void showRecords();
  RecordsView* recordsView() const { return recordsView_; }
  // What the retry timer does: unless an operation runs or a forward is still under way, the
  // waiting records go to the line's server off the UI thread, and the count follows.
  void retryOutbox();
  static constexpr int kOutboxRetryMs = 30000;
  // The status line's count of records the line's server does not hold yet.
  QLabel& outboxStatus() { return *outbox_; }
  static QString outboxText(int64_t waiting);

  // Products run on `session`, the one the plug-in tabs use: File > Open product… and
  // openProduct() show a product's station view beside the tabs. `fixed`: the references
  // given once for every pack. Call after attachStation().
  void attachProcedures(HostSession& session, References fixed = {});
  // The station view of the product a name or a path names (as `kvvalmo run` takes it); false
  // with the reason, the view as it was.
  bool openProduct(const std::string& nameOrPath, std::string& error);
  // What File > Open product… does: a product file chosen in the host folder's Products.
  void chooseProduct();
  StationView* stationView() const { return stationView_; }

  // File > Connect…: `find` lists what the window can open, the adapters probed; `open` opens
  // the one chosen on the session: false with the reason, the old device kept; true with a
  // warning for the user, or none.
  using DeviceFinder = std::function<std::vector<ConnectEntry>()>;
  using DeviceOpener = std::function<bool(const DeviceChoice& choice, std::string& message)>;
  void attachConnect(DeviceFinder find, DeviceOpener open);
  // What File > Connect… does; the dialog stays open beside the window until answered.
  void showConnect();
  ConnectDialog* connectDialog() const { return connectDialog_; }
  static constexpr const char* kConnectWhileBusy =
      "An operation is running. Connect to another device once it has ended.";
  // Every plug-in's tab gone, its screen's and those that tell why it could not be loaded.
  void clearPluginTabs();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  struct ControlTab {
    ui::UserControl* surface;
    QWidget* page;
    QScrollArea* scroll;
    std::unique_ptr<Renderer> renderer;
  };
  void buildMenus();
  void openHostFolder();
  void tell(QMessageBox::Icon icon, const QString& text);
  void saveGeometryToSettings() const;
  const ControlTab* tabOf(const QWidget* w) const;
  void wheel(const ControlTab& tab, QEvent& event);
  void updateRects(const ControlTab& tab);
  void fitPage(const ControlTab& tab);
  void fitToScreen();
  void greyGaugeButtons();
  bool operationRunning() const;
  void askToClose();
  void showStatus();
  void operationsEnded();
  void tellLost(const StationRecords::Made& m);
  void countOutbox(bool send);
  void showOutbox(const StationStore::Outbox& o);
  void showProduct(Product product);
  void procedureRuns(bool running);
  void connectChosen();

  QTabWidget* tabs_;
  QLabel* backend_;
  std::vector<ControlTab> controlTabs_;
  std::function<void()> onClose_;
  std::function<bool()> busyQuery_;
  QPointer<QMessageBox> closeQuestion_;
  std::function<void()> onStop_;
  bool busy_ = false, closePending_ = false;

  QMenu* fileMenu_ = nullptr;
  QMenu* viewMenu_ = nullptr;
  QAction* openFolder_ = nullptr;
  QAction* quit_ = nullptr;
  QAction* openProduct_ = nullptr;
  QAction* connect_ = nullptr;
  DeviceFinder findDevices_;
  DeviceOpener openDevice_;
  QPointer<ConnectDialog> connectDialog_;
  std::string hostFolder_;
  AboutInfo about_;
  QPointer<QMessageBox> aboutBox_;
  bool rememberGeometry_ = false;

  StationRecords* records_ = nullptr;
  ui::Dialogs* dialogs_ = nullptr;
  size_t recordsSeen_ = 0;
  StationBar* stationBar_ = nullptr;
  QPointer<RecordsView> recordsView_;
  HostSession* session_ = nullptr;
  References fixedReferences_;
  StationView* stationView_ = nullptr;
  QSplitter* split_ = nullptr;  // the station view beside the tabs, once there is one
  QLabel* outbox_;
  QTimer outboxRetry_;
  QTimer operationWatch_;  // an operation that never waited ends unseen by the event pump
  bool outboxAsked_ = false, countAgain_ = false;
  // Declared last so that it goes first: it waits for its worker, whose answers use the above.
  std::unique_ptr<StationStore> store_;
};

}  // namespace kv::app::qt
