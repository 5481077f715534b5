// The station in the window: the pack and operator fields that every record names, a
// scanner's serial replacing the last one after each operation, the Records view over the
// host folder's store with its filters and CSV export, and the status line's count of what
// waits for the line's server. Background work is drained with the store's waitForDone, so no
// case waits on a clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStatusBar>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/main_window.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "records/outbox_store.h"
#include "records/sqlite_store.h"
#include "station/host_session.h"

namespace kv::app::qt {
namespace {

namespace stdfs = std::filesystem;

// The answers of the window's store, and those they asked for in turn.
void drain(MainWindow& window) {
  // Each round waits for the store and then delivers what it posted. A handler run by
  // processEvents may put a new question to the store, so a single round could leave that second
  // answer undelivered.
  for (int i = 0; i < 3; ++i) {
    window.stationStore()->waitForDone();
    QCoreApplication::processEvents();
  }
}

// Gives a record with the fields the cases read and leaves inputs, values and verifies empty for a
// case to add. The start doubles as the end, and a failure gets status 999 with the message
// "failed". Each call takes a new uuid, so two samples with the same pack remain two records.
records::Record sample(const std::string& pack, const std::string& started,
                       const std::string& operation, bool success = true) {
  records::Record r;
  r.uuid = records::newUuid();
  r.started = started;
  r.ended = started;
  r.station = "line-1";
  r.operatorName = "ana";
  r.pack = pack;
  r.targetKey = "550_1_10";
  r.backend = "simulator";
  r.operation = operation;
  r.success = success;
  r.status = success ? 0 : 999;
  r.message = success ? "done" : "failed";
  return r;
}

std::string readFile(const std::string& path) {
  // Binary mode keeps the line ends as they were written, since the export is compared byte for
  // byte.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// ---- The pack and the operator, with the chemistry plug-in in the window ----

class StationWindow : public ::testing::Test {
 protected:
  // The host folder is filled before the session is built on it, and the gauge is open and
  // identified before the plug-in loads. A failed assertion ends only SetUp; TearDown still runs,
  // so it has to cope with a session that was never made.
  void SetUp() override {
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
    stdfs::create_directories(dir.file("Plugins/Projects"));
    // The libraries are linked under their own file names into the copied folder's Plugins, so
    // nothing is added to the sample folder itself.
    for (const char* library : {KV_CAL_LIBRARY, KV_CHEM_LIBRARY, KV_READER_LIBRARY})
      stdfs::create_symlink(library,
                            stdfs::path(dir.file("Plugins")) / stdfs::path(library).filename());
    session = std::make_unique<HostSession>(dir.path(), clock, dialogs);
    std::string error;
    DeviceChoice device;
    device.sim.deviceType = 0x0550;
    device.sim.firmware = 0x0110;
    ASSERT_TRUE(session->openDevice(device, &error)) << error;
    ASSERT_TRUE(session->identify(&error)) << error;
    auto& chem = session->loadPlugin("chem");
    ASSERT_TRUE(chem.control) << chem.failure;
    window = std::make_unique<MainWindow>();
    renderer = &window->addControlTab("Chemistry", chem.control->surface());
    // The opener keeps its own copy of the folder's name, so it reads nothing from the session
    // when the store calls it in the background.
    window->attachStation(
        session->records(),
        [folder = session->hostFolder()](std::string& e) { return openStationStore(folder, e); },
        dialogs);
    window->show();
    session->showAll();
    settle();
  }
  void TearDown() override {
    // The window goes first: it shows a surface that belongs to the session's plug-in and is
    // attached to the session's records. Ending the plug-ins before it would leave the window with
    // controls that are being taken down.
    window.reset();
    if (session) session->terminateAll();
  }
  void settle() {
    // The renderer's pending changes are put into the widgets first, so that the events they cause
    // are handled in the same call.
    renderer->flush();
    QCoreApplication::processEvents();
  }
  // SetUp loads a single plug-in, so the front one is the chemistry.
  ui::UserControl& chem() { return session->plugins().front()->control->surface(); }
  // Clicks the widget that stands for the control, so the press takes the same path through Qt as
  // a user's. The assertion returns from this helper only; the calling case goes on.
  void click(const ui::Control& c) {
    QWidget* w = renderer->widgetFor(c);
    ASSERT_NE(w, nullptr) << c.path();
    QTest::mouseClick(w, Qt::LeftButton);
    settle();
  }
  // Chemistry 0315 chosen in the list, then written, as a user clicks it.
  void updateChemistry() {
    // The clicks build on each other: button 1 comes before the pick in the grid, and button 2
    // writes what was picked. If the grid refuses the cell, the assertion leaves before the write,
    // and the caller then finds no new record.
    click(chem().get<ui::CommandButton>("cmdChemistry", 1));
    ASSERT_TRUE(chem().get<ui::FlexGrid>("grdChemistry").userClickCell(4, 3));
    click(chem().get<ui::CommandButton>("cmdChemistry", 2));
    window->idle();  // as the event pump says once Qt's loop is idle after the click
  }
  QLineEdit& pack() { return window->stationBar()->packField(); }

  // Members are destroyed in reverse order, so the window would go before the session, and the
  // session before the dialogs, clock and folder it was built on. Keep that order when adding a
  // field.
  fs::TempDir dir;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<HostSession> session;
  std::unique_ptr<MainWindow> window;
  // Points at what addControlTab returned by reference; not to be used once TearDown has reset the
  // window.
  Renderer* renderer = nullptr;
};

// Runs one chemistry update for each step in the same window and reads the record it made. The
// field's content carries over from step to step, so the steps cannot be reordered or run alone.
TEST_F(StationWindow, EachOperationNamesTheSerialShownAndTheNextScanReplacesIt) {
  EXPECT_EQ(window->focusWidget(), &pack()) << "a scanner types into whatever has the focus";
  QTest::keyClicks(&window->stationBar()->operatorField(), "ana");
  // The third step types nothing and gets PK-0043 only because the second left it there. In the
  // fourth, the update before it has left PK-0043 selected, so one Backspace clears the whole
  // serial and the record says "unknown".
  struct Step {
    const char* keys;  // typed into the focused widget; '\n' is Enter, '\b' Backspace
    const char* pack;  // the update's record names this one
  } steps[] = {
      {"PK-0042", "PK-0042"},    // no Enter: what is shown counts
      {"PK-0043\n", "PK-0043"},  // a scan replaces the last serial, kept after its Enter
      {"", "PK-0043"},           // kept for the next pack until changed
      {"\b", "unknown"},         // an empty field
  };
  for (const Step& s : steps) {
    // The application has no focus widget while none of its windows is active, which can happen
    // without a display. The window's own focus widget then names the field that would get the
    // keys.
    QWidget* typedInto =
        QApplication::focusWidget() ? QApplication::focusWidget() : window->focusWidget();
    ASSERT_EQ(typedInto, &pack()) << s.keys;
    // Characters go one at a time because '\n' and '\b' stand for key presses here, not for text.
    for (const char* k = s.keys; *k; ++k) {
      if (*k == '\n')
        QTest::keyClick(typedInto, Qt::Key_Return);
      else if (*k == '\b')
        QTest::keyClick(typedInto, Qt::Key_Backspace);
      else
        QTest::keyClick(typedInto, *k);
    }
    // The list of records grows over the steps, so the count is taken anew each time to prove that
    // this update made exactly one.
    const size_t before = session->records().made().size();
    updateChemistry();
    // A box with any other text is reported together with the step's keys, ahead of the record's
    // checks, so a failed update shows its own reason first.
    for (const auto& box : dialogs.takeShown())
      if (box.text != "Chemistry update is completed") ADD_FAILURE() << s.keys << ": " << box.text;
    ASSERT_EQ(session->records().made().size(), before + 1) << s.keys;
    // The pointer may be followed here because the count above has shown that a record exists.
    const records::Record& r = *session->records().last();
    EXPECT_EQ(r.operation, "chem-update");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.pack, s.pack) << s.keys;
    EXPECT_EQ(r.operatorName, "ana");
    // Checked apart from success: an update can succeed on the gauge while its record fails to
    // reach the store.
    EXPECT_TRUE(session->records().made().back().storeError.empty())
        << session->records().made().back().storeError;
    EXPECT_EQ(window->focusWidget(), &pack()) << "not back in the pack field after " << s.keys;
    // With the whole text selected, the next key typed replaces it. After the last step the field
    // is empty and both sides are empty strings.
    EXPECT_EQ(pack().selectedText(), pack().text()) << "the next scan would be appended";
  }
}

// ---- The Records view over a host folder's store ----

class RecordsWindow : public ::testing::Test {
 protected:
  // These cases need no plug-in and no gauge: they write records straight into the folder's store
  // file.
  void SetUp() override {
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
  }
  // Stored out of their order: the view shows the store's, newest first.
  void store(const std::vector<records::Record>& rs) {
    // Writes through a connection of its own that closes on return, so it can be called before
    // open() or while the window already has the store open. The path must be the one
    // openStationStore picks for this folder, or the view would come up without the rows.
    std::string error;
    auto s = records::SqliteStore::open(dir.file("Records/records.sqlite"), error);
    ASSERT_TRUE(s) << error;
    for (const auto& r : rs) ASSERT_EQ(s->write(r), "");
  }
  // The table is filled in the background, hence the drain before a case looks at it. view()
  // follows recordsView() without a check, so cases call it only after this.
  void open() {
    window.attachStation(
        records, [this](std::string& e) { return openStationStore(dir.path(), e); }, dialogs);
    window.show();
    window.showRecords();
    drain(window);
    ASSERT_NE(window.recordsView(), nullptr);
  }
  RecordsView& view() { return *window.recordsView(); }
  // Reads a column from top to bottom, so comparing it checks the order as well as the content.
  // The cells are followed unchecked: each row must have an item in that column.
  std::vector<std::string> column(int c) {
    std::vector<std::string> cells;
    for (int row = 0; row < view().table().rowCount(); ++row)
      cells.push_back(view().table().item(row, c)->text().toStdString());
    return cells;
  }

