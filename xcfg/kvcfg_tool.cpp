// kvcfg: look into and edit parameter files from the command line.
//   kvcfg dump FILE                          the tree with every item
//   kvcfg get FILE CLASS SUBCLASS ITEM       the item's value
//   kvcfg set FILE CLASS SUBCLASS ITEM VALUE sets the value (the file is replaced atomically)
//   kvcfg validate FILE...                   exit 0 when every file loads, else the reason
// Exit status: 0 done, 1 a file that does not load or an item that is not there, 2 bad usage.
// Only regular files of at most 16 MiB load: a device or a FIFO is refused, never read.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "xcfg/model.h"

namespace {

using kv::xcfg::Item;
using kv::xcfg::Model;

int usage() {
  std::fprintf(stderr,
               "usage: kvcfg dump FILE\n"
               "       kvcfg get FILE CLASS SUBCLASS ITEM\n"
               "       kvcfg set FILE CLASS SUBCLASS ITEM VALUE\n"
               "       kvcfg validate FILE...\n");
  return 2;
}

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

int run(const std::string& cmd, const std::vector<std::string>& args) {
  if (cmd == "dump" && args.size() == 1) return dump(args[0]);
  if (cmd == "get" && args.size() == 4) return get(args);
  if (cmd == "set" && args.size() == 5) return set(args);
  if (cmd == "validate") return validate(args);
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  try {
    return run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kvcfg: out of memory\n");
  }
  return 1;
}
