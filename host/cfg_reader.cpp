/*
 * Calls the functions of a reader library that is opened at run time. The first call that needs a
 * function opens the library through available and openLibrary; symbol then looks the function up
 * once and keeps its address, and invoke casts that to a C signature and calls it. When the
 * library or the function is absent, the wrappers with a return code give kUnavailable, and text
 * results come out empty. Problems go through fail, which keeps the message and hands it to the
 * callback.
 */
#include "host/cfg_reader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "host/elf_check.h"
#include "host/library_trust.h"

namespace kv::host {
namespace {

// The library's C signatures.
extern "C" {
using NoArgFn = int32_t();
using IntFn = int32_t(int32_t);
using PathFn = int32_t(const char*);
using SubClassFn = int32_t(int32_t, int32_t);
using TextFn = int32_t(char*);
using ClassTextFn = int32_t(int32_t, char*);
using NextSubClassFn = int32_t(int32_t, int32_t, int32_t*, char*);
using ItemFn = int32_t(int32_t, int32_t, int32_t);
using ItemTextFn = int32_t(int32_t, int32_t, int32_t, char*);
using SetValueFn = int32_t(int32_t, int32_t, int32_t, const char*);
}

// In the order of CfgReader::Function.
constexpr const char* kNames[] = {
    "ShowErrorMsgs",    "LoadCfgFile", "UnloadCfgFile",  "GetNumClasses",
    "GetNumSubClasses", "GetNumData",  "GetClass",       "GetNextSubClass",
    "GetName",          "GetOffset",   "GetDataType",    "GetValue",
    "GetDefValue",      "SetValue",    "WriteXcfgFileE", "GetLoadError"};

// The library writes at most 127 characters and a NUL into the caller's 128 bytes; the NUL is
// not trusted to be there.
constexpr std::size_t kTextBufferSize = 128;
using TextBuffer = std::array<char, kTextBufferSize>;

std::string textOf(const TextBuffer& buffer) {
  // Stops at 127 characters even when no NUL is found, so the read stays inside the buffer.
  return std::string(buffer.data(), ::strnlen(buffer.data(), kTextBufferSize - 1));
}

// Fn must match the exported function: dlsym gives an untyped address, and nothing checks the
// cast.
template <typename Fn, typename... Args>
int32_t invoke(void* address, Args... args) {
  if (address == nullptr) return CfgReader::kUnavailable;
  return reinterpret_cast<Fn*>(address)(args...);
}

}  // namespace

CfgReader::CfgReader(std::string libraryPath, std::function<void(const std::string&)> reportFailure)
    : path_(std::move(libraryPath)), reportFailure_(std::move(reportFailure)) {
  // kNames is indexed by Function, so a list of another length stops the build; the order is not
  // checked.
  static_assert(std::size(kNames) == kFunctionCount);
}

CfgReader::~CfgReader() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

bool CfgReader::available() {
  if (!openTried_) {
    // Set before the attempt, so a failed open is reported once and not tried again.
    openTried_ = true;
    handle_ = openLibrary();
  }
  return handle_ != nullptr;
}

const std::string& CfgReader::lastError() const { return lastError_; }

void* CfgReader::openLibrary() {
  // dlopen("") would hand back the program itself and bind whatever it happens to export.
  if (path_.empty()) {
    fail("no reader library path given");
    return nullptr;
  }
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) {  // else the loader says what is missing
    // Both checks come before dlopen, because opening a library already runs its initialisers.
    if (std::string why = untrustedLibrary(path_); !why.empty()) {
      fail(why);
      return nullptr;
    }
    if (std::string why = elfLoadProblem(path_); !why.empty()) {
      fail("not a loadable library: " + path_ + " (" + why + ")");
      return nullptr;
    }
  }
  // RTLD_NOW makes an unresolved function fail here and not in the middle of a later call;
  // RTLD_LOCAL keeps the library's names out of symbol lookups for libraries loaded later.
  void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror can return null, which must not reach the string.
    const char* why = ::dlerror();
    fail("cannot open reader library " + path_ + ": " + (why ? why : "unknown error"));
  }
  return handle;
}

void* CfgReader::optionalSymbol(Function function) {
  if (!available()) return nullptr;
  Symbol& s = symbols_[function];
  // A failed lookup is remembered too, as a null address with tried set.
  if (!s.tried) {
    s.tried = true;
    s.address = ::dlsym(handle_, kNames[function]);
    if (s.address == nullptr) ::dlerror();  // leave no stale error behind for other dl users
  }
  return s.address;
}

