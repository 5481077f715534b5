#include "desktop/records_view.h"

#include <QDate>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <iterator>

#include "desktop/guarded.h"
#include "desktop/style.h"
#include "platform/fs/files.h"
#include "records/fields.h"
#include "records/record_csv.h"

namespace kv::app::qt {
namespace {

// What the window calls the gauge of a record: its device key, else type and firmware.
std::string deviceOf(const records::Record& r) {
  if (!r.targetKey.empty()) return r.targetKey;
  if (r.firmware.empty()) return r.deviceType;
  return r.deviceType + " " + r.firmware;
}

// The table's columns, left to right: a field of the record as its CSV shows it, or a text of
// the window's own.
struct ViewColumn {
  const char* header;
  const char* field = nullptr;
  std::string (*derived)(const records::Record&) = nullptr;
  bool tooltip = false;  // the whole text, for a column too narrow to show it
};

const ViewColumn kViewColumns[] = {
    {.header = "Started (UTC)", .field = "started"},
    {.header = "Station", .field = "station"},
    {.header = "Operator", .field = "operator"},
    {.header = "Pack", .field = "pack"},
    {.header = "Device", .derived = deviceOf},
    {.header = "Operation", .field = "operation"},
    {.header = "Outcome", .field = "success"},
    {.header = "Status", .field = "status"},
    {.header = "Message", .field = "message", .tooltip = true},
};
constexpr int kColumns = static_cast<int>(std::size(kViewColumns));

std::string cellText(const ViewColumn& c, const records::Record& r) {
  return c.derived ? c.derived(r) : records::csvText(*records::fieldNamed(c.field), r);
}

// "2026-12-23" as the store compares it: the start of that day.
std::string dayStart(const QDate& day) {
  return day.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "T00:00:00.000Z";
}

bool sameFilter(const records::Filter& a, const records::Filter& b) {
  return a.pack == b.pack && a.since == b.since && a.until == b.until &&
         a.operation == b.operation && a.station == b.station;
}

QString countText(size_t n, bool filtered) {
  if (n == 0)
    return filtered ? QStringLiteral("No record matches the filter.")
                    : QStringLiteral("No record yet.");
  if (n == 1) return QStringLiteral("1 record");
  return QStringLiteral("%1 records, newest first").arg(n);
}

QDateEdit* dateField(const char* name, QWidget* parent) {
  auto* d = new QDateEdit(QDateTime::currentDateTimeUtc().date(), parent);  // days are UTC
  d->setObjectName(QString::fromLatin1(name));
  d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  d->setCalendarPopup(true);
  d->setEnabled(false);
  return d;
}

}  // namespace

RecordsView::RecordsView(StationStore& store, ui::Dialogs& dialogs, QWidget* parent)
    : QDialog(parent),
      store_(store),
      dialogs_(dialogs),
      pack_(new QLineEdit(this)),
      operation_(new QComboBox(this)),
      fromOn_(new QCheckBox(QStringLiteral("&From"), this)),
      toOn_(new QCheckBox(QStringLiteral("&To"), this)),
      from_(dateField("recordsFrom", this)),
      to_(dateField("recordsTo", this)),
      refresh_(new QPushButton(QStringLiteral("&Refresh"), this)),
      export_(new QPushButton(QStringLiteral("&Export CSV\u2026"), this)),
      table_(new QTableWidget(0, kColumns, this)),
      state_(new QLabel(this)) {
  setObjectName(QStringLiteral("recordsView"));
  setWindowTitle(QString::fromLatin1(kTitle));
  pack_->setObjectName(QStringLiteral("recordsPack"));
  pack_->setPlaceholderText(QStringLiteral("every pack"));
  pack_->setClearButtonEnabled(true);
  operation_->setObjectName(QStringLiteral("recordsOperation"));
  operation_->addItem(QStringLiteral("every operation"), QString());
  fromOn_->setObjectName(QStringLiteral("recordsFromOn"));
  toOn_->setObjectName(QStringLiteral("recordsToOn"));
  refresh_->setObjectName(QStringLiteral("recordsRefresh"));
  export_->setObjectName(QStringLiteral("recordsExport"));
  export_->setEnabled(false);
  state_->setObjectName(QStringLiteral("recordsState"));
  state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  state_->setWordWrap(true);

  table_->setObjectName(QStringLiteral("recordsTable"));
  QStringList headers;
  for (const ViewColumn& c : kViewColumns) headers << QString::fromUtf8(c.header);
  table_->setHorizontalHeaderLabels(headers);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);

