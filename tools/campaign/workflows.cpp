// The write workflows the campaign drives, in the script vocabulary of the headless host.
#include "tools/campaign/campaign.h"

namespace kv::campaign {
namespace {

// The scripts that click txtTaskGroup and the custom chemistry script put this line ahead of
// plugin chem, so the setting is in the ini file before the plugin starts.
const char* const kAdvanced = "ini write Plugins/kvCHEM.ini \"Misc Globals\" AdvancedTasks 1";
const char* const kFast = "ini write Plugins/kvCHEM.ini \"Misc Globals\" FastProgramming 1";

// The same workflow on the batched path.
std::vector<std::string> fast(std::vector<std::string> setup) {
  // The line goes in front because the setting has to be written before the plugin chem line
  // further down. The list is taken by value, so the caller's own stays as it was: custom in
  // build() serves with and without this line.
  setup.insert(setup.begin(), kFast);
  return setup;
}

// device is a whole script line, such as "device sim devtype=0551 fw=0201", not a bare name. The
// script stops with a grid cell clicked, and the click that starts the update is left to the
// workflow's action.
std::vector<std::string> chemistryList(const char* device) {
  return {device, "plugin chem", "show", "click cmdChemistry(1)", "gridclick grdChemistry 4 3"};
}

// The tab number becomes the index of the control clicked: 2 gives "click txtTaskGroup(2)". The
// simulated device is always the 0550 one.
std::vector<std::string> chemistryTab(int tab) {
  return {kAdvanced, "device sim devtype=0550 fw=0110", "plugin chem", "show",
          "click txtTaskGroup(" + std::to_string(tab) + ")"};
}

// The added lines follow the baseline, so a workflow can replace a truth value: cal-volt-temp sets
// voltage=4000 after the 3800 given here. They must bring their own plugin cal and show.
std::vector<std::string> calibration(std::vector<std::string> more) {
  std::vector<std::string> lines{"device sim style=6", "sim truth voltage=3800 temp=25 current=0"};
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// Sets only what every workflow has. The mark, output file, refusal and flash fields keep the
// defaults of Workflow until a helper below changes them on the returned object.
Workflow make(std::string name, std::vector<std::string> setup, std::vector<std::string> action,
              Evidence evidence) {
  Workflow w;
  w.name = std::move(name);
  w.setup = std::move(setup);
  w.action = std::move(action);
  w.evidence = evidence;
  return w;
}

// The setup must do everything short of the write, since the action is this single click.
Workflow labelled(std::string name, std::vector<std::string> setup, std::string click) {
  return make(std::move(name), std::move(setup), {std::move(click)}, Evidence::kChemistryLabel);
}

// The click and the mark go together: btnCalCCCounter with ImageCCOffsetDone, btnBoardOffset with
// ImgBoardOffset. A new caller must name the mark that belongs to its button.
Workflow marked(std::string name, std::vector<std::string> setup, std::string click,
                std::string mark) {
  Workflow w = make(std::move(name), std::move(setup), {std::move(click)}, Evidence::kDoneMark);
  w.doneMark = std::move(mark);
  return w;
}

// Saves something read from the gauge to a file, which is why writesFlash is turned off.
Workflow filed(std::string name, int tab, std::string click, std::string suffix, bool exists) {
  // A file that exists is replaced only when the user says yes.
  std::vector<std::string> action = {"choose FILE"};
  if (exists) action.push_back("answer yes");
  // The click comes last, so that the file choice and the yes are already given when it needs
  // them. With exists true the action is choose FILE, answer yes, click; with false the answer
  // line is absent.
  action.push_back(std::move(click));
  Workflow w = make(std::move(name), chemistryTab(tab), std::move(action), Evidence::kOutputFile);
  w.outputSuffix = std::move(suffix);
  w.outputExists = exists;
  w.writesFlash = false;
  return w;
}

// The gauge's own image saved, rows of its flash changed behind it, the image written back:
// every answer yes, the restore's included.
Workflow imageWrite(std::string name, int tab, const std::string& button) {
  std::vector<std::string> setup = chemistryTab(tab);
  for (const char* line : {"choose FILE", "answer yes"}) setup.push_back(line);
  // Index 0 of the button saves the image and index 1, in the action, writes it back. The pokes
  // must stay after this save: made earlier, they would be in the image too and the write would
  // have no difference to undo.
  setup.push_back("click " + button + "(0)");
  for (const char* poke : {"sim poke 120 10 12 34", "sim poke 121 0 00 01 02 03",
                           "sim poke 124 4 05 06", "sim poke 70 0 0F A0"})
    setup.push_back(poke);
  Workflow w = make(std::move(name), std::move(setup),
                    {"choose FILE", "answer yes yes yes yes", "click " + button + "(1)"},
                    Evidence::kImageWrite);
  // Any tab but 2 gets .dfi, so an image on a third tab would need a case of its own here.
  w.outputSuffix = tab == 2 ? ".rom" : ".dfi";
  return w;
}

// An offset measured with current flowing is wrong: the step must refuse and write nothing.
Workflow underLoad(std::string name, std::string click, std::string mark) {
  // The errors and the click are those of the plain offset workflows. What differs is the current,
  // -2000 in place of the baseline's 0, set before the plugin opens and followed by a wait before
  // the click.
  Workflow w = marked(std::move(name),
                      calibration({"sim error cc_offset=-3.5 board_offset=1.25",
                                   "sim truth current=-2000", "plugin cal", "show", "wait 4"}),
                      std::move(click), std::move(mark));
  w.refused = true;
  w.writesFlash = false;
  return w;
}

// The update by block on kvsimd, its host killed part way, then the chemistry read back by a
// host started afresh: the setup is the killed host's script, the action the read-back's.
Workflow killedUpdate() {
  // The click that writes, cmdChemistry(2), stands in the setup here, unlike in
  // chem-update-550-fast, where it is the action. Neither list has a device sim line, as the gauge
  // lives in kvsimd and has to outlast the first host.
  Workflow w = make("killed-fast-update",
                    {kFast, "plugin chem", "show", "click cmdChemistry(1)",
                     "gridclick grdChemistry 4 3", "click cmdChemistry(2)"},
                    {kAdvanced, "plugin chem", "show", "click txtTaskGroup(1)", "choose FILE",
                     "click btnRead_Chem", "messages"},
                    Evidence::kReadBackAfterKill);
  w.outputSuffix = ".chem";
  // This goes with the action, which only reads the chemistry back into a file; the flash is
  // written by the setup.
  w.writesFlash = false;
  return w;
}

std::vector<Workflow> build() {
  std::vector<Workflow> all;
  all.push_back(labelled("chem-update-550", chemistryList("device sim devtype=0550 fw=0110"),
                         "click cmdChemistry(2)"));
  all.push_back(labelled("chem-update-551", chemistryList("device sim devtype=0551 fw=0201"),
                         "click cmdChemistry(2)"));
  // Shared by custom-write and custom-write-fast, so the two differ only in the kFast line.
  const std::vector<std::string> custom = {kAdvanced,
                                           "device sim devtype=0550 fw=0110",
                                           "plugin chem",
                                           "show",
                                           "click cmdChemistry(1)",
                                           "check chkCustomChem 1",
                                           "choose Chemistry/9101.chem",
                                           "click btnWriteCusChm"};
  all.push_back(labelled("custom-write", custom, "click btnWriteChemistry"));
  all.push_back(labelled("chem-update-550-fast",
                         fast(chemistryList("device sim devtype=0550 fw=0110")),
                         "click cmdChemistry(2)"));
  all.push_back(labelled("chem-update-551-fast",
                         fast(chemistryList("device sim devtype=0551 fw=0201")),
                         "click cmdChemistry(2)"));
  all.push_back(labelled("custom-write-fast", fast(custom), "click btnWriteChemistry"));
  // The one workflow here whose output file exists beforehand, so it alone of the filed ones needs
  // the yes.
  all.push_back(filed("read-back", 1, "click btnRead_Chem", ".chem", true));
  all.push_back(filed("dfi-image", 1, "click cmdReadWriteDFI(0)", ".dfi", false));
  all.push_back(filed("rom-image", 2, "click cmdReadWriteROM(0)", ".rom", false));
  all.push_back(imageWrite("dfi-write", 1, "cmdReadWriteDFI"));
  all.push_back(imageWrite("rom-write", 2, "cmdReadWriteROM"));
  all.push_back(
      marked("cal-cc-offset",
             calibration({"sim error cc_offset=-3.5 board_offset=1.25", "plugin cal", "show"}),
             "click btnCalCCCounter", "ImageCCOffsetDone"));
  // The typed values repeat the simulated truth, 4000 from the line below and 25 from the baseline
  // in calibration(). Change them together, or the gauge is calibrated to a wrong reference.
  all.push_back(marked(
      "cal-volt-temp",
      calibration({"sim truth voltage=4000", "sim error voltage_gain=0.9975 temp_offset=-1.6",
                   "plugin cal", "show", "check chkVoltageCal 1", "check chkTemp(0) 1",
                   "type txtVoltage(0) 4000", "type txtActualTemp(0) 25"}),
      "click btnCalibrate", "imgCalDoneBox"));
  all.push_back(
      marked("cal-board-offset",
             calibration({"sim error cc_offset=-3.5 board_offset=1.25", "plugin cal", "show"}),
             "click btnBoardOffset", "ImgBoardOffset"));
  // The offset is calibrated first, while the baseline current is still 0. Only then does the
  // current go to -2000, with a wait before the same figure is typed as the actual current.
  all.push_back(marked("cal-pack-current",
                       calibration({"sim error cc_gain=1.045 cc_offset=2", "plugin cal", "show",
                                    "click btnCalCCCounter", "sim truth current=-2000", "wait 4",
                                    "type txtActualCurrent -2000"}),
                       "click btnPackCurrent", "ImgPackCurrent"));
  all.push_back(underLoad("cal-cc-offset-load", "click btnCalCCCounter", "ImageCCOffsetDone"));
  all.push_back(underLoad("cal-board-offset-load", "click btnBoardOffset", "ImgBoardOffset"));
  all.push_back(killedUpdate());
  return all;
}

}  // namespace

// The list is built on the first call and kept to the end of the program, so callers may hold
// references to its entries.
const std::vector<Workflow>& workflows() {
  static const std::vector<Workflow> all = build();
  return all;
}

}  // namespace kv::campaign
