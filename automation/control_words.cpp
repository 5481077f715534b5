// The words that drive a plug-in as a user would: its properties and methods, its controls,
// its message boxes and file choosers, and what they show.
#include <cctype>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "automation/script_context.h"
#include "platform/ui/chart.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"

namespace kv::app {
namespace {

using script::Args;
using script::escaped;
using script::integer;
using script::oneOf;
using script::quoted;
using script::text;

// Fails only when there is no current plug-in, with the reason from current(); the pointer itself
// serves as the result.
bool show(ScriptContext& cx, const Args&, std::string& failure) {
  host::PluginControl* pc = cx.current(failure);
  if (pc) pc->show();
  return pc;
}

bool terminate(ScriptContext& cx, const Args&, std::string& failure) {
  host::PluginControl* pc = cx.current(failure);
  if (pc) pc->terminate();
  return pc;
}

// The value is handed over as text, whatever the property's type. A status other than 0 is an
// error and ends up in the reason.
bool prop(ScriptContext& cx, const Args& a, std::string& failure) {
  host::PluginControl* pc = cx.current(failure);
  if (!pc) return false;
  if (int32_t st = pc->setProperty(a.words[0], host::Value(a.words[1]))) {
    failure = "prop " + a.words[0] + ": error " + std::to_string(st);
    return false;
  }
  return true;
}

bool get(ScriptContext& cx, const Args& a, std::string& failure) {
  host::PluginControl* pc = cx.current(failure);
  if (!pc) return false;
  host::Value v;
  if (int32_t st = pc->getProperty(a.words[0], v)) {
    failure = "get " + a.words[0] + ": error " + std::to_string(st);
    return false;
  }
  cx.out << a.words[0] << "=" << escaped(host::toText(v)) << "\n";
  return true;
}

// Methods are called without arguments. One that returns nothing leaves a monostate in the result,
// and then no line is printed.
bool call(ScriptContext& cx, const Args& a, std::string& failure) {
  host::PluginControl* pc = cx.current(failure);
  if (!pc) return false;
  std::vector<host::Value> args;
  host::Value result;
  if (int32_t st = pc->callMethod(a.words[0], args, result)) {
    failure = "call " + a.words[0] + ": error " + std::to_string(st);
    return false;
  }
  if (!std::holds_alternative<std::monostate>(result))
    cx.out << a.words[0] << " -> " << escaped(host::toText(result)) << "\n";
  return true;
}

// Two things can go wrong: no such control, explained by control(), or a control that refuses the
// click, explained by unreachable().
bool click(ScriptContext& cx, const Args& a, std::string& failure) {
  ui::Control* c = cx.control(a.words[0], failure);
  return c && (c->userClick() || cx.unreachable(a.words[0], failure));
}

bool hover(ScriptContext& cx, const Args& a, std::string& failure) {
  ui::Control* c = cx.control(a.words[0], failure);
  return c && (c->userMouseMove(15, 15) || cx.unreachable(a.words[0], failure));
}

// The control a word names, when it is of that kind; null with the reason.
template <typename Kind>
Kind* controlAs(ScriptContext& cx, const std::string& name, const char* kind,
                std::string& failure) {
  ui::Control* c = cx.control(name, failure);
  if (!c) return nullptr;
  // A name that exists but belongs to another kind of control gets its own reason, apart from the
  // one control() gives for an unknown name.
  auto* k = dynamic_cast<Kind*>(c);
  if (!k) failure = name + " is not " + kind;
  return k;
}

bool type(ScriptContext& cx, const Args& a, std::string& failure) {
  auto* t = controlAs<ui::TextBox>(cx, a.words[0], "a text box", failure);
  if (!t) return false;
  return t->userType(a.words[1]) || cx.unreachable(a.words[0], failure);
}

// Sets a state rather than toggling: the control is clicked only when it differs from the wanted
// one, so "check X 1" given twice leaves X ticked. A check box in a state other than kChecked
// counts as 0.
bool checkBox(ScriptContext& cx, const Args& a, std::string& failure) {
  ui::Control* c = cx.control(a.words[0], failure);
  if (!c) return false;
  const bool want = a.words[1] == "1";
  bool now = false;
  if (auto* b = dynamic_cast<ui::CheckBox*>(c)) {
    now = b->value() == ui::CheckBox::kChecked;
  } else if (auto* o = dynamic_cast<ui::OptionButton*>(c)) {
    now = o->value();
  } else {
    failure = a.words[0] + " is not a check box or option button";
    return false;
  }
  return now == want || c->userClick() || cx.unreachable(a.words[0], failure);
}

// Rows and columns count from 0 and include the fixed header cells. The word's argument rule
// already keeps negatives out, so only the upper bounds are checked here.
bool gridClick(ScriptContext& cx, const Args& a, std::string& failure) {
  auto* g = controlAs<ui::FlexGrid>(cx, a.words[0], "a grid", failure);
  if (!g) return false;
  const int r = a.as<int>(1), col = a.as<int>(2);
  if (r >= g->rows() || col >= g->cols()) {
    failure = "no cell " + a.words[1] + "," + a.words[2] + " in " + a.words[0];
    return false;
  }
  return g->userClickCell(r, col) || cx.unreachable(a.words[0], failure);
}

// The pointer over the control's centre, delivered to the plug-in's window.
bool wheel(ScriptContext& cx, const Args& a, std::string& failure) {
  ui::Control* c = cx.control(a.words[0], failure);
  if (!c) return false;
  // Positions are relative to the parent, so they are added up along the whole parent chain. Half
  // the control's size is then added and the sum divided by 15: left 1500 in a parent at 300 with
  // width 600 gives (1800 + 300) / 15 = 140.
  int x = 0, y = 0;
  for (const ui::Control* p = c; p; p = p->parent()) {
    x += p->left();
    y += p->top();
  }
  x = (x + c->width() / 2) / 15;
  y = (y + c->height() / 2) / 15;
  host::PluginControl* pc = cx.current(failure);
  // The message goes to the window of the plug-in's surface, not to the control, so the point
  // computed above is what ties it to the control.
  auto p = ui::packWheel(0, a.as<int>(1), x, y);
  cx.active()->windows().sendMessage(pc->surface().hwnd(), ui::msg::kMouseWheel, p.wParam,
                                     p.lParam);
  return true;
}

// All words are translated before the first is queued. "answer yes maybe" therefore fails with the
// queue as it was, not with a lone yes left for some later box.
bool answer(ScriptContext& cx, const Args& a, std::string& failure) {
  std::vector<int32_t> answers;
  for (const auto& word : a.words) {
    // 0 means the name is unknown.
    int32_t answer = ui::mb::answerFromName(word);
    if (!answer) {
      failure = "not an answer: " + word + " (ok, cancel, yes, no, abort, retry, ignore)";
      return false;
    }
    answers.push_back(answer);
  }
  for (int32_t answer : answers) cx.dialogs.queueAnswer(answer);
  return true;
}

// Queues the reply for a file chooser, so it must stand before the click that opens one. The word
// cancel is taken; a file of that name has to be written with a path, such as ./cancel.
bool choose(ScriptContext& cx, const Args& a, std::string&) {
  a.words[0] == "cancel" ? cx.dialogs.queueFileCancel() : cx.dialogs.queueFile(a.words[0]);
  return true;
}

// The control's path, then name=value fields. expectState reads this line back by splitting it
// into words, so a new field must keep that form and quote any free text. The tests by kind are
// independent of each other, as a control may match more than one.
std::string stateLine(const ui::Control& c) {
  std::ostringstream s;
  s << c.path() << " visible=" << c.visible() << " enabled=" << c.enabled();
  if (auto* k = dynamic_cast<const ui::CaptionedControl*>(&c))
    s << " caption=" << quoted(k->caption());
  if (auto* t = dynamic_cast<const ui::TextBox*>(&c)) s << " text=" << quoted(t->text());
  if (auto* g = dynamic_cast<const ui::FlexGrid*>(&c)) s << " text=" << quoted(g->text());
  if (auto* b = dynamic_cast<const ui::CheckBox*>(&c)) s << " value=" << b->value();
  if (auto* o = dynamic_cast<const ui::OptionButton*>(&c)) s << " value=" << (o->value() ? 1 : 0);
  if (auto* p = dynamic_cast<const ui::ProgressBar*>(&c)) s << " value=" << p->value();
  s << " bold=" << c.fontBold();
  return s.str();
}

bool state(ScriptContext& cx, const Args& a, std::string& failure) {
  ui::Control* c = cx.control(a.words[0], failure);
  if (!c) return false;
  cx.out << stateLine(*c) << "\n";
  return true;
}

// Prints header rows as well, cells parted by tabs. A grid without rows prints nothing and still
// succeeds.
bool grid(ScriptContext& cx, const Args& a, std::string& failure) {
  auto* g = controlAs<ui::FlexGrid>(cx, a.words[0], "a grid", failure);
  if (!g) return false;
  for (int r = 0; r < g->rows(); ++r) {
    cx.out << "row " << r << ":";
    for (int col = 0; col < g->cols(); ++col)
      cx.out << (col ? "\t" : " ") << escaped(g->textMatrix(r, col));
    cx.out << "\n";
  }
  return true;
}

// One line a series: "SERIES name=voltage points=N last=T,V", "last=-" when it has none.
bool chart(ScriptContext& cx, const Args& a, std::string& failure) {
  auto* chart = controlAs<ui::Chart>(cx, a.words[0], "a chart", failure);
  if (!chart) return false;
  for (const auto& s : chart->series()) {
    cx.out << "SERIES name=" << escaped(s.name) << " points=" << s.points.size() << " last=";
    if (s.points.empty()) {
      cx.out << "-\n";
      continue;
    }
    // Large enough: a number in %.6g takes at most 13 characters, as in -1.23457e-308, so two with
    // the comma and the closing zero need 28.
    char last[64];
    std::snprintf(last, sizeof last, "%.6g,%.6g", s.points.back().t, s.points.back().v);
    cx.out << last << "\n";
  }
  return true;
}

// Prints what was shown since the cursor and moves it to the end, so a second call prints only
// newer boxes. expectMessage shares the cursor and does not see boxes printed here.
bool messages(ScriptContext& cx, const Args&, std::string&) {
  const auto& shown = cx.dialogs.shown();
  for (size_t i = cx.messageCursor; i < shown.size(); ++i) {
    const auto& b = shown[i];
    if (b.kind == ui::ScriptedDialogs::Kind::Message)
      cx.out << "MSG style=" << b.style << " title=" << quoted(b.title)
             << " text=" << quoted(b.text) << " answer=" << ui::mb::answerName(b.answer) << "\n";
    else
      cx.out << "FILE " << (b.kind == ui::ScriptedDialogs::Kind::Open ? "open" : "save")
             << " title=" << quoted(b.title) << " file=" << quoted(b.fileName) << "\n";
  }
  cx.messageCursor = shown.size();
  return true;
}

// Searches forward from the cursor for a message with exactly this text and puts the cursor just
// behind it. With A, B and C shown, expecting B skips A: C can still be expected afterwards, A
// cannot. File choosers are passed over, and a failed search leaves the cursor where it was.
bool expectMessage(ScriptContext& cx, const Args& a, std::string& failure) {
  const auto& shown = cx.dialogs.shown();
  for (size_t i = cx.messageCursor; i < shown.size(); ++i) {
    if (shown[i].kind == ui::ScriptedDialogs::Kind::Message && shown[i].text == a.words[0]) {
      cx.messageCursor = i + 1;
      return true;
    }
  }
  failure = "no message " + quoted(a.words[0]) + " was shown";
  // Adds the messages still unread to the reason, so a script's author sees what came instead.
  for (size_t i = cx.messageCursor; i < shown.size(); ++i)
    if (shown[i].kind == ui::ScriptedDialogs::Kind::Message)
      failure += "; shown: " + quoted(shown[i].text);
  return false;
}

bool expectState(ScriptContext& cx, const Args& a, std::string& failure) {
  const std::string& name = a.words[0];
  ui::Control* c = cx.control(name, failure);
  if (!c) return false;
  // Split at the first "=", so the wanted value may itself contain one: "caption=a=b" asks for the
  // caption a=b.
  const auto eq = a.words[1].find('=');
  const std::string field = a.words[1].substr(0, eq), want = a.words[1].substr(eq + 1);
  std::vector<std::string> parts;
  // Splits the state line by the rules of a script line, which turns a quoted caption with blanks
  // into a single part without its quotes, ready to compare with the wanted text.
  if (!splitWords(stateLine(*c), parts)) parts.clear();
  for (const auto& part : parts) {
    auto e = part.find('=');
    if (e != std::string::npos && part.substr(0, e) == field) {
      // The first field of that name decides, whether it matches or not.
      if (part.substr(e + 1) == want) return true;
      failure = name + " " + field + " is " + quoted(part.substr(e + 1)) + ", not " + quoted(want);
      return false;
    }
  }
  // Reached when this kind of control has no such field, for example text on a check box.
  failure = name + " has no field " + field;
  return false;
}

// A Chem ID as the list and a script may both write it: "0315" is "315".
std::string chemIdKey(const std::string& text) {
  // Trims blanks and tabs, then drops leading zeros and raises the letters: " 00a1 " becomes "A1".
  // An ID of zeros alone becomes "0", so it stays apart from an empty cell, which gives "".
  const size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  std::string id = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  const size_t nz = id.find_first_not_of('0');
  id = nz == std::string::npos ? (id.empty() ? "" : "0") : id.substr(nz);
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

// Takes one to eight hex digits. It only says yes or no and writes no reason.
bool chemIdFits(const Args& a, std::string&) {
  const std::string& id = a.words[0];
  return !id.empty() && id.size() <= 8 &&
         id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A click on the entry's Chem ID cell, found by its header: sorting moves the columns, and an
// entry spans one row per known cell.
bool chemistrySelect(ScriptContext& cx, const Args& a, std::string& failure) {
  // Searches the loaded plug-ins by kind, so the chemistry plug-in need not be the current one.
  host::PluginControl* pc = nullptr;
  if (cx.active())
    for (const auto& p : cx.active()->plugins())
      if (p->kind == "chem" && p->control) pc = p->control.get();
  if (!pc) {
    failure = "the chemistry plug-in is not loaded (use: plugin chem)";
    return false;
  }
  auto* g = dynamic_cast<ui::FlexGrid*>(pc->surface().find("grdChemistry"));
  // A missing grid, a grid without rows and a header without "ID" all leave idCol at -1 and share
  // one reason. Past that check g cannot be null, which the loop below relies on.
  int idCol = -1;
  for (int c = 0; g && g->rows() > 0 && c < g->cols(); ++c)
    if (g->textMatrix(0, c) == "ID") idCol = c;
  if (idCol < 0) {
    failure = "the chemistry list is not filled (use: show)";
    return false;
  }
  // Both sides go through chemIdKey, so 315 finds a cell that reads 0315.
  const std::string want = chemIdKey(a.words[0]);
  // Starts below the header rows and clicks the first match; the entry's further rows carry the
  // same ID and are not needed.
  for (int r = g->fixedRows(); r < g->rows(); ++r)
    if (chemIdKey(g->textMatrix(r, idCol)) == want)
      return g->userClickCell(r, idCol) || cx.unreachable("grdChemistry", failure);
  failure = "no chemistry with Chem ID " + a.words[0] + " in the list";
  return false;
}

}  // namespace

// Built once, on the first call. The argument rules in this table are part of the functions'
// preconditions: they index words without checking the count, and gridClick relies on its integers
// starting at 0. Loosening a rule here means adding a check there.
const CommandGroup& controlWords() {
  static const CommandGroup group{
      {"show", "", {}, show},
      {"terminate", "", {}, terminate},
      {"prop", "NAME VALUE", {.fixed = {text(), text()}}, prop},
      {"get", "NAME", {.fixed = {text()}}, get},
      {"call", "METHOD", {.fixed = {text()}}, call},
      {"click", "CTRL", {.fixed = {text()}}, click},
      {"hover", "CTRL", {.fixed = {text()}}, hover},
      {"type", "CTRL TEXT", {.fixed = {text(), text()}}, type},
      {"check", "CTRL 0|1", {.fixed = {text(), oneOf("0|1")}}, checkBox},
      {"gridclick",
       "CTRL ROW COL",
       {.fixed = {text(), integer(0, 32767), integer(0, 32767)}},
       gridClick},
      {"wheel", "CTRL DELTA (-32768 to 32767)", {.fixed = {text(), integer(-32768, 32767)}}, wheel},
      {"answer", "WORD...", {.rest = text(), .minRest = 1, .maxRest = SIZE_MAX}, answer},
      {"choose", "PATH|cancel", {.fixed = {text()}}, choose},
      {"state", "CTRL", {.fixed = {text()}}, state},
      {"grid", "CTRL", {.fixed = {text()}}, grid},
      {"chart", "CTRL", {.fixed = {text()}}, chart},
      {"messages", "", {}, messages},
      {"expect message", "\"TEXT\"", {.fixed = {text()}}, expectMessage},
      {"expect state", "CTRL FIELD=VALUE", {.fixed = {text(), script::pair()}}, expectState},
      {"chemistry select",
       "ID (the Chem ID, hexadecimal digits)",
       {.fixed = {text()}},
       chemistrySelect,
       chemIdFits},
  };
  return group;
}

}  // namespace kv::app