  auto* filters = new QGridLayout;
  auto* packLabel = new QLabel(QStringLiteral("&Pack serial:"), this);
  packLabel->setBuddy(pack_);
  auto* operationLabel = new QLabel(QStringLiteral("&Operation:"), this);
  operationLabel->setBuddy(operation_);
  filters->addWidget(packLabel, 0, 0);
  filters->addWidget(pack_, 0, 1);
  filters->addWidget(operationLabel, 0, 2);
  filters->addWidget(operation_, 0, 3);
  filters->addWidget(fromOn_, 1, 0);
  filters->addWidget(from_, 1, 1);
  filters->addWidget(toOn_, 1, 2);
  filters->addWidget(to_, 1, 3);
  filters->setColumnStretch(1, 1);
  filters->setColumnStretch(3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(state_, 1);
  buttons->addWidget(refresh_);
  buttons->addWidget(export_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);
  resize(900, 480);

  connect(pack_, &QLineEdit::editingFinished, this, [this] { filterChanged(); });
  connect(operation_, &QComboBox::currentIndexChanged, this, [this] { filterChanged(); });
  for (auto [on, date] : {std::pair{fromOn_, from_}, std::pair{toOn_, to_}}) {
    connect(on, &QCheckBox::toggled, date, &QWidget::setEnabled);
    connect(on, &QCheckBox::toggled, this, [this] { filterChanged(); });
    connect(date, &QDateEdit::dateChanged, this, [this] { filterChanged(); });
  }
  connect(refresh_, &QPushButton::clicked, this,
          [this] { guarded("refresh", [&] { refresh(); }); });
  connect(export_, &QPushButton::clicked, this,
          [this] { guarded("export", [&] { exportCsv(); }); });
}

records::Filter RecordsView::filter() const {
  records::Filter f;
  f.pack = pack_->text().trimmed().toStdString();
  f.operation = operation_->currentData().toString().toStdString();
  if (fromOn_->isChecked()) f.since = dayStart(from_->date());
  if (toOn_->isChecked()) f.until = dayStart(to_->date().addDays(1));
  return f;
}

void RecordsView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  guarded("records", [&] { refresh(); });
}

void RecordsView::filterChanged() {
  guarded("records filter", [&] {
    if (!asked_ || !sameFilter(*asked_, filter())) refresh();
  });
}

void RecordsView::refresh() {
  asked_ = filter();
  const int request = ++request_;
  state_->setText(QStringLiteral("Reading the records\u2026"));
  store_.query(*asked_, this, [this, request](StationStore::Read read) {
    if (request == request_) showRead(std::move(read));  // an older answer is stale
  });
}

void RecordsView::showRead(StationStore::Read read) {
  if (!read.records) {
    shown_.clear();
    fillTable();
    export_->setEnabled(false);
    state_->setText(QStringLiteral("The records cannot be read: ") + toQString(read.error));
    return;
  }
  shown_ = std::move(*read.records);
  fillTable();
  export_->setEnabled(true);
  const records::Filter& f = *asked_;
  state_->setText(countText(shown_.size(), !f.pack.empty() || !f.operation.empty() ||
                                               !f.since.empty() || !f.until.empty()));
  // The operations offered are those met so far.
  for (const records::Record& r : shown_) {
    const QString op = toQString(r.operation);
    if (!op.isEmpty() && operation_->findData(op) < 0) {
      const QSignalBlocker quiet(operation_);
      operation_->addItem(op, op);
    }
  }
}

void RecordsView::fillTable() {
  table_->setRowCount(0);
  table_->setRowCount(static_cast<int>(shown_.size()));
  for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
    const records::Record& r = shown_[static_cast<size_t>(row)];
    for (int c = 0; c < kColumns; ++c) {
      const ViewColumn& column = kViewColumns[static_cast<size_t>(c)];
      auto* item = new QTableWidgetItem(toQString(cellText(column, r)));
      if (column.tooltip) item->setToolTip(item->text());
      table_->setItem(row, c, item);
    }
  }
  table_->resizeColumnsToContents();
}

void RecordsView::exportCsv() {
  const ui::FileDialogOptions o = ui::csvSaveOptions("Export records", "records.csv");
  const ui::FileDialogResult chosen = dialogs_.showSave(o);
  if (chosen.cancelled()) return;
  // Beside the chosen name and renamed over it: never half an export.
  if (auto ec = fs::writeFileAtomic(chosen.fileName, records::recordsCsv(shown_))) {
    dialogs_.msgBox(
        "The records cannot be written to " + chosen.fileName + ": " + ec.message() + ".",
        ui::mb::kOkOnly | ui::mb::kExclamation, "Export records");
    return;
  }
  const size_t n = shown_.size();
  state_->setText(QStringLiteral("%1 %2 exported to %3")
                      .arg(n)
                      .arg(n == 1 ? QStringLiteral("record") : QStringLiteral("records"))
                      .arg(toQString(chosen.fileName)));
}

}  // namespace kv::app::qt
