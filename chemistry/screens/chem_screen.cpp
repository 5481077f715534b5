// The chemistry task screen: the tabs along the top, a task list per tab, one task panel at a
// time, and the bold and red highlighting that follows the user.
#include <string>

#include "chemistry/screens/chem_control.h"

namespace kv::chem {
namespace {

constexpr ui::Color kRed = 0x0000FF;  // the platform's blue-green-red order
constexpr ui::Color kBlack = 0x000000;

template <class T>
T& place(T& c, int left, int top, int width, int height) {
  c.move(left, top, width, height);
  return c;
}

ui::Label& text(ui::Control& parent, const char* name, int index, const std::string& caption,
                int left, int top, int width, int height) {
  auto& l = index < 0 ? parent.add<ui::Label>(name) : parent.addElement<ui::Label>(name, index);
  l.setCaption(caption);
  l.setWordWrap(true);
  l.setTransparent(true);
  return place(l, left, top, width, height);
}

ui::CommandButton& button(ui::Control& parent, const char* name, int index,
                          const std::string& caption, int left, int top, int width) {
  auto& b = index < 0 ? parent.add<ui::CommandButton>(name)
                      : parent.addElement<ui::CommandButton>(name, index);
  b.setCaption(caption);
  return place(b, left, top, width, 495);
}

// Shows `follower` exactly while `leader` is shown: a label with the control it names, a task
// entry with the tab of its list.
void showWith(ui::Control& root, ui::Control& leader, ui::Control& follower) {
  follower.setVisible(leader.visible());
  root.observe([&leader, &follower](ui::Control& c, ui::Prop p) {
    if (&c == &leader && p == ui::Prop::Visible) follower.setVisible(leader.visible());
  });
}

}  // namespace

void ChemControl::buildScreen() {
  auto& s = surface();
  s.move(0, 0, 10800, 10200);
  s.setBackColor(ui::color::kWhite);
  auto& banner = place(s.add<ui::Image>("Image1"), 0, 0, 10800, 10200);
  banner.setStretch(true);
  auto& title = text(s, "lblMe", -1, "kvCHEM", 0, 0, 10800, 420);
  title.setTransparent(false);
  title.setBackColor(ui::color::kGrey);
  ui::Font f = title.font();
  f.bold = f.italic = true;
  f.size = 14;
  title.setFont(f);

  const char* tabs[] = {"Chemistry", "DFI", "ROM"};
  for (int g = 0; g < 3; ++g) {
    auto& tab =
        place(s.addElement<ui::TextBox>("txtTaskGroup", g), 240 + 1500 * g, 1800, 1400, 360);
    tab.setText(tabs[g]);
    tab.setLocked(true);
    tab.setBackColor(ui::color::kWhite);
    tab.setVisible(g == 0);
    tab.Click.connect(whenIdle([this, g] { clickTab(g); }));
    tab.MouseMove.connect([this, g](int, int, float, float) { hoverTab(g); });
    txtTaskGroup_.add(tab);
    auto& list = s.addElement<ui::PictureBox>("picTaskGroup", g);
    list.setBackColor(ui::color::kWhite);
    list.setVisible(false);
    list.MouseMove.connect([this](int, int, float, float) { BlackenTaskList(); });
    picTaskGroup_.add(list);
  }
  const char* tasks[] = {"1A. Use Default Chemistry?", "1B. Select Chemistry Manually",
                         "Read or Write DFI File", "Read or Write ROM File"};
  const int taskGroup[] = {0, 0, 1, 2};
  const int line[] = {0, 1, 0, 0};  // within its list
  for (int t = 0; t < 4; ++t) {
    auto& entry = text(picTaskGroup_(taskGroup[t]), "lblTaskList", t, tasks[t], 200,
                       200 + 500 * line[t], 2600, 400);
    showWith(s, txtTaskGroup_(taskGroup[t]), entry);
    entry.Click.connect(whenIdle([this, t] { clickTask(t); }));
    entry.MouseMove.connect([this, t](int, int, float, float) { hoverTask(t); });
    lblTaskList_.add(entry);
  }
  for (int i = 0; i < 2; ++i)
    place(picTaskGroup_(0).addElement<ui::Image>("imgTask", i), 20, 200 + 500 * i, 160, 160)
        .setVisible(false);
  for (int p = 0; p < 4; ++p) {
    auto& panel = s.addElement<ui::PictureBox>("picTask", p);
    panel.setBackColor(ui::color::kWhite);
    panel.setVisible(false);
    panel.MouseMove.connect([this](int, int, float, float) { BlackenTaskGroupTabs(); });
    place(panel.addElement<ui::Image>("imgTaskPic", p), 100, 100, 600, 600);
    text(panel, "lblTaskTitle", p, "", 800, 150, 6000, 400);
    picTask_.add(panel);
  }
  // Below the task panels (they end at 9820), whose border would cross it.
  text(s, "lblGeneric", 3, "rev", 9000, 9830, 1600, 255);
  text(s, "lblDeviceInfo", -1, "", 240, 9700, 5000, 255);
  auto& status = text(s, "lblStatus", -1, "", 240, 9950, 8000, 255);
  status.setFontSize(7);
  status.setForeColor(ui::color::rgb(128, 128, 128));
  buildChemistryPanels();
  buildImagePanels();
}

void ChemControl::buildChemistryPanels() {
  auto& a = picTask_(0);
  text(a, "lblGeneric", 0,
       "Most Li-ion cells use LiCoO2 cathode and graphitized carbon anode, which is supported by "
       "the default firmware in the Ohmline fuel gauges. ",
       800, 900, 6000, 900);
  text(a, "lblGeneric", 1, "kvCHEM contains files for various alternate battery chemistries. ", 800,
       1900, 6000, 600);
  text(a, "lblGeneric", 2,
       "Does your cell manufacturer indicate that their cells use a different chemistry than "
       "LiCoO2 cathode and graphite anode?",
       800, 2600, 6000, 900);
  auto& useDefault = button(a, "cmdChemistry", 0, "No, Use Default Chemistry", 800, 3700, 3000);
  useDefault.setEnabled(false);
  useDefault.setVisible(false);
  button(a, "cmdChemistry", 1, "Yes, Enable Chemistry Selection", 800, 4400, 3000);

  auto& b = picTask_(1);
  button(b, "cmdChemSort", -1, "Sort by Manufacturer", 800, 800, 2400);
  auto& grid = place(b.add<ui::FlexGrid>("grdChemistry"), 200, 1400, 6800, 3600);
  grid.setFixedCols(0);
  grid.setToolTipText("Chemistries to choose from");
  text(b, "lblChemistry", 2, "", 3400, 900, 3000, 255).setVisible(false);
  auto& note = text(b, "lblChemistry", 0,
                    "You selected default chemistry on step 1A. No need to make selection here.",
                    200, 5100, 6800, 500);
  note.setForeColor(kRed);
  note.setVisible(false);
  button(b, "cmdChemistry", 2, "OK - Update Fuel Gauge Data Flash", 200, 5700, 3300)
      .setEnabled(false);
  auto& cycling =
      button(b, "cmdChemistry", 3, "Can't Identify Chemistry. Enable Cycling", 3700, 5700, 3300);
  cycling.setEnabled(false);
  cycling.setVisible(false);
  auto& customLabel = text(b, "lblCustomChem", -1, "Custom Chem", 200, 6400, 1500, 255);
  auto& custom = place(b.add<ui::CheckBox>("chkCustomChem"), 1800, 6350, 2200, 315);
  custom.setCaption("Custom Chem File");
  custom.setVisible(false);
  showWith(surface(), custom, customLabel);
  auto& frame = place(b.add<ui::Frame>("fCustomChem"), 200, 6800, 6800, 1600);
  frame.setCaption("Custom Chemistry File");
  frame.setVisible(false);
  custom.Click.connect(
      [&custom, &frame] { frame.setVisible(custom.value() == ui::CheckBox::kChecked); });
  button(frame, "btnWriteCusChm", -1, "Select File to Write Custom Chem", 150, 300, 3000);
  text(frame, "lblCustChFName", -1, "Custom Chem File                     Name", 3300, 300, 1400,
       500);
  auto& path = place(frame.add<ui::TextBox>("txtCustChFName"), 4750, 300, 1900, 500);
  path.setMultiLine(true);
  path.setLocked(true);
  text(frame, "txtChemID", -1, "CHEM ID :", 150, 1000, 1000, 255);
  place(frame.add<ui::TextBox>("txtChemIDRead"), 1200, 950, 1000, 315).setLocked(true);
  button(frame, "btnWriteChemistry", -1, "Write Chemistry", 3300, 950, 2000);
}

void ChemControl::buildImagePanels() {
  auto& dfi = picTask_(2);
  get<ui::Label>("lblTaskTitle", 2).setVisible(false);
  text(dfi, "lblGeneric", 4,
       "Use the button on the right to write the device data flash into a .dfi file", 200, 900,
       4200, 600);
  text(dfi, "lblGeneric", 5,
       "Use the button on the right to program a .dfi file into device data flash. A read "
       "verify will be preformed at the end",
       200, 1700, 4200, 900);
  button(dfi, "cmdReadWriteDFI", 0, "Read DFI from device", 4600, 900, 2400);
  button(dfi, "cmdReadWriteDFI", 1, "Write DFI to device", 4600, 1700, 2400);
  text(dfi, "Label1", -1,
       "Use the button to read a chem file. A template file will be first matched with current "
       "device.",
       200, 2900, 4200, 600);
  button(dfi, "btnRead_Chem", -1, "Read Chem File", 4600, 2900, 2400);

  auto& rom = picTask_(3);
  text(rom, "lblGeneric", 6,
       "Use the button on the right to write the device data flash into a .ROM file", 200, 900,
       4200, 600);
  text(rom, "lblGeneric", 7,
       "Use the button on the right to program a .ROM file into device data flash. A read "
       "verify will be preformed at the end",
       200, 1700, 4200, 900);
  button(rom, "cmdReadWriteROM", 0, "Read ROM from device", 4600, 900, 2400);
  button(rom, "cmdReadWriteROM", 1, "Write ROM to device", 4600, 1700, 2400);
}

void ChemControl::InitScreen() {
  for (auto* list : picTaskGroup_) list->move(240, 2500, 3000, 5100);
  // Every panel hidden and the task back at 0, so a second show leaves one panel visible.
  for (auto* panel : picTask_) {
    panel->move(3200, 1320, 7200, 8500);
    panel->setVisible(false);
  }
  for (auto* list : picTaskGroup_) list->setVisible(false);
  m_iTask = 0;
  picTask_(0).setVisible(true);
  picTaskGroup_(0).setVisible(true);
  UnboldTaskList();
  UnboldTaskGroupTabs();
  lblTaskList_(0).setFontBold(true);
  txtTaskGroup_(0).setFontBold(true);
  m_iTaskGroup = 0;
  m_aiGroupTask[0] = 0;
  m_aiGroupTask[1] = 2;
  m_aiGroupTask[2] = 3;
  setVersionLabel();
}

void ChemControl::setVersionLabel() {
  get<ui::Label>("lblGeneric", 3)
      .setCaption("rev " + std::to_string(KV_VERSION_MAJOR) + "." +
                  std::to_string(KV_VERSION_MINOR) + std::to_string(KV_VERSION_REVISION));
}

void ChemControl::UnboldTaskGroupTabs() {
  for (auto* t : txtTaskGroup_) t->setFontBold(false);
}
void ChemControl::BlackenTaskGroupTabs() {
  for (auto* t : txtTaskGroup_) t->setForeColor(kBlack);
}
void ChemControl::BlackenTaskList() {
  for (auto* t : lblTaskList_) t->setForeColor(kBlack);
}
void ChemControl::UnboldTaskList() {
  for (auto* t : lblTaskList_) t->setFontBold(false);
}

void ChemControl::clickTab(int g) {
  UnboldTaskList();
  UnboldTaskGroupTabs();
  txtTaskGroup_(g).setFontBold(true);
  picTaskGroup_(m_iTaskGroup).setVisible(false);
  picTask_(m_iTask).setVisible(false);
  picTaskGroup_(g).setVisible(true);
  m_iTaskGroup = static_cast<int16_t>(g);
  m_iTask = m_aiGroupTask[g];
  BlackenTaskList();
  lblTaskList_(m_iTask).setFontBold(true);
  picTask_(m_iTask).setVisible(true);
}

void ChemControl::clickTask(int t) {
  picTask_(m_iTask).setVisible(false);
  UnboldTaskList();
  lblTaskList_(t).setFontBold(true);
  picTask_(t).setVisible(true);
  m_iTask = static_cast<int16_t>(t);
}

void ChemControl::AdvanceTask() {
  if (m_iTask + 1 >= static_cast<int>(picTask_.count())) return;  // past the last panel
  picTask_(m_iTask).setVisible(false);
  ++m_iTask;
  picTask_(m_iTask).setVisible(true);
  m_aiGroupTask[m_iTaskGroup] = m_iTask;
  UnboldTaskList();
  UnboldTaskGroupTabs();
  lblTaskList_(m_iTask).setFontBold(true);
  txtTaskGroup_(m_iTaskGroup).setFontBold(true);
}

void ChemControl::hoverTab(int g) {
  BlackenTaskGroupTabs();
  txtTaskGroup_(g).setForeColor(kRed);
}

void ChemControl::hoverTask(int t) {
  BlackenTaskList();
  lblTaskList_(t).setForeColor(kRed);
}

}  // namespace kv::chem
