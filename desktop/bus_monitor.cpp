/*
 * Shows the bus log in a filtered table that it updates in batches. A new log entry only starts a
 * timer; when that runs out, refresh() has append() copy the entries not yet looked at, put them
 * through the filters and hand them to the model, which trims itself to its cap. shownUntil_ ties
 * these steps together: it marks how far into the log the table has read, so a pause, a filter
 * change or a clear needs no second queue. Changed filters build the table anew from the log, and
 * saving reads the log rather than the table.
 */
#include "desktop/bus_monitor.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop/guarded.h"
#include "platform/fs/files.h"

namespace kv::app::qt {
namespace {

// The order here is the order on screen: kHeaders and kWidths are indexed by these values, so a
// new column needs an entry at the same place in both, and a case in cellText().
enum Column { kTime, kAddress, kCommand, kDirection, kData, kStatus, kColumns };
constexpr const char* kHeaders[kColumns] = {"Time (ms)",  "Address", "Command",
                                            "Read/write", "Data",    "Status"};
constexpr int kWidths[kColumns] = {90, 60, 70, 80, 420, 60};

QString cellText(const BusEntry& e, int column) {
  const host::Transfer& t = e.transfer;
  switch (column) {
    case kTime:
      return QString::number(e.timeMs);
    case kAddress:
      return QString::fromStdString(busHex(t.address));
    case kCommand:
      return QString::fromStdString(busHex(t.command));
    case kDirection:
      return t.write ? QStringLiteral("write") : QStringLiteral("read");
    case kData:
      return QString::fromStdString(busDataText(t));
    case kStatus:
      return QString::number(t.status);
    default:
      return {};
  }
}

QLineEdit* hexField(const char* name, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setPlaceholderText(QStringLiteral("any"));
  field->setMaximumWidth(60);
  // Zero digits are allowed so that the field can be emptied again and "0x" can stand while the
  // user is still typing.
  static const QRegularExpression kHexByte(QStringLiteral("(0[xX])?[0-9A-Fa-f]{0,2}"));
  field->setValidator(new QRegularExpressionValidator(kHexByte, field));
  return field;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

// A flat table: rows have no children, so a valid parent has to answer 0.
int BusTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BusTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant BusTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const BusEntry& e = rows_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return cellText(e, index.column());
  // The colour depends on the row's status alone, so a failed transfer is red in every column.
  if (role == Qt::ForegroundRole && e.transfer.status != 0) return QBrush(Qt::red);
  if (role == Qt::TextAlignmentRole && index.column() == kTime)
    return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant BusTableModel::headerData(int section, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole || o != Qt::Horizontal || section < 0 || section >= kColumns)
    return {};
  return QString::fromLatin1(kHeaders[section]);
}

// Rows go in before the oldest come out, each step announced to the views by itself. With a cap of
// 5000, 4990 rows and a batch of 20, rows 4990 to 5009 are inserted, then rows 0 to 9 removed.
void BusTableModel::append(const std::vector<BusEntry>& batch, size_t cap) {
  // Only the newest `cap` of the batch can stay.
  const size_t skip = batch.size() > cap ? batch.size() - cap : 0;
  // With nothing to add, the last row would come before the first, a range beginInsertRows() does
  // not accept.
  if (skip < batch.size()) {
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(batch.size() - skip) - 1);
    rows_.insert(rows_.end(), batch.begin() + static_cast<std::ptrdiff_t>(skip), batch.end());
    endInsertRows();
  }
  if (rows_.size() > cap) {
    const int drop = static_cast<int>(rows_.size() - cap);
    beginRemoveRows({}, 0, drop - 1);
    rows_.erase(rows_.begin(), rows_.begin() + drop);
    endRemoveRows();
  }
}

void BusTableModel::clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

BusMonitor::BusMonitor(BusLog& log, ui::Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), log_(log), dialogs_(dialogs), model_(this) {
  setObjectName(QStringLiteral("busMonitor"));
  setWindowTitle(QString::fromLatin1(kTitle));
  address_ = hexField("busAddress", this);
  command_ = hexField("busCommand", this);
  outcome_ = new QComboBox(this);
  outcome_->setObjectName(QStringLiteral("busOutcome"));
  // filter() casts the chosen index straight to BusFilter::Outcome, so the order of kOutcomes must
  // match that enum. The first addItem() also selects index 0, before any signal is connected.
  for (const char* o : kOutcomes) outcome_->addItem(QString::fromLatin1(o));
  pause_ = button(QStringLiteral("Pause"), "busPause", this);
  pause_->setCheckable(true);
  clear_ = button(QStringLiteral("Clear"), "busClear", this);
  save_ = button(QStringLiteral("Save as CSV\u2026"), "busSave", this);
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QStringLiteral("Address"), this));
  bar->addWidget(address_);
  bar->addWidget(new QLabel(QStringLiteral("Command"), this));
  bar->addWidget(command_);
  bar->addWidget(new QLabel(QStringLiteral("Status"), this));
  bar->addWidget(outcome_);
  bar->addStretch();
  for (QPushButton* b : {pause_, clear_, save_}) bar->addWidget(b);

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("busTable"));
  table_->setModel(&model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  // Fixed row heights and column widths: sizing to contents would read every row each batch.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  for (int c = 0; c < kColumns; ++c) table_->setColumnWidth(c, kWidths[c]);
  // The widths add up to 780 of the window's 900; the status column takes what is left over.
  table_->horizontalHeader()->setStretchLastSection(true);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("busCount"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(table_);
  layout->addWidget(count_);
  resize(900, 500);

  // Single shot, and not restarted while it runs: a steady stream of transfers cannot keep pushing
  // the update back.
  batch_.setSingleShot(true);
  batch_.setInterval(kBatchMs);
  connect(&batch_, &QTimer::timeout, this, [this] { guarded("bus monitor", [&] { refresh(); }); });
  auto refilter = [this] { guarded("bus monitor", [&] { rebuild(); }); };
  connect(address_, &QLineEdit::textChanged, this, refilter);
  connect(command_, &QLineEdit::textChanged, this, refilter);
  connect(outcome_, &QComboBox::currentIndexChanged, this, refilter);
  connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
    guarded("bus monitor", [&] {
      if (!paused) refresh();
    });
  });
  // Only the log is cleared here; the table follows through onBusCleared().
  connect(clear_, &QPushButton::clicked, this,
          [this] { guarded("bus monitor", [&] { log_.clear(); }); });
  connect(save_, &QPushButton::clicked, this,
          [this] { guarded("bus monitor", [&] { saveCsv(); }); });

  // The filter fields, the table and the count label must exist by now, as append() and
  // showCount() read them. The append() that follows takes in what the log held before the window
  // opened.
  log_.addListener(this);
  append(log_.nextSeq());
  showCount();
}

