// The station view as an operator works it: a serial scanned and Enter runs the product's whole
// procedure, the steps and measurements show as the procedure reports them, one large verdict
// with its reason, and the serial ready for the next pack. First with a scripted procedure (what
// the view does with what it is told), then the window's own procedure on the simulated gauge,
// each verdict saved as a picture beside the test's output.
#include "desktop/station_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/main_window.h"
#include "desktop/screenshot.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "station/host_session.h"

namespace kv::app::qt {
namespace {

namespace stdfs = std::filesystem;

// The product's file as the view reads it: two steps, every reference typed at the station.
constexpr const char* kTypedProduct = R"([Product]
Name=PK-VIEW
PartNumber=PN-VIEW-01
Device=550_1_10
[Steps]
1=volt-temp
2=pack-current
[References]
Voltage=ask
Temperature=ask
Current=ask
[Fixture]
Load=simulator
[Limits]
VoltageReference=3 %
TemperatureReference=5 degC
CurrentReference=10 %
VoltageResidual=5 mV
TemperatureResidual=0.5 degC
CurrentResidual=10 mA
)";

// Writes the text and reads it back through readProduct, so a test gets its product the way a file
// on disk gives it. The checks are EXPECT, since ASSERT cannot be used in a function that returns
// a value. A file that cannot be read therefore marks the test failed and yields an empty Product.
// writeFileAtomic's result tests true on failure, hence the EXPECT_FALSE.
Product productFrom(const std::string& path, const std::string& text) {
  EXPECT_FALSE(fs::writeFileAtomic(path, text));
  std::string error;
  std::optional<Product> p = readProduct(path, error);
  EXPECT_TRUE(p) << error;
  return p.value_or(Product{});
}

// A cell without an item reads as an empty string, so a row the view never filled fails a
// comparison instead of crashing the test.
QString cell(QTableWidget& t, int row, int column) {
  QTableWidgetItem* item = t.item(row, column);
  return item ? item->text() : QString();
}

// One entry per row, so comparing the list with an expected one checks the number of rows as well
// as their texts.
QStringList column(QTableWidget& t, int c) {
  QStringList out;
  for (int row = 0; row < t.rowCount(); ++row) out << cell(t, row, c);
  return out;
}

// Keys as a scanner or an operator types them into the focused widget; '\n' is Enter.
void typeIntoFocus(const std::string& keys) {
  // The keys go to whatever has the focus, as a scanner's do, so a test using this also proves
  // where the view put the focus. The ASSERT leaves only this helper; the calling test goes on.
  QWidget* w = QApplication::focusWidget();
  ASSERT_NE(w, nullptr) << keys;
  for (char c : keys) {
    if (c == '\n')
      QTest::keyClick(w, Qt::Key_Return);
    else
      QTest::keyClicks(w, QString(QChar(c)));
    // Enter may move the focus, so it is read again after each key. With "PK-0060\n3800\n" the
    // serial goes to the serial field, its Enter moves on to the voltage reference, and 3800 lands
    // there.
    w = QApplication::focusWidget();
  }
}

// ---- The view with a scripted procedure ----

class ScriptedStation : public ::testing::Test {
 protected:
  // The product and the operator are set before the view is built, because the view takes its own
  // Product at construction. Every test of this fixture starts with the view shown and the serial
  // field focused.
  void SetUp() override {
    product = productFrom(dir.file("PK-VIEW.ini"), kTypedProduct);
    records.setOperator("ana");
    view = std::make_unique<StationView>(
        product, records,
        [this](const Product& p, const PackRunRequest& r, ProcedureHost& host) {
          // Recorded before the script is called, so a run whose script throws is still counted.
          requests.push_back(r);
          // Read while the run is under way: this is the pack the records name at the moment a
          // procedure would write them.
          packDuringRun = records.pack();
          return script(p, r, host);
        },
        dialogs);
    view->show();
    view->activateWindow();
    // Qt reports a focus widget only for the active window. Without this and the event processing
    // below, QApplication::focusWidget() could be null and the typed keys would have nowhere to
    // go.
    QApplication::setActiveWindow(view.get());
    view->readyForScan();
    QCoreApplication::processEvents();
  }
  // A run that passes each step after telling it runs, and one measurement.
  static PackRunOutcome passing(const Product& p, const PackRunRequest&, ProcedureHost& host) {
    // Tells the host each step as it goes and returns the same final states in the outcome, so the
    // live display and the finished one agree.
    PackRunOutcome out;
    for (StepKind k : p.steps) {
      host.stepChanged({k, StepState::Running, ""});
      host.stepChanged({k, StepState::Passed, ""});
      out.steps.push_back({k, StepState::Passed, ""});
    }
    // Only told to the host; it is not put in out.run.measurements, so the outcome of this script
    // carries an empty list. 1.5 mV lies within -5 to 5, hence the true.
    host.measured({"voltage residual", 1.5, "mV", -5.0, 5.0, true});
    out.verdict = Verdict::Pass;
    out.run.attempt = 1;
    return out;
  }
  // Fills the fields without pressing Enter, so the test decides when the run starts. The pointers
  // are used unchecked: kTypedProduct has all three references as "ask", and a product without one
  // of them would give null here.
  void typeReferences(const char* v, const char* t, const char* c) {
    view->referenceField("voltage")->setText(QString::fromLatin1(v));
    view->referenceField("temperature")->setText(QString::fromLatin1(t));
    view->referenceField("current")->setText(QString::fromLatin1(c));
  }

