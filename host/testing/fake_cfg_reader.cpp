// Stand-in for the parameter-file reader library, for the CfgReader tests only. It keeps a tiny
// model read from a text file of '|'-separated lines:
//   class|<name>
//   sub|<id>|<name>
//   item|<name>|<type>|<offset>|<value>|<default>
//   overrun            (text results then fill all 128 bytes and leave out the NUL)
// Built a second time with KV_FAKE_WITHOUT_GETDEFVALUE, it lacks GetDefValue.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Size of every text result buffer, including the NUL. Callers must provide all of it, since
// clean() reads the full length.
constexpr std::size_t kBufferSize = 128;
constexpr int32_t kOk = 0;
// Negative, so the count functions can return it in place of a count, which is 0 or more.
constexpr int32_t kOutOfRange = -1;
constexpr int32_t kCannotOpen = 1;
constexpr int32_t kMalformed = 2;
// The caller must hand over a buffer filled with NULs.
constexpr int32_t kDirtyBuffer = -90;

struct Item {
  std::string name, type;
  int32_t offset = 0;
  std::string value, defValue;
};

// The id is data from the file. Lookups go by position in the vector, so an id of 7 may well sit
// at index 0.
struct SubClass {
  int32_t id = 0;
  std::string name;
  std::vector<Item> items;
};

struct Class {
  std::string name;
  std::vector<SubClass> subs;
};

struct Model {
  std::vector<Class> classes;
  bool overrun = false;
};

// The library's C interface carries no context, so its state lives in the module.
struct State {
  Model model;
  int32_t showErrors = 0;
};

// Built on first use and then shared by all exported functions, so one loaded model serves the
// whole process.
State& state() {
  static State s;
  return s;
}

// Splits at each bar and keeps empty fields: "sub|7|" gives "sub", "7" and "". The result has at
// least one element, so addLine may read f[0] unchecked. The views point into the caller's line
// and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t bar; (bar = line.find('|')) != std::string_view::npos;) {
    out.push_back(line.substr(0, bar));
    line.remove_prefix(bar + 1);
  }
  out.push_back(line);
  return out;
}

// The whole text must be a number: "12" passes, while "12x" and "" fail.
bool toInt(std::string_view s, int32_t& v) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

// Adds one line to the model, or returns false if it is malformed or out of place. A sub belongs
// to the last class and an item to the last sub, so the order of lines carries the structure.
bool addLine(Model& m, const std::vector<std::string_view>& f) {
  // The assignment doubles as the success result.
  if (f[0] == "overrun" && f.size() == 1) return m.overrun = true;
  if (f[0] == "class" && f.size() == 2) {
    m.classes.push_back({std::string(f[1]), {}});
    return true;
  }
  // From here on a class is needed, because back() on an empty vector is undefined.
  if (m.classes.empty()) return false;
  auto& subs = m.classes.back().subs;
  int32_t id = 0;
  if (f[0] == "sub" && f.size() == 3 && toInt(f[1], id)) {
    subs.push_back({id, std::string(f[2]), {}});
    return true;
  }
  int32_t offset = 0;
  if (f[0] != "item" || f.size() != 6 || subs.empty() || !toInt(f[3], offset)) return false;
  subs.back().items.push_back(
      {std::string(f[1]), std::string(f[2]), offset, std::string(f[4]), std::string(f[5])});
  return true;
}

// Null for an index outside the vector, negative ones included. The pointer is good until the
// vector changes, so callers use it at once and do not keep it.
template <typename T>
T* at(std::vector<T>& v, int32_t i) {
  return i >= 0 && static_cast<std::size_t>(i) < v.size() ? &v[i] : nullptr;
}

Class* findClass(int32_t cls) { return at(state().model.classes, cls); }

// A bad class index gives null here and then in findItem, so callers need a single check whichever
// index was wrong.
SubClass* findSub(int32_t cls, int32_t sub) {
  Class* c = findClass(cls);
  return c ? at(c->subs, sub) : nullptr;
}

Item* findItem(int32_t cls, int32_t sub, int32_t item) {
  SubClass* s = findSub(cls, sub);
  return s ? at(s->items, item) : nullptr;
}

bool clean(const char* buf) {
  for (std::size_t i = 0; i < kBufferSize; ++i)
    if (buf[i] != '\0') return false;
  return true;
}