// The log outlives the window and must not go on calling it.
BusMonitor::~BusMonitor() { log_.removeListener(this); }

BusFilter BusMonitor::filter() const {
  BusFilter f;
  f.address = parseHexByte(address_->text().toStdString());
  f.command = parseHexByte(command_->text().toStdString());
  // A combo box with nothing selected gives -1, which is taken as the first choice.
  f.outcome = static_cast<BusFilter::Outcome>(std::max(0, outcome_->currentIndex()));
  return f;
}

// The entry itself is not kept, since refresh() finds it in the log. While paused no timer starts,
// and shownUntil_ stays where it is until the pause ends.
void BusMonitor::onBusEntry(const BusEntry&) {
  if (!pause_->isChecked() && !batch_.isActive()) batch_.start();
}

void BusMonitor::onBusCleared() {
  model_.clear();
  // Reading goes on from the next number the log will give, so only later entries are added.
  shownUntil_ = log_.nextSeq();
  showCount();
}

void BusMonitor::refresh() {
  // Ending a pause also calls this directly; a batch still due would find nothing new.
  batch_.stop();
  if (pause_->isChecked()) return;
  QScrollBar* scroll = table_->verticalScrollBar();
  // Following the newest rows, unless the user scrolled up to read.
  const bool follow = scroll->value() == scroll->maximum();
  append(log_.nextSeq());
  showCount();
  if (follow) table_->scrollToBottom();
}

