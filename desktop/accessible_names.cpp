#include "desktop/accessible_names.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ui/controls.h"

namespace kv::app::qt {
namespace {

using ui::Kind;

// Two controls whose tops are this close (twips) stand on one row.
constexpr int kRowTolerance = 150;
// Controls whose tops are this close (twips) are read as one row, left to right.
constexpr int kReadingRow = 60;
// A column heading starts this close (twips) to the left of the controls under it.
constexpr int kColumnTolerance = 60;
// A label this short right of an entry is its unit ("mA").
constexpr size_t kUnitLength = 6;

// A caption as it is heard: no access-key marks, single spaces, no closing colon.
std::string trimmed(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '&') continue;
    const bool space = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : ch;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
  return out;
}

std::string captionOf(const ui::Control& c) {
  if (auto* captioned = dynamic_cast<const ui::CaptionedControl*>(&c))
    return trimmed(captioned->caption());
  return {};
}

// A label or check box: what names the entries beside or under it.
bool isHeading(const ui::Control& c) {
  return (c.kind() == Kind::Label || c.kind() == Kind::CheckBox) && !captionOf(c).empty();
}

int right(const ui::Control& c) { return c.left() + c.width(); }

std::vector<const ui::Control*> siblingsOf(const ui::Control& c) {
  std::vector<const ui::Control*> out;
  if (!c.parent()) return out;
  for (const auto& s : c.parent()->children())
    if (s.get() != &c) out.push_back(s.get());
  return out;
}

// The heading nearest the control's row on its left; the leftmost where rows tie.
const ui::Control* rowHeading(const ui::Control& c) {
  const ui::Control* best = nullptr;
  for (const ui::Control* s : siblingsOf(c)) {
    if (!isHeading(*s) || right(*s) > c.left() + kColumnTolerance) continue;
    const int d = std::abs(s->top() - c.top());
    if (d > kRowTolerance) continue;
    if (!best || d < std::abs(best->top() - c.top()) ||
        (d == std::abs(best->top() - c.top()) && s->left() < best->left()))
      best = s;
  }
  return best;
}

// The nearest label above the control that starts where it starts.
const ui::Control* columnHeading(const ui::Control& c) {
  const ui::Control* best = nullptr;
  for (const ui::Control* s : siblingsOf(c)) {
    if (s->kind() != Kind::Label || captionOf(*s).empty()) continue;
    if (std::abs(s->left() - c.left()) > kColumnTolerance || s->top() >= c.top()) continue;
    if (!best || s->top() > best->top()) best = s;
  }
  return best;
}

// A short label just right of the control on its row.
std::string unitOf(const ui::Control& c) {
  const ui::Control* best = nullptr;
  for (const ui::Control* s : siblingsOf(c)) {
    if (s->kind() != Kind::Label || std::abs(s->top() - c.top()) > kRowTolerance) continue;
    if (s->left() < right(c) - kColumnTolerance) continue;
    if (!best || s->left() < best->left()) best = s;
  }
  if (!best) return {};
  std::string unit = captionOf(*best);
  return unit.size() <= kUnitLength ? unit : std::string{};
}

std::string groupCaption(const ui::Control& c) {
  for (const ui::Control* p = c.parent(); p; p = p->parent())
    if (p->kind() == Kind::Frame || p->kind() == Kind::Form)
      if (std::string caption = captionOf(*p); !caption.empty()) return caption;
  return {};
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || a == b) return a.empty() ? b : a;
  return a + ", " + b;
}

std::string ownName(const ui::Control& c) {
  if (std::string caption = captionOf(c); !caption.empty()) return caption;
  // A grid or a chart says what it shows in its tip; a label near it may head something else.
  if (c.kind() != Kind::TextBox)
    if (std::string tip = trimmed(c.toolTipText()); !tip.empty()) return tip;
  const ui::Control* row = rowHeading(c);
  const ui::Control* column = columnHeading(c);
  std::string name = join(row ? captionOf(*row) : "", column ? captionOf(*column) : "");
  if (!name.empty()) {
    if (std::string unit = unitOf(c); !unit.empty()) name += " (" + unit + ")";
    return name;
  }
  if (auto* box = dynamic_cast<const ui::TextBox*>(&c); box && box->locked())
    if (std::string text = trimmed(box->text()); !text.empty()) return text;
  if (std::string tip = trimmed(c.toolTipText()); !tip.empty()) return tip;
  return join(groupCaption(c), c.name());
}

void collect(const ui::Control& c, std::vector<const ui::Control*>& out) {
  if (isReachable(c)) out.push_back(&c);
  for (const auto& child : c.children()) collect(*child, out);
}

// Qualifies every name that repeats with what `more` says of its control.
template <class More>
void tellApart(std::map<const ui::Control*, std::string>& names, More more) {
  std::map<std::string, int> uses;
  for (const auto& [c, name] : names) ++uses[name];
  for (auto& [c, name] : names)
    if (uses[name] > 1) name = join(name, more(*c));
}

}  // namespace

bool isReachable(const ui::Control& c) {
  switch (c.kind()) {
    case Kind::TextBox:
    case Kind::CommandButton:
    case Kind::CheckBox:
    case Kind::OptionButton:
    case Kind::FlexGrid:
    case Kind::Chart:
      return true;
    default:
      return false;
  }
}

std::map<const ui::Control*, std::string> accessibleNames(const ui::Control& root) {
  std::vector<const ui::Control*> controls;
  collect(root, controls);
  std::map<const ui::Control*, std::string> names;
  for (const ui::Control* c : controls) names[c] = ownName(*c);
  tellApart(names, [](const ui::Control& c) {
    const ui::Control* row = rowHeading(c);
    return row ? captionOf(*row) : std::string{};
  });
  tellApart(names, groupCaption);
  std::map<std::string, int> seen;
  for (const ui::Control* c : readingOrder(root))
    if (auto it = names.find(c); it != names.end())
      if (int n = ++seen[it->second]; n > 1) it->second += " " + std::to_string(n);
  return names;
}

std::vector<const ui::Control*> readingOrder(const ui::Control& root) {
  std::vector<const ui::Control*> out{&root};
  std::vector<const ui::Control*> kids;
  for (const auto& child : root.children()) kids.push_back(child.get());
  std::stable_sort(kids.begin(), kids.end(),
                   [](const ui::Control* a, const ui::Control* b) { return a->top() < b->top(); });
  for (auto row = kids.begin(); row != kids.end();) {
    const int rowTop = (*row)->top();
    auto end = std::find_if(row, kids.end(), [rowTop](const ui::Control* k) {
      return k->top() > rowTop + kReadingRow;
    });
    std::stable_sort(
        row, end, [](const ui::Control* a, const ui::Control* b) { return a->left() < b->left(); });
    row = end;
  }
  for (const ui::Control* k : kids) {
    std::vector<const ui::Control*> inner = readingOrder(*k);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

}  // namespace kv::app::qt