  // The window is declared last and so destroyed first, while the folder its opener reads and the
  // records and dialogs it is attached to still exist.
  fs::TempDir dir;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  StationRecords records{clock, nullptr, nullptr};
  MainWindow window;
};

// The times sit on the edges of a day: PK-3 starts in the first millisecond of the 23rd and one
// PK-1 in the last millisecond of the 22nd. A bound that is off by a moment on either side changes
// the lists below.
TEST_F(RecordsWindow, ListsNewestFirstAndFiltersByPackOperationAndDate) {
  store({sample("PK-2", "2026-12-22T10:00:00.000Z", "cal-volt-temp", false),
         sample("PK-3", "2026-12-23T00:00:00.000Z", "chem-update"),
         sample("PK-1", "2026-12-21T09:00:00.000Z", "chem-update"),
         sample("PK-1", "2026-12-22T23:59:59.999Z", "cal-volt-temp")});
  open();
  EXPECT_EQ(column(0),
            (std::vector<std::string>{"2026-12-23T00:00:00.000Z", "2026-12-22T23:59:59.999Z",
                                      "2026-12-22T10:00:00.000Z", "2026-12-21T09:00:00.000Z"}));
  EXPECT_EQ(column(3), (std::vector<std::string>{"PK-3", "PK-1", "PK-2", "PK-1"}));
  // Row 2 is PK-2's, the only sample made with success false. Column 6 holds the outcome and
  // column 4 the target key.
  EXPECT_EQ(view().table().item(2, 6)->text(), "failure");
  EXPECT_EQ(view().table().item(2, 4)->text(), "550_1_10");
  EXPECT_EQ(view().state().text(), "4 records, newest first");
  EXPECT_FALSE(window.outboxStatus().isVisible()) << "the embedded store sends nothing on";

  // The packs are listed in the order shown. With the 22nd as last day, PK-1 at 23:59:59.999 stays
  // and PK-3 at midnight falls out, which leaves PK-1, PK-2 and the PK-1 of the 21st.
  struct Case {
    const char* pack;
    const char* operation;
    const char* from;  // days, inclusive; empty: not set
    const char* to;
    std::vector<std::string> packs;
  } cases[] = {
      {"PK-1", "", "", "", {"PK-1", "PK-1"}},
      {"", "cal-volt-temp", "", "", {"PK-1", "PK-2"}},
      {"", "", "2026-12-22", "", {"PK-3", "PK-1", "PK-2"}},
      {"", "", "", "2026-12-22", {"PK-1", "PK-2", "PK-1"}},  // the whole of the last day
      {"", "", "2026-12-22", "2026-12-22", {"PK-1", "PK-2"}},
      {"PK-1", "chem-update", "", "2026-12-22", {"PK-1"}},
      {"PK-9", "", "", "", {}},
  };
  // Each pass sets every filter, also to empty, so that no case inherits one from the case before.
  // A date field may still hold an earlier day, which must not count while its box is off.
  for (const Case& c : cases) {
    view().packFilter().setText(QString::fromUtf8(c.pack));
    // Setting the text from code sends no Enter signal, so the key is pressed as a user would.
    QTest::keyClick(&view().packFilter(), Qt::Key_Return);
    // The entry is found by its data, not by its label. The empty string must be an entry too, for
    // no filter by operation; findData gives -1 for one that is missing.
    const int op = view().operationFilter().findData(QString::fromUtf8(c.operation));
    ASSERT_GE(op, 0) << c.operation;
    view().operationFilter().setCurrentIndex(op);
    view().fromOn().setChecked(*c.from != 0);
    if (*c.from) view().from().setDate(QDate::fromString(c.from, Qt::ISODate));
    view().toOn().setChecked(*c.to != 0);
    if (*c.to) view().to().setDate(QDate::fromString(c.to, Qt::ISODate));
    // Each change above may start a query of its own. Only after all of them are answered does the
    // table stand for the whole combination.
    drain(window);
    EXPECT_EQ(column(3), c.packs) << c.pack << " " << c.operation << " " << c.from << " " << c.to;
    if (c.packs.empty()) {
      EXPECT_EQ(view().state().text(), "No record matches the filter.");
    }
  }
}

TEST_F(RecordsWindow, NewRecordsShowOnRefresh) {
  store({sample("PK-1", "2026-12-21T09:00:00.000Z", "chem-update")});
  open();
  EXPECT_EQ(column(3), std::vector<std::string>{"PK-1"});
  // The second record is written through a separate connection while the window is open; the click
  // on refresh is what asks for it. Being newer, it lands above PK-1.
  store({sample("PK-2", "2026-12-22T09:00:00.000Z", "chem-update")});
  QTest::mouseClick(&view().refreshButton(), Qt::LeftButton);
  drain(window);
  EXPECT_EQ(column(3), (std::vector<std::string>{"PK-2", "PK-1"}));
}

TEST_F(RecordsWindow, AStoreThatCannotOpenSaysWhy) {
  // The setting has to be in the file before open(), because the opener reads it when the store is
  // first opened. It is refused for its scheme, so no server is needed.
  ASSERT_TRUE(
      ini::writeString("Records", "Database", "mysql://db.line/records", dir.file("kvValmo.ini")));
  open();
  // The same reason is expected in two places: after a lead-in on the view's state line, and as
  // the tool tip of the status bar's short text.
  const std::string why =
      dir.path() + "/kvValmo.ini: [Records] Database is not a postgresql:// URI";
  EXPECT_EQ(view().state().text().toStdString(), "The records cannot be read: " + why);
  EXPECT_EQ(view().table().rowCount(), 0);
  EXPECT_FALSE(view().exportButton().isEnabled());
  EXPECT_EQ(window.outboxStatus().text(), "The record store cannot be opened");
  EXPECT_EQ(window.outboxStatus().toolTip().toStdString(), why);
}

// A record the station could keep nowhere is said in a box and on the status bar, once the
// operation has returned.
TEST_F(RecordsWindow, ARecordKeptNowhereIsToldInABoxAndOnTheStatusBar) {
  open();
  // Counted after open(), so that only boxes shown from here on matter. The count is then checked
  // twice: unchanged when end() has returned, and one higher once the events have run.
  const size_t before = dialogs.shown().size();
  records.setPack("SN-7");
  records.begin("chem-update");
  records.end(true, 0, "Chemistry update is completed");
  EXPECT_EQ(dialogs.shown().size(), before) << "not inside the operation";
  QCoreApplication::processEvents();
  const std::string text =
      "The record of chem-update (pack SN-7) is not stored anywhere: no record store";
  ASSERT_EQ(dialogs.shown().size(), before + 1);
  EXPECT_EQ(dialogs.shown().back().text, text);
  EXPECT_EQ(dialogs.shown().back().title, "kvvalmo \u2014 Records");
  EXPECT_EQ(ui::mb::icon(dialogs.shown().back().style), ui::mb::kCritical);
  EXPECT_EQ(window.statusBar()->currentMessage().toStdString(), text);
}

TEST_F(RecordsWindow, ExportWritesTheRowsShownQuoted) {
  // The serial holds a comma, double quotes, an apostrophe and SQL text, so one value tries both
  // the filter's query and the CSV quoting.
  const std::string hostile = "PK-7, \"A\"'; DROP TABLE records; --";
  records::Record r = sample(hostile, "2026-12-22T10:00:00.000Z", "chem-update", false);
  // The end is 100 s after the start, yet duration_ms is expected as 0: the export does not work
  // it out from the two times.
  r.ended = "2026-12-22T10:01:40.000Z";
  r.message = "Fuel Gauge Checksum Verify Command Returned Failure.\nChemistry Data is Corrupted!";
  r.inputs = {{"chem_id", "0315"}, {"file", "1210.chem"}};
  r.values = {{"Chem ID", "0100", "0315"}};
  r.verifies = {{"block read-back", true}, {"chemistry checksum", false}};
  // PK-8 is stored too but filtered out before the export, so it must not turn up in the file.
  store({r, sample("PK-8", "2026-12-23T10:00:00.000Z", "cal-volt-temp")});
  open();
  view().packFilter().setText(QString::fromStdString(hostile));
  QTest::keyClick(&view().packFilter(), Qt::Key_Return);
  drain(window);
  ASSERT_EQ(column(3), std::vector<std::string>{hostile}) << "found as it was stored";

  const std::string path = dir.file("export.csv");
  // The answer is queued before the click because the save dialog opens inside it. Nothing is
  // drained afterwards: the file is complete when mouseClick returns.
  dialogs.queueFile(path);
  QTest::mouseClick(&view().exportButton(), Qt::LeftButton);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].kind, ui::ScriptedDialogs::Kind::Save);
  // A field with a comma, a double quote or a line break is put in quotes and its inner quotes are
  // doubled, so "A" becomes ""A"". A semicolon alone needs none, as the inputs show. Lists are
  // joined with "; ", a value reads "name: old -> new", and unset fields stay empty between their
  // commas.
  EXPECT_EQ(readFile(path),
            "uuid,started,ended,duration_ms,gauge_ms,station,operator,pack,device_type,firmware,"
            "target_key,backend,operation,inputs,outcome,status,message,values,verifies,"
            "transfers,retries,host_version\n" +
                r.uuid +
                ",2026-12-22T10:00:00.000Z,2026-12-22T10:01:40.000Z,0,0,line-1,ana,"
                "\"PK-7, \"\"A\"\"'; DROP TABLE records; --\",,,550_1_10,simulator,chem-update,"
                "chem_id=0315; file=1210.chem,failure,999,"
                "\"Fuel Gauge Checksum Verify Command Returned Failure.\nChemistry Data is "
                "Corrupted!\",Chem ID: 0100 -> 0315,"
                "block read-back: passed; chemistry checksum: failed,0,0,\n");
  EXPECT_EQ(view().state().text().toStdString(), "1 record exported to " + path);

