/*
 * Leads an operator from a scanned serial to a verdict on one screen. Enter in an input calls
 * start(), which checks the serial and the typed references; run() then locks the fields and calls
 * the procedure directly, passing the view itself. The procedure reports through stepChanged() and
 * measured(), and asks through askReference() and askLoad(). When it returns or throws,
 * showVerdict() puts the outcome over what the callbacks drew, and the fields are cleared for the
 * next pack. The rows of the step table, rowStates_ and product_.steps share one index.
 */
#include "desktop/station_view.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "desktop/guarded.h"
#include "desktop/style.h"

namespace kv::app::qt {
namespace {

// Read from the far side of a bench: the verdict's word and the line under it.
constexpr int kVerdictPoints = 56;
// The floor for fitVerdict(): a word too wide even at this size is shown at it all the same.
constexpr int kVerdictLeastPoints = 20;
constexpr int kReasonPoints = 16;
constexpr int kProductPoints = 20;
constexpr int kVerdictMinHeight = 120;
constexpr int kLeastWidth = 480;  // a step's name, its state and a measurement's limits

struct VerdictLook {
  Verdict verdict;
  const char* word;
  QRgb back, fore;
};
// The word says it; the colour only helps.
constexpr VerdictLook kVerdictLooks[] = {
    {Verdict::Pass, "PASS", 0xff1b7a2f, 0xffffffff},
    {Verdict::Fail, "FAIL", 0xffb00020, 0xffffffff},
    {Verdict::TesterFault, "TESTER FAULT", 0xffe8a200, 0xff000000},
};
constexpr QRgb kIdleBack = 0xffd8d8d8, kIdleFore = 0xff202020;
constexpr QRgb kRunningBack = 0xff2a5d9f, kRunningFore = 0xffffffff;

// A verdict without a row of its own falls back to index 2, TESTER FAULT, so it can't look like a
// pass. Keep that row third when the table changes.
const VerdictLook& lookOf(Verdict v) {
  for (const VerdictLook& look : kVerdictLooks)
    if (look.verdict == v) return look;
  return kVerdictLooks[2];
}

struct StateWord {
  StepState state;
  const char* word;
};
constexpr StateWord kStateWords[] = {
    {StepState::Pending, "pending"}, {StepState::Running, "running"}, {StepState::Passed, "passed"},
    {StepState::Failed, "failed"},   {StepState::NotRun, "not run"},
};

// Pending and Running are the open states; stepChanged() passes over a row once it is in one of
// these three.
bool finished(StepState s) {
  return s == StepState::Passed || s == StepState::Failed || s == StepState::NotRun;
}

// A reference the product has typed, as its field asks for it.
struct ReferenceRow {
  const char* quantity;  // as the procedure asks for it
  const char* unit;
  const char* label;
  // Points to the member of Product that says where this reference comes from, so one loop can
  // test all the rows.
  ReferenceSource Product::*source;
};
constexpr ReferenceRow kReferenceRows[] = {
    {"voltage", "mV", "&Voltage reference (mV):", &Product::voltage},
    {"temperature", "degC", "&Temperature reference (\u00b0C):", &Product::temperature},
    {"current", "mA", "&Current reference (mA):", &Product::current},
};

// Units are stored in plain ASCII; only the display gets the degree sign.
QString unitText(const std::string& unit) {
  return unit == "degC" ? QStringLiteral("\u00b0C") : toQString(unit);
}

// Seven significant digits, without trailing zeros: 3300.5 gives "3300.5", while 12345678 gives
// "1.234568e+07".
QString number(double v) { return QString::number(v, 'g', 7); }

// A dash marks a limit that is not set, which keeps it apart from a limit of 0.
QString limitText(const std::optional<double>& limit) {
  return limit ? number(*limit) : QStringLiteral("\u2014");
}

QTableWidget* table(const char* name, const char* accessible, const QStringList& columns,
                    QWidget* parent) {
  auto* t = new QTableWidget(0, static_cast<int>(columns.size()), parent);
  t->setObjectName(QString::fromLatin1(name));
  t->setAccessibleName(QString::fromLatin1(accessible));
  t->setHorizontalHeaderLabels(columns);
  t->verticalHeader()->hide();
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionMode(QAbstractItemView::NoSelection);
  t->setFocusPolicy(Qt::NoFocus);  // the scanner's Enter goes to the serial, never here
  t->horizontalHeader()->setStretchLastSection(true);
  t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  return t;
}

// Creates the item at the first write and reuses it afterwards. The table owns it; the row must
// exist already, or the new item has no place.
void setCell(QTableWidget& t, int row, int column, const QString& text) {
  auto* item = t.item(row, column);
  if (!item) t.setItem(row, column, item = new QTableWidgetItem);
  item->setText(text);
}

QFont sized(QFont f, int points, bool bold) {
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

// "PK-0042, attempt 2: the reason".
QString verdictLine(const std::string& pack, int attempt, const std::string& reason) {
  QString line = QStringLiteral("Pack %1").arg(toQString(pack));
  // The attempt is formatted in a string of its own, so a serial that contains "%1" is not taken
  // for a placeholder. Attempt 0 means not known yet: "PK-0042", 0 and no reason give just "Pack
  // PK-0042".
  if (attempt > 0) line += QStringLiteral(", attempt %1").arg(attempt);
  if (!reason.empty()) line += QStringLiteral(": ") + toQString(reason);
  return line;
}

}  // namespace

StationView::StationView(Product product, StationRecords& records, Runner run, ui::Dialogs& dialogs,
                         References fixed, QWidget* parent)
    : QWidget(parent),
      product_(std::move(product)),
      records_(records),
      run_(std::move(run)),
      dialogs_(dialogs),
      fixed_(fixed),
      serial_(new QLineEdit(this)),
      rework_(new QLineEdit(this)),
      notice_(new QLabel(this)),
      steps_(table("stationSteps", "Steps",
                   {QStringLiteral("Step"), QStringLiteral("State"), QStringLiteral("Note")},
                   this)),
      measurements_(
          table("stationMeasurements", "Measurements",
                {QStringLiteral("Measurement"), QStringLiteral("Value"), QStringLiteral("Unit"),
                 QStringLiteral("Low"), QStringLiteral("High"), QStringLiteral("Result")},
                this)),
      verdict_(new QLabel(this)),
      reason_(new QLabel(this)) {
  setObjectName(QStringLiteral("stationView"));
  setAccessibleName(QStringLiteral("Station view"));
  auto* column = new QVBoxLayout(this);
  column->addWidget(buildHeader());

  auto* entry = new QWidget(this);
  auto* grid = new QGridLayout(entry);
  grid->setContentsMargins(0, 0, 0, 0);
  serial_->setObjectName(QStringLiteral("stationSerial"));
  serial_->setAccessibleName(QStringLiteral("Pack serial"));
  serial_->setPlaceholderText(QStringLiteral("scan the serial"));
  serial_->setFont(sized(serial_->font(), kReasonPoints, false));
  auto* serialLabel = new QLabel(QStringLiteral("&Pack serial:"), entry);
  serialLabel->setBuddy(serial_);
  grid->addWidget(serialLabel, 0, 0);
  grid->addWidget(serial_, 0, 1);
  // Comes after the serial's font and row are set, because the reference fields copy that font and
  // append themselves below the rows present.
  buildReferences(*entry);
  rework_->setObjectName(QStringLiteral("stationRework"));
  rework_->setAccessibleName(QStringLiteral("Rework reason"));
  rework_->setPlaceholderText(QStringLiteral("only after a repair: what was repaired"));
  rework_->setFont(serial_->font());
  auto* reworkLabel = new QLabel(QStringLiteral("&Rework reason:"), entry);
  reworkLabel->setBuddy(rework_);
  // Asked only now, so the rework row lands below however many reference fields the product needs:
  // row 1 with none, row 3 with two.
  const int reworkRow = grid->rowCount();
  grid->addWidget(reworkLabel, reworkRow, 0);
  grid->addWidget(rework_, reworkRow, 1);
  column->addWidget(entry);

  notice_->setObjectName(QStringLiteral("stationNotice"));
  notice_->setAccessibleName(QStringLiteral("Notice"));
  notice_->setWordWrap(true);
  column->addWidget(notice_);

  verdict_->setObjectName(QStringLiteral("stationVerdict"));
  verdict_->setAccessibleName(QStringLiteral("Verdict"));
  verdict_->setAlignment(Qt::AlignCenter);
  verdict_->setFont(sized(verdict_->font(), kVerdictPoints, true));
  verdict_->setMinimumHeight(kVerdictMinHeight);
  verdict_->setWordWrap(true);  // "TESTER FAULT" in two lines rather than a smaller font
  verdict_->setAutoFillBackground(true);
  column->addWidget(verdict_);
  reason_->setObjectName(QStringLiteral("stationReason"));
  reason_->setAccessibleName(QStringLiteral("Reason"));
  reason_->setAlignment(Qt::AlignCenter);
  reason_->setWordWrap(true);
  reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  reason_->setFont(sized(reason_->font(), kReasonPoints, false));
  column->addWidget(reason_);

  column->addWidget(steps_, 2);
  column->addWidget(measurements_, 3);
  setMinimumWidth(kLeastWidth);

  resetSteps();
  // The label has no laid-out width yet; resizeEvent() fits the font again once it has one.
  paintVerdict(QStringLiteral("READY"), kIdleBack, kIdleFore);
  reason_->setText(QStringLiteral("Scan the pack serial"));

  // The reference fields were created after rework_, so the default tab order would visit them
  // last. This chain follows the screen: serial, references in row order, rework.
  QWidget* before = serial_;
  for (const TypedReference& r : typed_) {
    QWidget::setTabOrder(before, r.field);
    before = r.field;
  }
  QWidget::setTabOrder(before, rework_);
  // Enter in any field tries to start. After a scan it thus moves the focus to the first reference
  // still missing, and the run begins with the Enter that completes the entries.
  for (QLineEdit* field : inputs())
    QObject::connect(field, &QLineEdit::returnPressed, this,
                     [this] { guarded("station view", [&] { start(); }); });
}

QWidget* StationView::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  auto* name = new QLabel(toQString(product_.name), header);
  name->setObjectName(QStringLiteral("productName"));
  name->setAccessibleName(QStringLiteral("Product"));
  name->setFont(sized(name->font(), kProductPoints, true));
  auto* part =
      new QLabel(QStringLiteral("Part number %1").arg(toQString(product_.partNumber)), header);
  part->setObjectName(QStringLiteral("partNumber"));
  part->setAccessibleName(QStringLiteral("Part number"));
  part->setFont(sized(part->font(), kReasonPoints, false));
  row->addWidget(name);
  row->addStretch(1);
  row->addWidget(part);
  return header;
}

// The box must already have a QGridLayout, since the cast is not checked. Fields are made only for
// references the product marks as Ask, and typed_ remembers them in row order for the checks and
// lookups.
void StationView::buildReferences(QWidget& box) {
  auto* grid = static_cast<QGridLayout*>(box.layout());
  for (const ReferenceRow& r : kReferenceRows) {
    if (product_.*r.source != ReferenceSource::Ask) continue;
    auto* field = new QLineEdit(&box);
    field->setObjectName(QStringLiteral("reference_") + QString::fromLatin1(r.quantity));
    // Derived from the label: "&Voltage reference (mV):" loses the mnemonic sign and the final
    // colon and becomes "Voltage reference (mV)".
    QString accessible = QString::fromUtf8(r.label).remove(QLatin1Char('&'));
    accessible.chop(1);  // the colon
    field->setAccessibleName(accessible);
    field->setFont(serial_->font());
    auto* label = new QLabel(QString::fromUtf8(r.label), &box);
    label->setBuddy(field);
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    typed_.push_back({r.quantity, r.unit, field});
  }
}

// Everything that is locked, unlocked and cleared together. The order here does not matter; the
// tab order is set in the constructor.
std::vector<QLineEdit*> StationView::inputs() const {
  std::vector<QLineEdit*> fields{serial_, rework_};
  for (const TypedReference& r : typed_) fields.push_back(r.field);
  return fields;
}

// Null when the product has no typed field for that quantity.
QLineEdit* StationView::referenceField(const std::string& quantity) const {
  for (const TypedReference& r : typed_)
    if (r.quantity == quantity) return r.field;
  return nullptr;
}

QString StationView::stateText(StepState state) {
  for (const StateWord& s : kStateWords)
    if (s.state == state) return QString::fromLatin1(s.word);
  return QString();
}

QString StationView::verdictText(Verdict verdict) {
  return QString::fromLatin1(lookOf(verdict).word);
}

void StationView::resetSteps() {
  // Rows and rowStates_ are sized together from product_.steps; stepChanged() and showStep() index
  // all three with the same number.
  steps_->setRowCount(static_cast<int>(product_.steps.size()));
  rowStates_.assign(product_.steps.size(), StepState::Pending);
  for (size_t i = 0; i < product_.steps.size(); ++i) {
    const int row = static_cast<int>(i);
    setCell(*steps_, row, 0, QString::fromUtf8(stepInfo(product_.steps[i]).title));
    setCell(*steps_, row, 1, stateText(StepState::Pending));
    setCell(*steps_, row, 2, QString());
  }
}

void StationView::paintVerdict(const QString& word, const QColor& back, const QColor& fore) {
  verdict_->setText(word);
  // Must follow setText(), because the fitting measures the label's current text.
  fitVerdict();
  QPalette p = verdict_->palette();
  p.setColor(QPalette::Window, back);
  p.setColor(QPalette::WindowText, fore);
  verdict_->setPalette(p);
}

// As large as the label's width lets its longest word be.
void StationView::fitVerdict() {
  const int room = verdict_->contentsRect().width() - 2 * verdict_->margin();
  QFont font = verdict_->font();
  // Tries 56 points, then one less each time, and stops at the first size where the widest single
  // word fits. "TESTER FAULT" is measured as "TESTER" and "FAULT", since word wrap may put them on
  // two lines. Starting from the top each time lets the font grow again after a shorter word or a
  // wider window.
  for (int points = kVerdictPoints; points >= kVerdictLeastPoints; --points) {
    font.setPointSize(points);
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& word : verdict_->text().split(QLatin1Char(' ')))
      widest = std::max(widest, metrics.horizontalAdvance(word));
    if (widest <= room) break;
  }
  verdict_->setFont(font);
}

