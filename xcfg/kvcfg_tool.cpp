// kvcfg: look into and edit parameter files from the command line.
//   kvcfg dump FILE                          the tree with every item
//   kvcfg get FILE CLASS SUBCLASS ITEM       the item's value
//   kvcfg set FILE CLASS SUBCLASS ITEM VALUE sets the value (the file is replaced atomically)
//   kvcfg validate FILE...                   exit 0 when every file loads, else the reason
//   kvcfg [VERB] --help | -h                 the usage, of all or of one verb
//   kvcfg --version | -V
// Exit status: 0 done, 1 a file that does not load or an item that is not there, 2 bad usage.
// Only regular files of at most 16 MiB load: a device or a FIFO is refused, never read.
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/cli/command_line.h"
#include "xcfg/model.h"

namespace {

using kv::xcfg::Item;
using kv::xcfg::Model;

bool load(const std::string& path, Model& model) {
  auto r = kv::xcfg::loadFile(path);
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return false;
  }
  model = std::move(r.model);
  return true;
}

// The first item of that name in class, subclass, item order.
Item* find(Model& m, const std::string& cls, const std::string& sub, const std::string& item) {
  for (auto& c : m.classes) {
    if (c.name != cls) continue;
    for (auto& s : c.subclasses) {
      if (s.name != sub) continue;
      for (auto& i : s.items)
        if (i.name == item) return &i;
    }
  }
  return nullptr;
}

int dump(const std::string& path) {
  Model m;
  if (!load(path, m)) return 1;
  for (const auto& c : m.classes) {
    std::printf("class %s\n", c.name.c_str());
    for (const auto& s : c.subclasses) {
      std::printf("  subclass %s (ID %d)\n", s.name.c_str(), s.id);
      for (const auto& i : s.items)
        std::printf("    %-24s offset %-4d %-2s value %-8s default %s\n", i.name.c_str(), i.offset,
                    i.type.c_str(), i.value.c_str(), i.defValue.c_str());
    }
  }
  return 0;
}

// The item FILE CLASS SUBCLASS ITEM names, or null after saying why.
Item* loadItem(const std::vector<std::string>& a, Model& m) {
  if (!load(a[0], m)) return nullptr;
  Item* i = find(m, a[1], a[2], a[3]);
  if (!i)
    std::fprintf(stderr, "%s: no item %s.%s.%s\n", a[0].c_str(), a[1].c_str(), a[2].c_str(),
                 a[3].c_str());
  return i;
}

int get(const std::vector<std::string>& a) {
  Model m;
  Item* i = loadItem(a, m);
  if (!i) return 1;
  std::printf("%s\n", i->value.c_str());
  return 0;
}

int set(const std::vector<std::string>& a) {
  Model m;
  Item* i = loadItem(a, m);
  if (!i) return 1;
  if (!kv::xcfg::storableValue(a[4])) {
    std::fprintf(stderr, "a value holds no comma, line break or blanks at either end\n");
    return 2;
  }
  i->value = a[4];
  if (auto ec = kv::xcfg::saveFile(a[0], m)) {
    std::fprintf(stderr, "%s: %s\n", a[0].c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}

int validate(const std::vector<std::string>& files) {
  int failed = 0;
  for (const auto& f : files) {
    auto r = kv::xcfg::loadFile(f);
    if (r.ok)
      std::printf("%s: ok\n", f.c_str());
    else
      std::fprintf(stderr, "%s\n", r.error.c_str()), ++failed;
  }
  return failed ? 1 : 0;
}

// One verb: its words after the verb, what it does, how many words it takes, and the work.
struct Verb {
  const char* name;
  const char* words;
  const char* what;
  size_t fewest, most;
  int (*run)(const std::vector<std::string>& words);
};

constexpr size_t kAny = std::numeric_limits<size_t>::max();

const Verb kVerbs[] = {
    {"dump", "FILE", "the tree with every item", 1, 1,
     [](const std::vector<std::string>& a) { return dump(a[0]); }},
    {"get", "FILE CLASS SUBCLASS ITEM", "the item's value", 4, 4, get},
    {"set", "FILE CLASS SUBCLASS ITEM VALUE", "sets the value (the file is replaced atomically)", 5,
     5, set},
    {"validate", "FILE...", "\"FILE: ok\" or the reason, for each file", 1, kAny, validate},
};

const Verb* findVerb(const std::string& name) {
  for (const auto& v : kVerbs)
    if (name == v.name) return &v;
  return nullptr;
}

std::string verbLine(const Verb& v) { return std::string("kvcfg ") + v.name + " " + v.words; }

std::string usage() {
  std::string s;
  for (const auto& v : kVerbs) {
    const std::string line = verbLine(v);
    s += (s.empty() ? "usage: " : "       ") + line + std::string(40 - line.size(), ' ') + v.what +
         "\n";
  }
  return s +
         "       kvcfg [VERB] --help | -h\n"
         "       kvcfg --version | -V\n"
         "A word that starts with - and is no negative number follows --.\n"
         "exit status: 0 done, 1 a file that does not load or an item that is not there,\n"
         "  2 bad usage\n";
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "kvcfg: %s\n", why.c_str());
  return 2;
}

int run(const std::vector<std::string>& args) {
  const std::vector<kv::cli::Option> options = {{{"h", "help"}, ""}, {{"V", "version"}, ""}};
  std::string error;
  // A value may be negative: -1250 is a word.
  const auto line = kv::cli::parse(options, args, error, {.negativeNumbersAreWords = true});
  if (!line) return refuse(error + " (kvcfg --help lists the options)");
  std::vector<std::string> words = line->words;
  const Verb* verb = words.empty() ? nullptr : findVerb(words[0]);
  if (!words.empty() && !verb)
    return refuse("unknown verb " + words[0] + " (kvcfg --help lists the verbs)");
  if (line->has("help")) {
    std::printf("%s", verb ? ("usage: " + verbLine(*verb) + "\n  " + verb->what + "\n").c_str()
                           : usage().c_str());
    return 0;
  }
  if (line->has("version")) {
    std::printf("kvcfg %s\n", KV_VERSION);
    return 0;
  }
  if (!verb) {
    std::fprintf(stderr, "%s", usage().c_str());
    return 2;
  }
  words.erase(words.begin());
  if (words.size() < verb->fewest || words.size() > verb->most)
    return refuse("usage: " + verbLine(*verb));
  return verb->run(words);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kvcfg: out of memory\n");
  }
  return 1;
}