  fs::TempDir dir;
  VirtualClock clock;
  // The store opener always fails with a message and gives null, so the tests on this fixture show
  // what the view does with no record store behind it.
  StationRecords records{clock, [] { return StationFacts{}; },
                         [](std::string& e) -> std::unique_ptr<records::RecordStore> {
                           e = "no store in this test";
                           return nullptr;
                         }};
  ui::ScriptedDialogs dialogs;
  Product product;
  // The runner made in SetUp looks this up on every run, so a test can replace it after the view
  // exists, and again between two packs.
  std::function<PackRunOutcome(const Product&, const PackRunRequest&, ProcedureHost&)> script =
      passing;
  std::vector<PackRunRequest> requests;
  std::string packDuringRun;
  // Declared last so that it is destroyed first: it holds references to the records and the
  // dialogs, and its runner captures the fixture.
  std::unique_ptr<StationView> view;
};

TEST_F(ScriptedStation, ItNamesTheProductAndListsItsStepsPendingWithNoWayToRunOneAlone) {
  EXPECT_EQ(view->findChild<QLabel*>("productName")->text(), "PK-VIEW");
  EXPECT_TRUE(view->findChild<QLabel*>("partNumber")->text().contains("PN-VIEW-01"));
  ASSERT_EQ(view->steps().rowCount(), 2);
  EXPECT_EQ(cell(view->steps(), 0, 0), QString::fromUtf8(stepInfo(StepKind::VoltTemp).title));
  EXPECT_EQ(cell(view->steps(), 1, 0), QString::fromUtf8(stepInfo(StepKind::PackCurrent).title));
  EXPECT_EQ(column(view->steps(), 1), QStringList({"pending", "pending"}));
  // No push button anywhere under the view means there is nothing to click that would start a
  // single step; Enter in the fields is how a run begins.
  EXPECT_TRUE(view->findChildren<QPushButton*>().isEmpty()) << "no step can be run alone";
  EXPECT_EQ(QApplication::focusWidget(), &view->serialField()) << "a scanner types into it";
}

TEST_F(ScriptedStation, EveryControlHasANameForAssistiveTechnology) {
  for (QWidget* w : std::vector<QWidget*>{
           &view->serialField(), &view->reworkField(), view->referenceField("voltage"),
           view->referenceField("temperature"), view->referenceField("current"), &view->steps(),
           &view->measurements(), &view->verdict(), &view->reason(), &view->notice()})
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
  EXPECT_EQ(view->referenceField("voltage")->accessibleName(), "Voltage reference (mV)");
}

// Enter runs only with a serial and every typed reference; each refusal says what is missing
// and puts the focus where it is typed.
TEST_F(ScriptedStation, EnterAsksForWhatIsMissingBeforeAnythingRuns) {
  struct Step {
    const char* keys;
    const char* notice;        // its beginning; empty: the run started
    const char* focusedField;  // after the keys
  } steps[] = {
      {"\n", "Scan or type the pack serial", "stationSerial"},
      {"PK-0042\n", "Type the voltage reference in mV", "reference_voltage"},
      {"4012\n", "Type the temperature reference in \u00b0C", "reference_temperature"},
      {"warm\n", "Type the temperature reference in \u00b0C", "reference_temperature"},
  };
  // The rows are one continuing conversation, each starting from the text and focus the row before
  // left. Enter on an empty serial stays there; the serial then leads to the voltage, and 4012 to
  // the temperature. "warm" is not a number, so the same notice and the same field come back.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.keys);
    typeIntoFocus(s.keys);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(view->notice().text().startsWith(QString::fromUtf8(s.notice)))
        << view->notice().text().toStdString();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), s.focusedField);
  }
  // "warm" is still in the temperature field and has to go before a number is typed. The text is
  // set through the property because focusWidget() gives a plain QWidget.
  QApplication::focusWidget()->setProperty("text", QString());
  typeIntoFocus("24.6\n");
  // The current is the last reference missing, so Enter in its field starts the run; the operator
  // does not have to go back to the serial field.
  typeIntoFocus("-1800\n");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].pack, "PK-0042");
  EXPECT_EQ(requests[0].operatorName, "ana");
  EXPECT_EQ(packDuringRun, "PK-0042") << "the run's operation records name the scanned pack";
  EXPECT_TRUE(view->notice().text().isEmpty());
}