void StationView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  guarded("station view", [&] { fitVerdict(); });
}

QLineEdit* StationView::missingReference(QString& why) const {
  for (const TypedReference& r : typed_) {
    bool ok = false;
    r.field->text().trimmed().toDouble(&ok);
    if (ok) continue;
    why = QStringLiteral("Type the %1 reference in %2, then Enter")
              .arg(QString::fromLatin1(r.quantity.c_str()), unitText(r.unit));
    return r.field;
  }
  return nullptr;
}

void StationView::start() {
  // A run may turn the event loop, for example in a dialog, and another Enter must not start a
  // second run inside the first.
  if (running_) return;
  const std::string pack = serial_->text().trimmed().toStdString();
  if (pack.empty()) {
    notice_->setText(QStringLiteral("Scan or type the pack serial, then Enter"));
    readyForScan();
    return;
  }
  QString why;
  if (QLineEdit* field = missingReference(why)) {
    notice_->setText(why);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return;
  }
  run(pack);
}

// Needs a pack that start() has checked. The call lasts as long as the procedure does, and each
// way out of the procedure passes through the unlocking below.
void StationView::run(const std::string& pack) {
  running_ = true;
  notice_->clear();
  // Locked rather than disabled: the text stays readable, and askReference() reads during the run
  // the same values that missingReference() accepted.
  for (QLineEdit* field : inputs()) field->setReadOnly(true);
  // The operation records of the run name this pack, as they would from the station bar.
  records_.setPack(pack);
  resetSteps();
  measurements_->setRowCount(0);
  showRunning(pack);
  if (onRun_) onRun_(true);

  PackRunRequest request;
  request.pack = pack;
  request.operatorName = records_.operatorName();
  // Only the fixed references travel in the request; the typed ones are fetched through
  // askReference().
  request.references = fixed_;
  request.rework = rework_->text().trimmed().toStdString();
  PackRunOutcome outcome;
  // An exception becomes a tester fault, not a fail of the pack. If it escaped, running_ would
  // stay true and the fields locked, and no further run could start.
  try {
    outcome = run_(product_, request, *this);
  } catch (const std::exception& e) {
    outcome.verdict = Verdict::TesterFault;
    outcome.reason = std::string("the procedure stopped: ") + e.what();
  } catch (...) {
    outcome.verdict = Verdict::TesterFault;
    outcome.reason = "the procedure stopped on an unknown failure";
  }
  // Stored, with running_ already reset, before onRun_(false) is called, so a listener finds the
  // finished state.
  outcome_ = std::move(outcome);
  hasOutcome_ = true;
  running_ = false;
  showVerdict(outcome_, pack);

  // Each pack has its own serial, references and repair.
  for (QLineEdit* field : inputs()) {
    field->setReadOnly(false);
    field->clear();
  }
  if (onRun_) onRun_(false);
  readyForScan();
}