  // A file that cannot be written is said so (a folder is one, also for root).
  stdfs::create_directories(dir.file("taken.csv"));
  dialogs.queueFile(dir.file("taken.csv"));
  dialogs.queueAnswer(ui::mb::kYes);  // replace it
  QTest::mouseClick(&view().exportButton(), Qt::LeftButton);
  // Nothing has taken the first export's save dialog from the list, so it is in here as well. The
  // failure is therefore looked for at the back.
  const auto shown = dialogs.takeShown();
  ASSERT_GE(shown.size(), 3u);
  // rfind from position 0 tests for a prefix; the reason that follows comes from the system and is
  // not compared.
  EXPECT_EQ(shown.back().text.rfind(
                "The records cannot be written to " + dir.file("taken.csv") + ": ", 0),
            0u)
      << shown.back().text;
  EXPECT_TRUE(stdfs::is_directory(dir.file("taken.csv"))) << "what was there stays";
  // The state line still tells of the first export: a failed one does not overwrite it.
  EXPECT_EQ(view().state().text().toStdString(), "1 record exported to " + path);
}

// ---- What waits for the line's server ----

TEST(OutboxInTheWindow, SaysHowManyRecordsWait) {
  // A count of -1 stands for an outbox that could not be read, which must not look like 0. One
  // record takes the singular verb.
  struct Case {
    int64_t waiting;
    const char* text;
  } cases[] = {{-1, "The station's outbox cannot be read"},
               {0, "No record waits for the line's server"},
               {1, "1 record waits for the line's server"},
               {12, "12 records wait for the line's server"}};
  for (const Case& c : cases) EXPECT_EQ(MainWindow::outboxText(c.waiting), c.text) << c.waiting;
}