TEST_F(ScriptedStation, TheProcedureReadsWhatWasTypedAndEachPackTypesItsOwn) {
  std::vector<std::optional<double>> asked;
  script = [&](const Product& p, const PackRunRequest& r, ProcedureHost& host) {
    // Asked inside the run because the view empties the fields when it ends. A braced list is
    // evaluated from left to right, so the answers stay in the order voltage, temperature,
    // current.
    asked = {host.askReference("voltage", "mV"), host.askReference("temperature", "degC"),
             host.askReference("current", "mA")};
    return passing(p, r, host);
  };
  // The spaces around 24.6, and around the rework reason below, are there on purpose: both must
  // reach the procedure trimmed.
  typeReferences("4012", " 24.6 ", "-1800");
  view->reworkField().setText(" cell 3 replaced ");
  view->serialField().setText("PK-0042");
  view->start();
  EXPECT_EQ(asked, (std::vector<std::optional<double>>{4012.0, 24.6, -1800.0}));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rework, "cell 3 replaced");
  for (const char* q : {"voltage", "temperature", "current"})
    EXPECT_TRUE(view->referenceField(q)->text().isEmpty()) << q;
  EXPECT_TRUE(view->reworkField().text().isEmpty()) << "the next pack is no rework unless said";
  // The first run emptied the references, so they are typed again; otherwise start() would ask for
  // the voltage and the second request would never come.
  typeReferences("4012", "24.6", "-1800");
  view->serialField().setText("PK-0043");
  view->start();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].rework, "");
  EXPECT_EQ(view->referenceField("meter"), nullptr);
}