void BusMonitor::rebuild() {
  // Must be read before shownUntil_ is reset below. While paused it is the old mark, so entries
  // that came during the pause stay out under the new filters too.
  const uint64_t until = pause_->isChecked() ? shownUntil_ : log_.nextSeq();
  model_.clear();
  shownUntil_ = 0;
  append(until);
  showCount();
}

// Takes the entries from shownUntil_ up to, but not including, `until`.
void BusMonitor::append(uint64_t until) {
  const auto& entries = log_.entries();
  const uint64_t first = entries.empty() ? log_.nextSeq() : entries.front().seq;
  const BusFilter f = filter();
  std::vector<BusEntry> batch;
  // Sequence numbers run without gaps, so a difference of numbers is an index: with 100 at the
  // front and shownUntil_ at 130, reading starts at index 30. If the front is already past
  // shownUntil_, it starts at 0.
  for (size_t i = shownUntil_ > first ? shownUntil_ - first : 0; i < entries.size(); ++i) {
    if (entries[i].seq >= until) break;
    if (f.matches(entries[i].transfer)) batch.push_back(entries[i]);
  }
  // More than the table keeps: copy only the newest.
  if (batch.size() > kMaxRows) batch.erase(batch.begin(), batch.end() - kMaxRows);
  model_.append(batch, kMaxRows);
  // Entries the filters turned down count as looked at too, so the next batch does not test them
  // again.
  shownUntil_ = std::max(shownUntil_, until);
}

void BusMonitor::showCount() {
  count_->setText(QStringLiteral("%1 transfers in the log, %2 shown%3")
                      .arg(log_.entries().size())
                      .arg(model_.rowCount())
                      .arg(pause_->isChecked() ? QStringLiteral(" (paused)") : QString()));
}

bool BusMonitor::saveCsv() {
  const ui::FileDialogOptions o = ui::csvSaveOptions("Save the bus as CSV", "bus.csv");
  const ui::FileDialogResult chosen = dialogs_.showSave(o);
  if (chosen.cancelled()) return false;
  // Goes by the log and the current filters, so neither the row cap nor a pause shortens the file.
  // An error code counts as true only when writing failed.
  if (auto ec = fs::writeFileAtomic(chosen.fileName, busCsv(log_.entries(), filter()))) {
    dialogs_.msgBox("The bus cannot be written to " + chosen.fileName + ": " + ec.message() + ".",
                    ui::mb::kOkOnly | ui::mb::kExclamation, kTitle);
    return false;
  }
  return true;
}

// Closing the monitor only hides it, so opening it again brings back the same window with its
// filters. Without a parent, each call makes a new one that the caller has to delete.
BusMonitor* openBusMonitor(QWidget* parent, BusLog& log, ui::Dialogs& dialogs) {
  // No meta-object of its own: found by name, then by type.
  auto* monitor = parent ? dynamic_cast<BusMonitor*>(parent->findChild<QWidget*>(
                               QStringLiteral("busMonitor"), Qt::FindDirectChildrenOnly))
                         : nullptr;
  if (!monitor) monitor = new BusMonitor(log, dialogs, parent);
  monitor->show();
  monitor->raise();
  monitor->activateWindow();
  return monitor;
}

void addBusMonitorMenu(QMainWindow& window, BusLog& log, ui::Dialogs& dialogs) {
  QMenu* view = nullptr;
  // text() returns a copy, so taking out the access-key mark leaves the menu's own title as it is.
  for (QAction* a : window.menuBar()->actions())
    if (a->menu() && a->text().remove(QLatin1Char('&')) == QLatin1String("View")) view = a->menu();
  if (!view) view = window.menuBar()->addMenu(QStringLiteral("&View"));
  QAction* show = view->addAction(QStringLiteral("&Bus monitor"));
  show->setObjectName(QStringLiteral("showBusMonitor"));
  // The log and the dialogs are captured by reference and must live as long as the menu entry can
  // be triggered.
  QObject::connect(show, &QAction::triggered, &window, [&window, &log, &dialogs] {
    guarded("bus monitor", [&] { openBusMonitor(&window, log, dialogs); });
  });
}

}  // namespace kv::app::qt