// The server is away, then back while an operation runs, then back with the window idle.
TEST(OutboxInTheWindow, CountsWhatWaitsAndForwardsItWhenNoOperationRuns) {
  fs::TempDir dir;
  // Shared, because the connect function is copied into the store's opener and may outlast a
  // scope; atomic, because the test flips it while the store may be calling in the background.
  auto serverUp = std::make_shared<std::atomic<bool>>(false);
  const std::string primaryPath = dir.file("primary.sqlite");
  // While the server is away this gives null and a reason, and that reason is what the status
  // line's tool tip shows later. Once up, a second SQLite file plays the server.
  records::OutboxStore::Connect connect =
      [serverUp, primaryPath](std::string& why) -> std::unique_ptr<records::RecordStore> {
    if (!*serverUp) {
      why = "connection refused";
      return nullptr;
    }
    return records::SqliteStore::open(primaryPath, why);
  };
  const std::string outboxPath = dir.file("Records/outbox.sqlite");
  {
    // With the server away both writes still report no error, since the outbox takes them. The
    // block closes this store before the window opens the same file, so the two records have to
    // come back from disk.
    std::string error;
    auto station = records::OutboxStore::open(connect, outboxPath, error);
    ASSERT_TRUE(station) << error;
    ASSERT_EQ(station->write(sample("PK-1", "2026-12-22T10:00:00.000Z", "chem-update")), "");
    ASSERT_EQ(station->write(sample("PK-2", "2026-12-22T11:00:00.000Z", "chem-update")), "");
    ASSERT_EQ(station->waiting(), 2);
  }
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  StationRecords records(clock, nullptr, nullptr);
  MainWindow window;
  bool operationRuns = false;
  // The window asks this before it forwards, so the steps below can pretend that an operation runs
  // by flipping the flag.
  window.setBusyQuery([&] { return operationRuns; });
  window.attachStation(
      records,
      [connect, outboxPath](std::string& e) -> std::unique_ptr<records::RecordStore> {
        return records::OutboxStore::open(connect, outboxPath, e);
      },
      dialogs);
  window.show();
  drain(window);
  EXPECT_TRUE(window.outboxStatus().isVisible());
  EXPECT_EQ(window.outboxStatus().text(), "2 records wait for the line's server");
  EXPECT_EQ(window.outboxStatus().toolTip(), "The line's server: connection refused");

  // The second and third steps differ only in operationRuns. The count staying at 2 and then
  // falling to none is thus due to the operation, not to the server.
  struct Step {
    bool up, operationRuns;
    const char* text;
  } steps[] = {
      {false, false, "2 records wait for the line's server"},
      {true, true, "2 records wait for the line's server"},  // not while the gauge is worked
      {true, false, "No record waits for the line's server"},
  };
  for (const Step& s : steps) {
    *serverUp = s.up;
    operationRuns = s.operationRuns;
    // The retry is asked for directly, so the case depends on no timer.
    window.retryOutbox();
    drain(window);
    EXPECT_EQ(window.outboxStatus().text(), s.text) << s.up << s.operationRuns;
  }
  std::string error;
  // Looks into the server's file itself: a count of none on the status line would not prove that
  // the records arrived. The query gives the newest first, hence PK-2 at the front.
  auto primary = records::SqliteStore::open(primaryPath, error);
  ASSERT_TRUE(primary) << error;
  auto held = primary->query({}, error);
  ASSERT_TRUE(held) << error;
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ((*held)[0].pack, "PK-2");
  EXPECT_TRUE(window.outboxStatus().toolTip().isEmpty());
}

}  // namespace
}  // namespace kv::app::qt