// The same words as the procedure's outcome, whatever colour the screen shows them in.
TEST_F(ScriptedStation, OneVerdictWithItsReasonAndTheSerialClearedForTheNextPack) {
  // One state per step of the product, as the script indexes states by step. The reasons are plain
  // text to the view, which must pass them on unchanged. The figures in the failing one agree:
  // 4200 is 400 mV from 3800, and 400 / 3800 is 10.5 %, beyond the 3 % limit.
  struct Case {
    Verdict verdict;
    std::string reason;
    const char* word;
    std::vector<StepState> states;  // as the outcome has them
  } cases[] = {
      {Verdict::Pass, "", "PASS", {StepState::Passed, StepState::Passed}},
      {Verdict::Fail,
       "the voltage reference 4200 mV is 10.5 % from the gauge's 3800 mV (limit 3 %)",
       "FAIL",
       {StepState::Failed, StepState::NotRun}},
      {Verdict::TesterFault,
       "the gauge stopped answering during the Pack current step",
       "TESTER FAULT",
       {StepState::Passed, StepState::Failed}},
  };
  std::vector<QColor> backs;
  // Runs on across the cases as 1, 2, 3, so the attempt number looked for in the reason differs
  // each time and cannot be a constant of the view.
  int attempt = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    script = [&](const Product& p, const PackRunRequest&, ProcedureHost& host) {
      PackRunOutcome out;
      for (size_t i = 0; i < p.steps.size(); ++i) {
        // Only the first step gets a note, in the progress and in the outcome alike, so the note
        // column is checked with a text that has to come from the procedure.
        host.stepChanged({p.steps[i], c.states[i], i == 0 ? "note" : ""});
        out.steps.push_back({p.steps[i], c.states[i], i == 0 ? "note" : ""});
      }
      out.verdict = c.verdict;
      out.reason = c.reason;
      out.run.attempt = ++attempt;
      return out;
    };
    typeReferences("3800", "25", "-1800");
    view->serialField().setText("PK-0042");
    QTest::keyClick(&view->serialField(), Qt::Key_Return);
    EXPECT_EQ(view->verdict().text(), c.word);
    EXPECT_EQ(StationView::verdictText(c.verdict), c.word);
    EXPECT_TRUE(view->reason().text().contains("PK-0042")) << "the verdict names its pack";
    EXPECT_TRUE(view->reason().text().contains(QStringLiteral("attempt %1").arg(attempt)));
    // For a pass the reason is empty and this holds for any text; it tells something in the two
    // other cases.
    EXPECT_TRUE(view->reason().text().endsWith(QString::fromStdString(c.reason)));
    EXPECT_EQ(column(view->steps(), 1), QStringList({StationView::stateText(c.states[0]),
                                                     StationView::stateText(c.states[1])}));
    EXPECT_EQ(cell(view->steps(), 0, 2), "note");
    EXPECT_TRUE(view->serialField().text().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), &view->serialField());
    ASSERT_TRUE(view->lastOutcome());
    EXPECT_EQ(view->lastOutcome()->verdict, c.verdict);
    // The background is collected from the palette and only compared between verdicts below. All
    // three pairs are checked, so no two verdicts may share a colour, while the colours themselves
    // can change freely.
    backs.push_back(view->verdict().palette().color(QPalette::Window));
  }
  EXPECT_NE(backs[0], backs[1]);
  EXPECT_NE(backs[1], backs[2]);
  EXPECT_NE(backs[0], backs[2]);
}

TEST_F(ScriptedStation, MeasurementsShowAgainstTheirLimitsAsTheyComeAndTheRecordsHaveTheLastWord) {
  // The first has no lower limit; the second, 0.7 against an upper limit of 0.5, is the one marked
  // as failed. Between them they cover a missing limit and both results.
  const records::Measurement told[] = {
      {"voltage reference", 0.42, "%", std::nullopt, 3.0, true},
      {"temperature residual", 0.7, "degC", -0.5, 0.5, false},
  };
  std::vector<int> rowsSeen;
  script = [&](const Product&, const PackRunRequest&, ProcedureHost& host) {
    for (const auto& m : told) {
      host.measured(m);
      // Counted right after each measurement is told, while the run is still going: 1, then 2. A
      // view that filled the table only from the outcome would show 0 both times.
      rowsSeen.push_back(view->measurements().rowCount());
    }
    PackRunOutcome out;
    out.verdict = Verdict::Fail;
    out.reason = "the temperature residual is over its limit";
    // The outcome repeats the two measurements already shown. The view has to replace its rows
    // with these; adding them would leave four.
    out.run.measurements.assign(std::begin(told), std::end(told));
    return out;
  };
  typeReferences("3800", "25", "-1800");
  view->serialField().setText("PK-0042");
  view->start();
  EXPECT_EQ(rowsSeen, (std::vector<int>{1, 2})) << "each shows as it comes";
  ASSERT_EQ(view->measurements().rowCount(), 2) << "the record's, not twice";
  struct Row {
    const char* name;
    const char* value;
    const char* unit;
    const char* low;
    const char* high;
    const char* result;
  } rows[] = {
      {"voltage reference", "0.42", "%", "\u2014", "3", "pass"},
      {"temperature residual", "0.7", "\u00b0C", "-0.5", "0.5", "fail"},
  };
  // The expected texts are what an operator reads, not the raw values: degC becomes °C, a missing
  // limit a dash, and 3.0 plainly 3.
  for (int r = 0; r < 2; ++r) {
    const Row& want = rows[r];
    for (int c = 0; c < 6; ++c) {
      const char* w[] = {want.name, want.value, want.unit, want.low, want.high, want.result};
      EXPECT_EQ(cell(view->measurements(), r, c), QString::fromUtf8(w[c])) << r << "," << c;
    }
  }
  // The next pack starts with none.
  script = [&](const Product&, const PackRunRequest&, ProcedureHost&) {
    // Sampled inside the run because this outcome has no measurements: afterwards the table would
    // be empty even if the old rows had stayed up during the run.
    rowsSeen.push_back(view->measurements().rowCount());
    return PackRunOutcome{};
  };
  typeReferences("3800", "25", "-1800");
  view->serialField().setText("PK-0043");
  view->start();
  EXPECT_EQ(rowsSeen.back(), 0);
}