void StationView::showRunning(const std::string& pack) {
  paintVerdict(QStringLiteral("RUNNING"), kRunningBack, kRunningFore);
  // The attempt number is known only from the outcome, so 0 leaves it out for now.
  reason_->setText(verdictLine(pack, 0, ""));
  flush();
}

// What the record says is what the view shows, whatever the callbacks told on the way.
void StationView::showVerdict(const PackRunOutcome& outcome, const std::string& pack) {
  // The index is only valid when both lists have the same length. An outcome with a different
  // number of steps, as after an exception, leaves the rows as the callbacks set them.
  if (outcome.steps.size() == rowStates_.size())
    for (size_t i = 0; i < outcome.steps.size(); ++i) showStep(i, outcome.steps[i]);
  if (!outcome.run.measurements.empty()) {
    // Emptied first, because measured() appends and would otherwise list the values reported
    // during the run twice.
    measurements_->setRowCount(0);
    for (const records::Measurement& m : outcome.run.measurements) measured(m);
  }
  const VerdictLook& look = lookOf(outcome.verdict);
  paintVerdict(QString::fromLatin1(look.word), QColor::fromRgb(look.back),
               QColor::fromRgb(look.fore));
  std::string why = outcome.reason;
  // A record that could not be stored is told along with the reason: "cell low" and "disk full"
  // give "cell low; the record is kept nowhere: disk full". Without a reason the separator is left
  // out.
  if (!outcome.storeError.empty())
    why += (why.empty() ? "" : "; ") + std::string("the record is kept nowhere: ") +
           outcome.storeError;
  reason_->setText(verdictLine(pack, outcome.run.attempt, why));
}