void* CfgReader::symbol(Function function) {
  // Read before optionalSymbol sets the flag. A missing function is thus reported on its first use
  // only, and not at all when the library did not open, since openLibrary has reported that.
  const bool firstTry = !symbols_[function].tried;
  void* address = optionalSymbol(function);
  if (address == nullptr && firstTry && handle_ != nullptr)
    fail(std::string("function ") + kNames[function] + " missing in " + path_);
  return address;
}

void CfgReader::fail(std::string message) {
  // Stored before the callback runs, so a callback that asks lastError gets this message.
  lastError_ = std::move(message);
  if (reportFailure_) reportFailure_(lastError_);
}

int32_t CfgReader::ShowErrorMsgs(int32_t show) {
  return invoke<IntFn>(symbol(kShowErrorMsgs), show);
}

int32_t CfgReader::LoadCfgFile(const std::string& path) {
  return invoke<PathFn>(symbol(kLoadCfgFile), path.c_str());
}

int32_t CfgReader::UnloadCfgFile() { return invoke<NoArgFn>(symbol(kUnloadCfgFile)); }

int32_t CfgReader::GetNumClasses() { return invoke<NoArgFn>(symbol(kGetNumClasses)); }

int32_t CfgReader::GetNumSubClasses(int32_t cls) {
  return invoke<IntFn>(symbol(kGetNumSubClasses), cls);
}

int32_t CfgReader::GetNumData(int32_t cls, int32_t sub) {
  return invoke<SubClassFn>(symbol(kGetNumData), cls, sub);
}

int32_t CfgReader::GetClass(int32_t cls, std::string& name) {
  // Zeroed, so the name comes out empty when the library is not called.
  TextBuffer buffer{};
  int32_t rc = invoke<ClassTextFn>(symbol(kGetClass), cls, buffer.data());
  name = textOf(buffer);
  return rc;
}

int32_t CfgReader::GetNextSubClass(int32_t cls, int32_t sub, int32_t& id, std::string& name) {
  TextBuffer buffer{};
  // A local that starts at 0: id becomes 0 and does not keep its old value when the call does not
  // happen.
  int32_t found = 0;
  int32_t rc = invoke<NextSubClassFn>(symbol(kGetNextSubClass), cls, sub, &found, buffer.data());
  id = found;
  name = textOf(buffer);
  return rc;
}

// Shared by the four item text getters, which differ only in the function they name.
int32_t CfgReader::itemText(Function function, int32_t cls, int32_t sub, int32_t item,
                            std::string& out) {
  TextBuffer buffer{};
  int32_t rc = invoke<ItemTextFn>(symbol(function), cls, sub, item, buffer.data());
  out = textOf(buffer);
  return rc;
}

int32_t CfgReader::GetName(int32_t cls, int32_t sub, int32_t item, std::string& name) {
  return itemText(kGetName, cls, sub, item, name);
}

int32_t CfgReader::GetOffset(int32_t cls, int32_t sub, int32_t item) {
  return invoke<ItemFn>(symbol(kGetOffset), cls, sub, item);
}

int32_t CfgReader::GetDataType(int32_t cls, int32_t sub, int32_t item, std::string& type) {
  return itemText(kGetDataType, cls, sub, item, type);
}

int32_t CfgReader::GetValue(int32_t cls, int32_t sub, int32_t item, std::string& value) {
  return itemText(kGetValue, cls, sub, item, value);
}

int32_t CfgReader::GetDefValue(int32_t cls, int32_t sub, int32_t item, std::string& value) {
  return itemText(kGetDefValue, cls, sub, item, value);
}

int32_t CfgReader::SetValue(int32_t cls, int32_t sub, int32_t item, const std::string& value) {
  return invoke<SetValueFn>(symbol(kSetValue), cls, sub, item, value.c_str());
}

int32_t CfgReader::WriteXcfgFileE(const std::string& path) {
  return invoke<PathFn>(symbol(kWriteXcfgFileE), path.c_str());
}

std::string CfgReader::GetLoadError() {
  TextBuffer buffer{};
  // Looked up with optionalSymbol, so a library without this function causes no failure report and
  // the caller gets an empty text.
  invoke<TextFn>(optionalSymbol(kGetLoadError), buffer.data());
  return textOf(buffer);
}

}  // namespace kv::host