TEST_F(ScriptedStation, TheLoadIsSwitchedOnlyOnceTheOperatorConfirms) {
  struct Case {
    // The same question answered OK and Cancel shows that the answer alone decides the result.
    // With no current given the text names none, and removing the load names none either, though 0
    // is passed.
    bool on;
    std::optional<double> currentMa;  // none: a meter reads it once the load is on
    int32_t answer;
    const char* text;
    bool confirmed;
  } cases[] = {
      {true, -1800, ui::mb::kOk, "Apply the load of -1800 mA", true},
      {true, -1800, ui::mb::kCancel, "Apply the load of -1800 mA", false},
      {true, std::nullopt, ui::mb::kOk, "Apply the load", true},
      {false, 0, ui::mb::kOk, "Remove the load", true},
  };
  for (const Case& c : cases) {
    // Queued before the call, since askLoad puts its question through the dialogs and returns only
    // with the answer.
    dialogs.queueAnswer(c.answer);
    EXPECT_EQ(view->askLoad(c.on, c.currentMa), c.confirmed) << c.text;
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().text, c.text);
  }
}

// A second Enter while the procedure waits inside a plug-in (Qt's loop turns there) and a
// procedure that throws: one run, and a verdict all the same.
TEST_F(ScriptedStation, ASecondEnterDuringARunStartsNothingAndAThrowIsATesterFault) {
  int runs = 0;
  std::vector<bool> watched;
  view->setRunWatch([&](bool running) { watched.push_back(running); });
  // The return type is written out because the body never returns: deduced, it would be void and
  // the lambda would not fit `script`.
  script = [&](const Product&, const PackRunRequest&, ProcedureHost&) -> PackRunOutcome {
    ++runs;
    EXPECT_TRUE(view->running());
    EXPECT_TRUE(view->serialField().isReadOnly());
    // Called with the serial and references of this run still typed, so nothing is missing and
    // only the view's running state can turn it away. If it got through, the script would be
    // entered again and `runs` would pass 1.
    view->start();
    throw std::runtime_error("the plug-in went away");
  };
  typeReferences("3800", "25", "-1800");
  view->serialField().setText("PK-0042");
  view->start();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(view->running());
  // Exactly one true and one false: the refused second start tells the watch nothing, and the
  // throw does not keep the end of the run from being told.
  EXPECT_EQ(watched, (std::vector<bool>{true, false}));
  EXPECT_EQ(view->verdict().text(), "TESTER FAULT");
  EXPECT_TRUE(view->reason().text().contains("the plug-in went away"));
  EXPECT_FALSE(view->serialField().isReadOnly());
}

// ---- The window's own procedure on the simulated gauge ----

class StationWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Works on a copy in the temporary folder, so products, records and other files written by a
    // test leave the sample as it was. The recursive option brings the subfolders along.
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
    stdfs::create_directories(dir.file("Plugins/Projects"));
    for (const char* library : {KV_CAL_LIBRARY, KV_CHEM_LIBRARY, KV_READER_LIBRARY})
      stdfs::create_symlink(library,
                            stdfs::path(dir.file("Plugins")) / stdfs::path(library).filename());
    // Only the file matters here, so the returned product is dropped; the tests later open it by
    // its name, PK-VIEW.
    productFrom(dir.file("Products/PK-VIEW.ini"), kTypedProduct);
    session = std::make_unique<HostSession>(dir.path(), clock, dialogs);
    std::string error;
    DeviceChoice device;
    device.sim.deviceType = 0x0550;
    device.sim.firmware = 0x0110;
    // The device must be open before it can be identified, and both come before the plug-ins are
    // loaded. A failed ASSERT here skips the test's body, but TearDown still runs.
    ASSERT_TRUE(session->openDevice(device, &error)) << error;
    ASSERT_TRUE(session->identify(&error)) << error;
    window = std::make_unique<MainWindow>();
    // As the window starts: a tab per plug-in, which the procedure then drives.
    for (const auto& kind : pluginKinds()) {
      auto& p = session->loadPlugin(kind.name);
      ASSERT_TRUE(p.control) << p.failure;
      window->addControlTab(kind.name, p.control->surface());
    }
    window->attachStation(
        session->records(),
        [folder = session->hostFolder()](std::string& e) { return openStationStore(folder, e); },
        dialogs);
    window->attachProcedures(*session);
    window->show();
    session->showAll();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // The window goes first, because its tabs show the plug-ins' surfaces and its procedures run
    // on the session; only then are the plug-ins ended. The session is checked for null as SetUp
    // may have stopped before making it.
    window.reset();
    if (session) session->terminateAll();
  }
  QAction* action(const char* name) { return window->findChild<QAction*>(name); }
  // What a user sees, saved beside the test's output.
  void shoot(const std::string& name) {
    // Lets pending layout and painting finish, so that the picture shows the state just checked.
    QCoreApplication::processEvents();
    const std::string path = std::string(KV_SHOT_DIR) + "/" + name;
    EXPECT_TRUE(saveScreenshot(*window, path)) << path;
  }

  fs::TempDir dir;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<HostSession> session;
  std::unique_ptr<MainWindow> window;
};

TEST_F(StationWindow, FileOpenProductShowsItsViewBesideThePlugInTabs) {
  QAction* open = action("openProduct");
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(window->menuBar()->actions().front()->menu()->actions().contains(open))
      << "in the File menu";
  // The answer to the file dialog is queued before the action is triggered, as the dialog is asked
  // for within trigger().
  dialogs.queueFile(dir.file("Products/PK-VIEW.ini"));
  open->trigger();
  ASSERT_NE(window->stationView(), nullptr);
  const auto& asked = dialogs.shown().back();
  EXPECT_EQ(asked.options.initDir, session->hostFolder() + "Products");
  EXPECT_EQ(window->stationView()->product().name, "PK-VIEW");
  EXPECT_TRUE(window->stationView()->isVisible());
  EXPECT_TRUE(window->tabs().isVisible()) << "the plug-in tabs stay for engineers";
  EXPECT_EQ(window->tabs().count(), 2);
  EXPECT_FALSE(window->stationBar()->packField().isVisible()) << "one pack field, the view's";
  EXPECT_TRUE(window->stationBar()->operatorField().isVisible());
  EXPECT_EQ(QApplication::focusWidget(), &window->stationView()->serialField());

  // Another product replaces it; one that cannot be read leaves it and says why.
  std::string error;
  ASSERT_TRUE(window->openProduct("PK-3S1P", error)) << error;
  EXPECT_EQ(window->stationView()->product().name, "PK-3S1P");
  EXPECT_FALSE(window->openProduct("PK-NONE", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(window->stationView()->product().name, "PK-3S1P");
  // A [Product] section with nothing but a name is not enough for a product, which makes this a
  // file that exists but is refused, unlike PK-NONE above.
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("Products/BROKEN.ini"), "[Product]\nName=X\n"));
  dialogs.queueFile(dir.file("Products/BROKEN.ini"));
  open->trigger();
  EXPECT_EQ(window->stationView()->product().name, "PK-3S1P");
  bool told = false;
  // The message is looked for among the window's own message boxes, not in the scripted dialogs:
  // it is shown as a child of the window and trigger() returns without an answer to it.
  for (auto* box : window->findChildren<QMessageBox*>())
    told = told || box->text().contains("BROKEN");
  EXPECT_TRUE(told) << "a product that cannot be read is said";
}