// With the steps A, B, A and the first A passed, the next report on A goes to the third row. A
// report that finds no open row is dropped.
void StationView::stepChanged(const StepProgress& progress) {
  // The first row of that step not yet through: a product may name a step twice.
  for (size_t i = 0; i < rowStates_.size(); ++i)
    if (product_.steps[i] == progress.kind && !finished(rowStates_[i])) {
      showStep(i, progress);
      flush();
      return;
    }
}

// Shared by the live reports and the final outcome; the index must be below rowStates_.size(). It
// does not redraw, so a caller in the middle of a run has to flush.
void StationView::showStep(size_t index, const StepProgress& progress) {
  rowStates_[index] = progress.state;
  const int row = static_cast<int>(index);
  setCell(*steps_, row, 1, stateText(progress.state));
  setCell(*steps_, row, 2, toQString(progress.note));
  // States other than passed and failed take the table's own text colour, which also replaces a
  // colour left from an earlier state.
  const QColor ink = progress.state == StepState::Failed   ? QColor(0xb0, 0x00, 0x20)
                     : progress.state == StepState::Passed ? QColor(0x1b, 0x7a, 0x2f)
                                                           : steps_->palette().text().color();
  steps_->item(row, 1)->setForeground(ink);
}

// Appends one row; the column numbers follow the header list in the constructor, so change both
// together.
void StationView::measured(const records::Measurement& m) {
  const int row = measurements_->rowCount();
  measurements_->insertRow(row);
  setCell(*measurements_, row, 0, toQString(m.name));
  setCell(*measurements_, row, 1, number(m.value));
  setCell(*measurements_, row, 2, unitText(m.unit));
  setCell(*measurements_, row, 3, limitText(m.low));
  setCell(*measurements_, row, 4, limitText(m.high));
  setCell(*measurements_, row, 5, m.passed ? QStringLiteral("pass") : QStringLiteral("fail"));
  flush();
}