// As the real library: at most 127 characters and a NUL. In overrun mode it misbehaves and
// fills every byte, padding with '#', so that a caller trusting the NUL reads past the end.
int32_t putText(const std::string& text, char* buf) {
  // Checked before anything is written, so a refused buffer stays as it was.
  if (!clean(buf)) return kDirtyBuffer;
  if (state().model.overrun) {
    std::memset(buf, '#', kBufferSize);
    // A 5-character text leaves 123 '#' bytes after it.
    std::memcpy(buf, text.data(), std::min(text.size(), kBufferSize));
  } else {
    // No NUL is written: the terminator is one the caller already put there. A text of 200
    // characters is cut to 127, and byte 127 stays NUL.
    std::memcpy(buf, text.data(), std::min(text.size(), kBufferSize - 1));
  }
  return kOk;
}

// Writes the line format that addLine reads, with parents ahead of their children as loading
// requires.
void writeModel(std::ofstream& out, const Model& m) {
  if (m.overrun) out << "overrun\n";
  for (const Class& c : m.classes) {
    out << "class|" << c.name << '\n';
    for (const SubClass& s : c.subs) {
      out << "sub|" << s.id << '|' << s.name << '\n';
      for (const Item& i : s.items)
        out << "item|" << i.name << '|' << i.type << '|' << i.offset << '|' << i.value << '|'
            << i.defValue << '\n';
    }
  }
}

}  // namespace

extern "C" {

// Returns the previous setting, so that a caller can restore it later.
int32_t ShowErrorMsgs(int32_t show) {
  int32_t previous = state().showErrors;
  state().showErrors = show;
  return previous;
}

int32_t LoadCfgFile(const char* path) {
  std::ifstream in(path);
  if (!in) return kCannotOpen;
  // Filled separately and moved into the state after the last line is accepted. A file that cannot
  // be opened or has a malformed line leaves the earlier model in place.
  Model m;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && !addLine(m, fields(line))) return kMalformed;
  state().model = std::move(m);
  return kOk;
}

// Also ends overrun mode, since the flag is part of the model. Unloading twice is harmless.
int32_t UnloadCfgFile() {
  state().model = Model{};
  return kOk;
}

int32_t GetNumClasses() { return static_cast<int32_t>(state().model.classes.size()); }

// A class without subclasses gives 0, an unknown class -1.
int32_t GetNumSubClasses(int32_t cls) {
  const Class* c = findClass(cls);
  return c ? static_cast<int32_t>(c->subs.size()) : kOutOfRange;
}

int32_t GetNumData(int32_t cls, int32_t sub) {
  const SubClass* s = findSub(cls, sub);
  return s ? static_cast<int32_t>(s->items.size()) : kOutOfRange;
}

int32_t GetClass(int32_t cls, char* buf) {
  const Class* c = findClass(cls);
  return c ? putText(c->name, buf) : kOutOfRange;
}

// `sub` is a position, while *id receives the number from the file. With a bad index neither
// output is written.
int32_t GetNextSubClass(int32_t cls, int32_t sub, int32_t* id, char* buf) {
  const SubClass* s = findSub(cls, sub);
  if (!s) return kOutOfRange;
  *id = s->id;
  return putText(s->name, buf);
}

int32_t GetName(int32_t cls, int32_t sub, int32_t item, char* buf) {
  const Item* i = findItem(cls, sub, item);
  return i ? putText(i->name, buf) : kOutOfRange;
}

int32_t GetOffset(int32_t cls, int32_t sub, int32_t item) {
  const Item* i = findItem(cls, sub, item);
  return i ? i->offset : kOutOfRange;
}

int32_t GetDataType(int32_t cls, int32_t sub, int32_t item, char* buf) {
  const Item* i = findItem(cls, sub, item);
  return i ? putText(i->type, buf) : kOutOfRange;
}

int32_t GetValue(int32_t cls, int32_t sub, int32_t item, char* buf) {
  const Item* i = findItem(cls, sub, item);
  return i ? putText(i->value, buf) : kOutOfRange;
}

#ifndef KV_FAKE_WITHOUT_GETDEFVALUE
int32_t GetDefValue(int32_t cls, int32_t sub, int32_t item, char* buf) {
  const Item* i = findItem(cls, sub, item);
  return i ? putText(i->defValue, buf) : kOutOfRange;
}
#endif

// Changes the model in memory; the file follows when WriteXcfgFileE is called.
int32_t SetValue(int32_t cls, int32_t sub, int32_t item, const char* text) {
  Item* i = findItem(cls, sub, item);
  if (!i) return kOutOfRange;
  i->value = text;
  return kOk;
}

int32_t WriteXcfgFileE(const char* path) {
  std::ofstream out(path);
  if (!out) return kCannotOpen;
  writeModel(out, state().model);
  return out.good() ? kOk : kCannotOpen;
}

}  // extern "C"
