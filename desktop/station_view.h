// The station view of one product: what an operator on the line needs and nothing more. The
// product's name and part number, the pack serial (a scanner types it and Enter), the fields
// of the references the product has typed, the steps as the procedure reports them, each
// measurement against its limits, and one verdict large enough to read from across the bench.
// Every run is the product's whole procedure: no step can be started, skipped or repeated on
// its own. After a verdict the serial is cleared and has the focus for the next pack.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "station/procedure.h"
#include "station/product.h"
#include "station/station_records.h"

namespace kv::app::qt {

class StationView : public QWidget, public ProcedureHost {
 public:
  // Runs the product's procedure for one pack; the window's runs it on its session.
  using Runner =
      std::function<PackRunOutcome(const Product&, const PackRunRequest&, ProcedureHost&)>;

  // `fixed`: the references given once for every pack (the command line's); the records give
  // the operator; load questions go through `dialogs`.
  StationView(Product product, StationRecords& records, Runner run, ui::Dialogs& dialogs,
              References fixed = {}, QWidget* parent = nullptr);

  const Product& product() const { return product_; }
  QLineEdit& serialField() { return *serial_; }
  // Why a pack that passed runs again after a repair; empty for a first run or a retest.
  QLineEdit& reworkField() { return *rework_; }
  // The field of a typed reference ("voltage", "temperature", "current"); null when the
  // product does not have that one typed.
  QLineEdit* referenceField(const std::string& quantity) const;
  QTableWidget& steps() { return *steps_; }
  QTableWidget& measurements() { return *measurements_; }
  QLabel& verdict() { return *verdict_; }
  QLabel& reason() { return *reason_; }
  // What stops a run from starting ("Type the voltage reference in mV"), empty when nothing.
  QLabel& notice() { return *notice_; }

  // What Enter in the serial field does: the run, once every typed reference is there.
  void start();
  bool running() const { return running_; }
  // The last run's outcome; null before the first.
  const PackRunOutcome* lastOutcome() const { return hasOutcome_ ? &outcome_ : nullptr; }
  // Told true when a run starts and false when it has ended.
  void setRunWatch(std::function<void(bool running)> watch) { onRun_ = std::move(watch); }

  // The serial field takes the focus for the next scan.
  void readyForScan();

  // The words the view shows.
  static QString stateText(StepState state);
  static QString verdictText(Verdict verdict);  // "PASS", "FAIL", "TESTER FAULT"

  // ProcedureHost: what the procedure tells and asks as it runs.
  void stepChanged(const StepProgress& progress) override;
  void measured(const records::Measurement& m) override;
  std::optional<double> askReference(const std::string& quantity, const std::string& unit) override;
  bool askLoad(bool on, std::optional<double> currentMa) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TypedReference {
    std::string quantity, unit;
    QLineEdit* field;
  };
  void buildReferences(QWidget& box);
  QWidget* buildHeader();
  std::vector<QLineEdit*> inputs() const;  // what the operator types, each pack anew
  void resetSteps();
  void showStep(size_t index, const StepProgress& progress);
  void showVerdict(const PackRunOutcome& outcome, const std::string& pack);
  void showRunning(const std::string& pack);
  void paintVerdict(const QString& word, const QColor& back, const QColor& fore);
  void fitVerdict();
  // The first typed reference not given, or null when all are; `why` says what to type.
  QLineEdit* missingReference(QString& why) const;
  void run(const std::string& pack);
  void flush();

  Product product_;
  StationRecords& records_;
  Runner run_;
  ui::Dialogs& dialogs_;
  References fixed_;
  std::vector<TypedReference> typed_;
  std::vector<StepState> rowStates_;  // a row per step of the product
  QLineEdit* serial_;
  QLineEdit* rework_;
  QLabel* notice_;
  QTableWidget* steps_;
  QTableWidget* measurements_;
  QLabel* verdict_;
  QLabel* reason_;
  bool running_ = false;
  bool hasOutcome_ = false;
  PackRunOutcome outcome_;
  std::function<void(bool)> onRun_;
};

}  // namespace kv::app::qt
