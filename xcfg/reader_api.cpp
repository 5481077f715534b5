// The reader library's C interface. It holds one loaded file at a time; every function can be
// bound by name. Indices out of range give an empty text or a negative number; text results
// fill at most 127 characters and a NUL of the caller's 128-byte buffer. No exception leaves a
// function: a failure inside one is its failure status and, for a load or a write, the reason.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "xcfg/model.h"

#define KV_XCFG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using kv::xcfg::Item;
using kv::xcfg::Model;
using kv::xcfg::SubClass;

constexpr int32_t kOutOfRange = -1;
constexpr int32_t kNotStorable = -2;
constexpr int32_t kNothingLoaded = -3;
constexpr int32_t kLoadFailed = 1;
constexpr int32_t kWriteFailed = 2;

// The library's one loaded file: the contract of this interface is a single current file.
struct Loaded {
  std::optional<Model> model;
  bool showErrors = false;
  std::string lastError;
};

Loaded& loaded() {
  static Loaded state;
  return state;
}

int32_t putText(const std::string& text, char* buffer) {
  if (!buffer) return kOutOfRange;
  size_t n = std::min<size_t>(text.size(), 127);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

int32_t emptyText(char* buffer) {
  if (buffer) buffer[0] = '\0';
  return kOutOfRange;
}

kv::xcfg::Class* classAt(int32_t cls) {
  auto& m = loaded().model;
  if (!m || cls < 0 || static_cast<size_t>(cls) >= m->classes.size()) return nullptr;
  return &m->classes[static_cast<size_t>(cls)];
}

SubClass* subclassAt(int32_t cls, int32_t sub) {
  auto* c = classAt(cls);
  if (!c || sub < 0 || static_cast<size_t>(sub) >= c->subclasses.size()) return nullptr;
  return &c->subclasses[static_cast<size_t>(sub)];
}

Item* itemAt(int32_t cls, int32_t sub, int32_t item) {
  auto* s = subclassAt(cls, sub);
  if (!s || item < 0 || static_cast<size_t>(item) >= s->items.size()) return nullptr;
  return &s->items[static_cast<size_t>(item)];
}

void noteError(const char* reason) noexcept {
  Loaded& l = loaded();
  try {
    l.lastError = reason;
  } catch (...) {
    l.lastError.clear();
  }
  if (l.showErrors) std::fprintf(stderr, "xCfgReader: %s\n", reason);
}

// The caller may be written in another language or built by another compiler: an exception
// has nowhere to go, so it becomes the function's failure status.
template <class Body>
int32_t guarded(int32_t failure, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    noteError("out of memory");
  } catch (...) {
    noteError("internal error");
  }
  return failure;
}

template <class Field>
int32_t itemText(int32_t cls, int32_t sub, int32_t item, char* buffer, Field field) {
  Item* i = itemAt(cls, sub, item);
  return i ? putText(field(*i), buffer) : emptyText(buffer);
}

}  // namespace

KV_XCFG_EXPORT int32_t ShowErrorMsgs(int32_t show) noexcept {
  loaded().showErrors = show != 0;
  return 0;
}

KV_XCFG_EXPORT int32_t LoadCfgFile(const char* path) noexcept {
  Loaded& l = loaded();
  l.model.reset();  // a failed load leaves nothing loaded, never the previous file
  return guarded(kLoadFailed, [&] {
    auto result = kv::xcfg::loadFile(path ? path : "");
    if (!result.ok) {
      l.lastError = result.error;
      if (l.showErrors) std::fprintf(stderr, "xCfgReader: %s\n", result.error.c_str());
      return kLoadFailed;
    }
    l.lastError.clear();
    l.model = std::move(result.model);
    return 0;
  });
}

KV_XCFG_EXPORT int32_t UnloadCfgFile() noexcept {
  loaded().model.reset();
  return 0;
}

// Why the last load or write failed (an addition to the interface, for tools).
KV_XCFG_EXPORT int32_t GetLoadError(char* buffer) noexcept {
  return putText(loaded().lastError, buffer);
}

KV_XCFG_EXPORT int32_t GetNumClasses() noexcept {
  auto& m = loaded().model;
  return m ? static_cast<int32_t>(m->classes.size()) : 0;
}

KV_XCFG_EXPORT int32_t GetNumSubClasses(int32_t cls) noexcept {
  auto* c = classAt(cls);
  return c ? static_cast<int32_t>(c->subclasses.size()) : kOutOfRange;
}

KV_XCFG_EXPORT int32_t GetNumData(int32_t cls, int32_t sub) noexcept {
  auto* s = subclassAt(cls, sub);
  return s ? static_cast<int32_t>(s->items.size()) : kOutOfRange;
}

KV_XCFG_EXPORT int32_t GetClass(int32_t cls, char* buffer) noexcept {
  auto* c = classAt(cls);
  return c ? putText(c->name, buffer) : emptyText(buffer);
}

KV_XCFG_EXPORT int32_t GetNextSubClass(int32_t cls, int32_t sub, int32_t* id,
                                       char* buffer) noexcept {
  auto* s = subclassAt(cls, sub);
  if (id) *id = s ? s->id : kOutOfRange;
  return s ? putText(s->name, buffer) : emptyText(buffer);
}

KV_XCFG_EXPORT int32_t GetName(int32_t cls, int32_t sub, int32_t item, char* buffer) noexcept {
  return itemText(cls, sub, item, buffer,
                  [](const Item& i) -> const std::string& { return i.name; });
}

KV_XCFG_EXPORT int32_t GetOffset(int32_t cls, int32_t sub, int32_t item) noexcept {
  Item* i = itemAt(cls, sub, item);
  return i ? i->offset : kOutOfRange;
}

KV_XCFG_EXPORT int32_t GetDataType(int32_t cls, int32_t sub, int32_t item, char* buffer) noexcept {
  return itemText(cls, sub, item, buffer,
                  [](const Item& i) -> const std::string& { return i.type; });
}

KV_XCFG_EXPORT int32_t GetValue(int32_t cls, int32_t sub, int32_t item, char* buffer) noexcept {
  return itemText(cls, sub, item, buffer,
                  [](const Item& i) -> const std::string& { return i.value; });
}

KV_XCFG_EXPORT int32_t GetDefValue(int32_t cls, int32_t sub, int32_t item, char* buffer) noexcept {
  return itemText(cls, sub, item, buffer,
                  [](const Item& i) -> const std::string& { return i.defValue; });
}

KV_XCFG_EXPORT int32_t SetValue(int32_t cls, int32_t sub, int32_t item, const char* text) noexcept {
  Item* i = itemAt(cls, sub, item);
  if (!i || !text) return kOutOfRange;
  if (!kv::xcfg::storableValue(text)) return kNotStorable;
  return guarded(kNotStorable, [&] {
    i->value = text;
    return 0;
  });
}

KV_XCFG_EXPORT int32_t WriteXcfgFileE(const char* path) noexcept {
  Loaded& l = loaded();
  if (!l.model) return kNothingLoaded;
  if (!path || !*path) return kWriteFailed;
  return guarded(kWriteFailed, [&] {
    if (auto ec = kv::xcfg::saveFile(path, *l.model)) {
      l.lastError = std::string(path) + ": " + ec.message();
      if (l.showErrors) std::fprintf(stderr, "xCfgReader: %s\n", l.lastError.c_str());
      return kWriteFailed;
    }
    return 0;
  });
}