// A pack scanned and Enter: the product's steps run on the window's session, the verdict as the
// pack-run record has it; then the next pack, and each verdict's picture.
TEST_F(StationWindow, AScannedPackRunsTheWholeProcedureToOneVerdict) {
  struct Case {
    const char* name;
    std::function<void(sim::SimGauge&)> gauge;
    const char* references;  // typed: voltage, temperature, current, each followed by Enter
    const char* word;
    StepState first;     // the state the first step ends in
    const char* reason;  // a part of it; empty: none
    const char* shot;
  } cases[] = {
      {"a good pack", [](sim::SimGauge&) {}, "3800\n25\n-1800\n", "PASS", StepState::Passed, "",
       "station-view-pass.png"},
      // Judged before any step writes.
      {"a wrong voltage reference", [](sim::SimGauge&) {}, "4200\n25\n-1800\n", "FAIL",
       StepState::NotRun, "voltage reference", "station-view-fail.png"},
      {"a gauge cut off", [](sim::SimGauge& g) { g.nackAll(); }, "3800\n25\n-1800\n",
       "TESTER FAULT", StepState::NotRun, "", "station-view-tester-fault.png"},
  };
  std::string error;
  ASSERT_TRUE(window->openProduct("PK-VIEW", error)) << error;
  StationView& view = *window->stationView();
  int pack = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the session's one simulated gauge and nothing resets it between them. The
    // case that makes it refuse every transfer must therefore stay last.
    c.gauge(*session->simulator());
    // Gives PK-0041, PK-0042 and PK-0043. Each case needs its own serial, because a pack that has
    // passed is refused without a rework reason.
    const std::string serial = "PK-00" + std::to_string(++pack);
    ASSERT_EQ(QApplication::focusWidget(), &view.serialField());
    typeIntoFocus(serial + "\n");
    // Each Enter moves on to the next reference and the third one starts the run, which is over
    // when this returns. In the second case 4200 replaces the 3800 that passed, far outside the
    // product's 3 % limit.
    typeIntoFocus(c.references);
    // Points into the view, whose outcome the next run overwrites, so it is fetched anew for each
    // pack.
    const PackRunOutcome* out = view.lastOutcome();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->run.pack, serial);
    EXPECT_EQ(view.verdict().text(), c.word) << out->reason;
    EXPECT_EQ(view.verdict().text(), StationView::verdictText(out->verdict));
    const QFontMetrics metrics(view.verdict().font());
    // The verdict may wrap between words, so each word is measured by itself: for "TESTER FAULT"
    // both TESTER and FAULT must fit the label's width, though the two together need not.
    for (const QString& word : view.verdict().text().split(' '))
      EXPECT_LE(metrics.horizontalAdvance(word), view.verdict().contentsRect().width())
          << "the whole word is read";
    EXPECT_EQ(out->run.verdict, verdictName(out->verdict)) << "the record says the same";
    EXPECT_TRUE(view.reason().text().contains(QString::fromStdString(out->reason)));
    EXPECT_TRUE(view.reason().text().contains(QString::fromStdString(c.reason)))
        << view.reason().text().toStdString();
    EXPECT_EQ(cell(view.steps(), 0, 1), StationView::stateText(c.first));
    if (out->verdict == Verdict::Pass) {
      EXPECT_EQ(column(view.steps(), 1), QStringList({"passed", "passed"}));
      EXPECT_GT(view.measurements().rowCount(), 0);
      EXPECT_FALSE(column(view.measurements(), 5).contains("fail"));
    }
    EXPECT_EQ(view.measurements().rowCount(), static_cast<int>(out->run.measurements.size()));
    EXPECT_TRUE(view.serialField().text().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), &view.serialField()) << "ready for the next pack";
    EXPECT_TRUE(window->tabs().isEnabled());
    // Still the two loaded in SetUp: a run that loaded plug-ins of its own would raise the number
    // with each pack.
    EXPECT_EQ(session->plugins().size(), 2u) << "each pack on the plug-ins of the tabs";
    shoot(c.shot);
  }
}