// Answers from the field and opens no dialog. Nothing is returned when the product has no such
// field or its text is not a number; the second argument is not used.
std::optional<double> StationView::askReference(const std::string& quantity, const std::string&) {
  QLineEdit* field = referenceField(quantity);
  if (!field) return std::nullopt;
  bool ok = false;
  const double v = field->text().trimmed().toDouble(&ok);
  if (!ok) return std::nullopt;
  return v;
}

// The current matters only when the load goes on: 1500 gives "Apply the load of 1500 mA", and no
// value gives "Apply the load". An answer other than OK counts as a refusal.
bool StationView::askLoad(bool on, std::optional<double> currentMa) {
  const std::string text = !on ? "Remove the load"
                           : currentMa
                               ? "Apply the load of " + number(*currentMa).toStdString() + " mA"
                               : "Apply the load";
  return dialogs_.msgBox(text, ui::mb::kOkCancel | ui::mb::kQuestion, "kvvalmo \u2014 Load") ==
         ui::mb::kOk;
}

void StationView::readyForScan() {
  serial_->setFocus(Qt::OtherFocusReason);
  // Selected text is replaced by the next scan instead of being added to.
  serial_->selectAll();
}

// The view is drawn now: the procedure's calls may run for a while before Qt's loop turns.
void StationView::flush() {
  // repaint() draws at once, while update() would only queue the drawing until the event loop
  // turns. A hidden view has nothing to draw.
  if (isVisible()) repaint();
}

}  // namespace kv::app::qt
