// The parameter-file reader library, bound from its shared object by function name when a
// function is first called, so that a plug-in starts and says what is wrong even when the
// library or one of its functions is missing. One object holds one binding; use it from one
// thread at a time. Two objects for the same library share the library's own state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv::host {

class CfgReader {
 public:
  // What a call returns when the library or that function could not be bound; text outputs
  // are then empty and `id` is 0.
  static constexpr int32_t kUnavailable = -1000;

  // Opens nothing yet. `reportFailure` hears each distinct binding failure once.
  explicit CfgReader(std::string libraryPath,
                     std::function<void(const std::string&)> reportFailure = {});
  ~CfgReader();
  CfgReader(const CfgReader&) = delete;
  CfgReader& operator=(const CfgReader&) = delete;

  int32_t ShowErrorMsgs(int32_t show);
  int32_t LoadCfgFile(const std::string& path);
  int32_t UnloadCfgFile();
  int32_t GetNumClasses();
  int32_t GetNumSubClasses(int32_t cls);
  int32_t GetNumData(int32_t cls, int32_t sub);
  int32_t GetClass(int32_t cls, std::string& name);
  int32_t GetNextSubClass(int32_t cls, int32_t sub, int32_t& id, std::string& name);
  int32_t GetName(int32_t cls, int32_t sub, int32_t item, std::string& name);
  int32_t GetOffset(int32_t cls, int32_t sub, int32_t item);
  int32_t GetDataType(int32_t cls, int32_t sub, int32_t item, std::string& type);
  int32_t GetValue(int32_t cls, int32_t sub, int32_t item, std::string& value);
  int32_t GetDefValue(int32_t cls, int32_t sub, int32_t item, std::string& value);
  int32_t SetValue(int32_t cls, int32_t sub, int32_t item, const std::string& value);
  int32_t WriteXcfgFileE(const std::string& path);
  // Why the latest load or write failed, in the library's words. An optional function: a
  // library without it gives no reason, and its absence is no binding failure.
  std::string GetLoadError();

  // Opens the library if that was not tried yet; true when it is open.
  bool available();
  // The latest binding failure, empty while there was none.
  const std::string& lastError() const;

 private:
  enum Function : std::size_t {
    kShowErrorMsgs,
    kLoadCfgFile,
    kUnloadCfgFile,
    kGetNumClasses,
    kGetNumSubClasses,
    kGetNumData,
    kGetClass,
    kGetNextSubClass,
    kGetName,
    kGetOffset,
    kGetDataType,
    kGetValue,
    kGetDefValue,
    kSetValue,
    kWriteXcfgFileE,
    kGetLoadError,
    kFunctionCount
  };

  struct Symbol {
    void* address = nullptr;
    bool tried = false;
  };

  void* symbol(Function function);
  // Null without reporting it when the library lacks the function.
  void* optionalSymbol(Function function);
  void* openLibrary();
  void fail(std::string message);
  int32_t itemText(Function function, int32_t cls, int32_t sub, int32_t item, std::string& out);

  std::string path_;
  std::function<void(const std::string&)> reportFailure_;
  void* handle_ = nullptr;
  bool openTried_ = false;
  std::array<Symbol, kFunctionCount> symbols_{};
  std::string lastError_;
};

}  // namespace kv::host