// The same pack scanned again after its pass: refused until the operator says what was repaired.
TEST_F(StationWindow, APackThatPassedRunsAgainOnlyWithAReworkReason) {
  std::string error;
  ASSERT_TRUE(window->openProduct("PK-VIEW", error)) << error;
  StationView& view = *window->stationView();
  struct Run {
    const char* rework;  // typed before the serial; empty: none
    const char* word;
    const char* reason;  // a part of it
  } runs[] = {
      {"", "PASS", ""},
      {"", "TESTER FAULT", "passed PK-VIEW already"},
      {"cell 3 replaced", "PASS", ""},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.rework);
    view.reworkField().setText(QString::fromLatin1(r.rework));
    // Setting the rework text does not move the focus, and the keys below follow the focus, so the
    // serial field has to be given it first.
    view.readyForScan();
    // The same serial in all three runs. The first passes, the second is refused because of that
    // pass, and the third is let through by its reason; the order of the rows is what the test
    // rests on.
    typeIntoFocus("PK-0060\n3800\n25\n-1800\n");
    ASSERT_NE(view.lastOutcome(), nullptr);
    EXPECT_EQ(view.verdict().text(), r.word) << view.lastOutcome()->reason;
    EXPECT_TRUE(view.reason().text().contains(QString::fromLatin1(r.reason)))
        << view.reason().text().toStdString();
    EXPECT_EQ(view.lastOutcome()->run.rework, r.rework);
  }
}

// While a pack runs nothing else may drive the gauge: the tabs, another product and closing the
// window all wait for its verdict.
TEST_F(StationWindow, WhileAPackRunsTheTabsAndTheWindowWait) {
  std::string error;
  ASSERT_TRUE(window->openProduct("PK-VIEW", error)) << error;
  StationView& view = *window->stationView();
  // Every field starts as the opposite of what is expected, so if the gauge is never reached the
  // checks below fail instead of passing unnoticed.
  struct During {
    bool seen = false, tabsEnabled = true, openEnabled = true, visibleAfterClose = false;
    bool reopened = true;
    std::string refused;
  } during;
  // Inside the run, at the gauge's first transfer: as a click on the window's close button or
  // on File > Open product would come while a plug-in waits.
  session->simulator()->armAfter(1, [&](sim::SimGauge&) {
    during.seen = view.running();
    during.tabsEnabled = window->tabs().isEnabled();
    during.openEnabled = action("openProduct")->isEnabled();
    // Asks the window to close in the middle of the run; the visibility read next tells whether it
    // obeyed. These values are only recorded here and judged once the run has ended.
    window->close();
    during.visibleAfterClose = window->isVisible();
    during.reopened = window->openProduct("PK-3S1P", during.refused);
  });
  view.referenceField("voltage")->setText("3800");
  view.referenceField("temperature")->setText("25");
  view.referenceField("current")->setText("-1800");
  view.serialField().setText("PK-0050");
  // Returns only when the run is over, so the recorded values are complete by then and the last
  // checks see the tabs and the action given back.
  view.start();
  ASSERT_TRUE(during.seen) << "the procedure talked to the gauge";
  EXPECT_FALSE(during.tabsEnabled);
  EXPECT_FALSE(during.openEnabled);
  EXPECT_TRUE(during.visibleAfterClose) << "the window stays while a pack runs";
  EXPECT_NE(window->closeQuestion(), nullptr) << "it asks instead";
  EXPECT_FALSE(during.reopened);
  EXPECT_FALSE(during.refused.empty());
  EXPECT_EQ(window->stationView()->product().name, "PK-VIEW");
  EXPECT_TRUE(window->tabs().isEnabled()) << "the run is over";
  EXPECT_TRUE(action("openProduct")->isEnabled());
}

}  // namespace
}  // namespace kv::app::qt
