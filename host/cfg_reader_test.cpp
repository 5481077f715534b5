#include "host/cfg_reader.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/temp_dir.h"

namespace kv::host {
namespace {

using ::testing::HasSubstr;

// Has the functions that calls() uses but no GetLoadError, so it also serves the test of the
// absent optional function.
const std::string kFake = KV_FAKE_READER;
// Lacks GetDefValue, while the other functions in calls() must still bind.
const std::string kFakeNoDefValue = KV_FAKE_READER_NO_DEFVALUE;

// Indices are picked so that swapping any two arguments lands out of range: the wanted item
// is class 2, subclass 1, item 3.
const char* const kSample =
    "class|Alpha\n"
    "sub|11|A0\n"
    "item|a|INT|0|1|1\n"
    "class|Beta\n"
    "sub|21|B0\n"
    "item|b|INT|0|2|2\n"
    "sub|22|B1\n"
    "item|c|INT|4|3|3\n"
    "class|Gamma\n"
    "sub|31|G0\n"
    "item|d|INT|0|4|4\n"
    "sub|32|G1\n"
    "item|g0|BYTE|0|7|0\n"
    "item|g1|WORD|1|8|0\n"
    "item|g2|LONG|3|9|0\n"
    "item|g3|REAL|12|2.5|1.25\n"
    "sub|33|G2\n"
    "item|e|INT|0|5|5\n";

// Its class 0 is "Other" where the sample's is "Alpha", so reading class 0 tells which of the two
// models is loaded.
const char* const kOther = "class|Other\n";

// What one call gave back, in one shape for the whole table: return code, text output and id.
// Calls without a text or id output keep the defaults, "" and 0, and so compare equal to a short
// expectation.
struct Outcome {
  // Not explicit, so that table rows can write {3} or {0, "Gamma"} for an Outcome.
  Outcome(int32_t rc, std::string text = "", int32_t id = 0)
      : rc(rc), text(std::move(text)), id(id) {}
  bool operator==(const Outcome&) const = default;

  int32_t rc;
  std::string text;
  int32_t id;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Outcome;
// failed comparisons then show the fields instead of raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{rc " << o.rc << ", text \"" << o.text << "\", id " << o.id << "}";
}

// The empty text and zero id matter: a call that returns the code but leaves "stale" or -5 in its
// outputs does not compare equal.
const Outcome kUnavailable{CfgReader::kUnavailable, "", 0};

// One row of the replayed table. The call may use several reader functions, but its return code
// comes from the one named in `function`.
struct CallCase {
  // Compared with "GetDefValue" to choose the expectation when that function is missing, so it
  // must match the library's function name exactly.
  std::string function;
  std::string what;
  std::function<Outcome(CfgReader&)> call;
  Outcome expected;  // with the sample loaded
};

// The returned function keeps a reference, so the vector must outlive the reader that reports into
// it.
std::function<void(const std::string&)> collectInto(std::vector<std::string>& reports) {
  return [&reports](const std::string& message) { reports.push_back(message); };
}

// Asks the loader without loading anything: RTLD_NOLOAD yields a handle just when the library is
// already resident. That handle adds a reference, which must be given back or the library would
// stay loaded after its reader is gone.
bool isLoaded(const std::string& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

class CfgReaderTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_.file(name);
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // the file closed before the path is used.
    std::ofstream(path) << content;
    return path;
  }

  // Every function once; outputs start stale so that a call that leaves them alone shows.
  std::vector<CallCase> calls() {
    // Adapts a getter with a text output to the table's call type; the getter's return code
    // replaces the initial 0.
    auto text = [](auto get) {
      return [get](CfgReader& r) {
        Outcome o{0, "stale", 0};
        o.rc = get(r, o.text);
        return o;
      };
    };
    // Adapts a call that has nothing but a return code; text and id stay at their defaults.
    auto value = [](auto get) { return [get](CfgReader& r) { return Outcome{get(r)}; }; };
    return {
        {"ShowErrorMsgs",
         "ShowErrorMsgs(3) then (0) gives back 3",
         [](CfgReader& r) {
           // The first result is dropped. The second call returns the previous setting, so getting
           // 3 back shows that the first argument arrived.
           r.ShowErrorMsgs(3);
           return Outcome{r.ShowErrorMsgs(0)};
         },
         {3}},
        {"LoadCfgFile",
         "LoadCfgFile(other) then GetClass(0)",
         [this](CfgReader& r) {
           // The code is that of the load; the name read afterwards shows that the model was
           // replaced. With no library both calls fail and the text stays empty, which matches
           // kUnavailable.
           Outcome o{r.LoadCfgFile(other_)};
           r.GetClass(0, o.text);
           return o;
         },
         {0, "Other"}},
        {"LoadCfgFile",
         "LoadCfgFile(missing file) passes the library's code",
         value([this](CfgReader& r) { return r.LoadCfgFile(dir_.file("absent.cfg")); }),
         {1}},
        {"UnloadCfgFile",
         "UnloadCfgFile()",
         value([](CfgReader& r) { return r.UnloadCfgFile(); }),
         {0}},
        {"GetNumClasses",
         "GetNumClasses()",
         value([](CfgReader& r) { return r.GetNumClasses(); }),
         {3}},
        {"GetNumSubClasses",
         "GetNumSubClasses(2)",
         value([](CfgReader& r) { return r.GetNumSubClasses(2); }),
         {3}},
        {"GetNumData",
         "GetNumData(2, 1)",
         value([](CfgReader& r) { return r.GetNumData(2, 1); }),
         {4}},
        {"GetClass",
         "GetClass(2)",
         text([](CfgReader& r, std::string& s) { return r.GetClass(2, s); }),
         {0, "Gamma"}},
        {"GetClass",
         "GetClass(5) passes the library's failure",
         text([](CfgReader& r, std::string& s) { return r.GetClass(5, s); }),
         {-1, ""}},
        {"GetNextSubClass",
         "GetNextSubClass(2, 1)",
         [](CfgReader& r) {
           // Index 1 in class 2 is the subclass with id 32 and name "G1". Swapped arguments would
           // ask for subclass 2 of Beta, which has just indices 0 and 1.
           Outcome o{0, "stale", -5};
           o.rc = r.GetNextSubClass(2, 1, o.id, o.text);
           return o;
         },
         {0, "G1", 32}},
        {"GetName",
         "GetName(2, 1, 3)",
         text([](CfgReader& r, std::string& s) { return r.GetName(2, 1, 3, s); }),
         {0, "g3"}},
        {"GetOffset",
         "GetOffset(2, 1, 3)",
         value([](CfgReader& r) { return r.GetOffset(2, 1, 3); }),
         {12}},
        {"GetDataType",
         "GetDataType(2, 1, 3)",
         text([](CfgReader& r, std::string& s) { return r.GetDataType(2, 1, 3, s); }),
         {0, "REAL"}},
        {"GetValue",
         "GetValue(2, 1, 3)",
         text([](CfgReader& r, std::string& s) { return r.GetValue(2, 1, 3, s); }),
         {0, "2.5"}},
        {"GetDefValue",
         "GetDefValue(2, 1, 3)",
         text([](CfgReader& r, std::string& s) { return r.GetDefValue(2, 1, 3, s); }),
         {0, "1.25"}},
        {"SetValue",
         "SetValue(2, 1, 3, 9.75) then GetValue",
         [](CfgReader& r) {
           // Changes the loaded value from 2.5 to 9.75 and reads it back through the same reader.
           // The change lives in the library until the next load.
           Outcome o{r.SetValue(2, 1, 3, "9.75")};
           r.GetValue(2, 1, 3, o.text);
           return o;
         },
         {0, "9.75"}},
        {"WriteXcfgFileE",
         "WriteXcfgFileE(path) then LoadCfgFile(path) and GetClass(2)",
         [this](CfgReader& r) {
           // The return code is that of the write, while the text comes from the model after
           // loading the written file.
           std::string path = dir_.file("written.cfg");
           Outcome o{r.WriteXcfgFileE(path)};
           r.LoadCfgFile(path);
           r.GetClass(2, o.text);
           return o;
         },
         {0, "Gamma"}},
        {"WriteXcfgFileE",
         "WriteXcfgFileE(unwritable path) passes the library's code",
         value([this](CfgReader& r) { return r.WriteXcfgFileE(dir_.file("none/x.cfg")); }),
         {1}},
    };
  }

  // The fake's first `fraction` of bytes, with `mode`.
  std::string copyOfFake(const std::string& name, mode_t mode, double fraction) {
    // Binary mode and stream-buffer iterators keep the library's bytes as they are, including
    // whitespace.
    std::ifstream in(kFake, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fraction of 0.5 keeps the first half, rounded down; 1.0 keeps the whole library.
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
    // An output stream does not create folders, so a name such as "open/libfake.so" needs its
    // parent made first.
    std::filesystem::create_directories(std::filesystem::path(dir_.file(name)).parent_path());
    std::string path = write(name, bytes);
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Must stay declared before sample_ and other_: members are initialized in declaration order,
  // and their initializers call write(), which uses this folder.
  fs::TempDir dir_;
  std::string sample_ = write("sample.cfg", kSample);
  std::string other_ = write("other.cfg", kOther);
  std::vector<std::string> reports_;
};

TEST_F(CfgReaderTest, CallsReachTheLibraryAndResultsComeBack) {
  CfgReader reader(kFake, collectInto(reports_));
  for (const CallCase& c : calls()) {
    SCOPED_TRACE(c.what);
    // Earlier rows unload the model, load another or change a value, so without this load a row's
    // result would depend on its position in the table.
    ASSERT_EQ(reader.LoadCfgFile(sample_), 0);
    EXPECT_EQ(c.call(reader), c.expected);
  }
  EXPECT_TRUE(reader.available());
  // The table includes calls that the library itself refuses, with codes 1 and -1. Those are
  // results, not binding failures, and must not be reported.
  EXPECT_THAT(reports_, ::testing::IsEmpty());
  EXPECT_EQ(reader.lastError(), "");
}

TEST_F(CfgReaderTest, AMissingFunctionFailsAloneAndIsReportedOnce) {
  CfgReader reader(kFakeNoDefValue, collectInto(reports_));
  // The second round calls the missing function again, which must give the same outcome without a
  // second report.
  for (int round = 0; round < 2; ++round) {
    for (const CallCase& c : calls()) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(reader.LoadCfgFile(sample_), 0);
      EXPECT_EQ(c.call(reader), c.function == "GetDefValue" ? kUnavailable : c.expected);
    }
  }
  const std::string message = "function GetDefValue missing in " + kFakeNoDefValue;
  EXPECT_THAT(reports_, ::testing::ElementsAre(message));
  EXPECT_EQ(reader.lastError(), message);
  // The library counts as available although one of its functions is missing.
  EXPECT_TRUE(reader.available());
}

TEST_F(CfgReaderTest, ALibraryWithoutGetLoadErrorGivesNoReasonAndNoFailure) {
  CfgReader reader(kFake, collectInto(reports_));
  // A load that fails comes first, so that there is a failure to ask the reason for.
  EXPECT_NE(reader.LoadCfgFile(dir_.file("absent.cfg")), 0);
  EXPECT_EQ(reader.GetLoadError(), "");
  // Asked twice because the remembered absence must be as quiet as the first lookup.
  EXPECT_EQ(reader.GetLoadError(), "");
  EXPECT_THAT(reports_, ::testing::IsEmpty());
  EXPECT_EQ(reader.lastError(), "");
  EXPECT_EQ(reader.LoadCfgFile(sample_), 0) << "the other functions stay bound";
}

TEST_F(CfgReaderTest, ALibraryThatCannotBeOpenedMakesEveryCallUnavailable) {
  struct LibraryCase {
    const char* what;
    std::string path;
    std::string mentions;
  };
  const std::string cut = copyOfFake("cut.so", 0755, 0.5);
  const std::string exposed = copyOfFake("open/libfake.so", 0755, 1.0);
  ASSERT_EQ(::chmod(dir_.file("open").c_str(), 0775), 0);
  // As the chemistry plug-in finds it: beside the plug-ins, in the host folder.
  const std::string writable = copyOfFake("bench/Plugins/libxCfgReader.so", 0775, 1.0);
  const std::string line = dir_.file("line"),
                    inOpenHost = copyOfFake("line/Plugins/libxCfgReader.so", 0755, 1.0);
  for (const char* folder : {"bench", "bench/Plugins", "line/Plugins"})
    ASSERT_EQ(::chmod(dir_.file(folder).c_str(), 0755), 0);
  ASSERT_EQ(::chmod(line.c_str(), 0757), 0);
  const LibraryCase cases[] = {
      {"no such file", dir_.file("absent.so"), "No such file"},
      {"not a shared object", sample_, "not a loadable library: " + sample_},
      // The loader would die of SIGBUS on the missing part.
      {"cut short", cut, "not a loadable library: " + cut},
      {"in a folder others can write", exposed,
       dir_.file("open") + ", the folder of " + exposed +
           ", is writable by others (mode 0775): not loaded"},
      {"writable by others", writable, writable + " is writable by others (mode 0775): not loaded"},
      {"in a host folder others can write", inOpenHost,
       line + ", the host folder of " + inOpenHost +
           ", is writable by others (mode 0757): not loaded"},
      // Must not fall back to binding whatever the program itself exports.
      {"empty path", "", "no reader library path"},
  };
  for (const LibraryCase& lib : cases) {
    SCOPED_TRACE(lib.what);
    std::vector<std::string> reports;
    CfgReader reader(lib.path, collectInto(reports));
    for (int round = 0; round < 2; ++round) {
      for (const CallCase& c : calls()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(reader), kUnavailable);
      }
    }
    EXPECT_FALSE(reader.available());
    ASSERT_THAT(reports, ::testing::SizeIs(1));
    EXPECT_EQ(reports[0], reader.lastError());
    EXPECT_THAT(reader.lastError(), HasSubstr(lib.path));
    EXPECT_THAT(reader.lastError(), HasSubstr(lib.mentions));
  }
}

TEST_F(CfgReaderTest, FailuresWithoutAReportFunctionStillShowInLastError) {
  // With no report function given, the reader holds an empty std::function. Calling that would
  // throw, so a failure here must be recorded without calling it.
  CfgReader absent(dir_.file("absent.so"));
  EXPECT_EQ(absent.GetNumClasses(), CfgReader::kUnavailable);
  EXPECT_THAT(absent.lastError(), HasSubstr("absent.so"));

  CfgReader partial(kFakeNoDefValue);
  std::string value = "stale";
  // No model is loaded and none is needed: the function cannot be bound, so the indices never
  // reach the library.
  EXPECT_EQ(partial.GetDefValue(0, 0, 0, value), CfgReader::kUnavailable);
  EXPECT_EQ(value, "");
  EXPECT_THAT(partial.lastError(), HasSubstr("GetDefValue"));
}

TEST_F(CfgReaderTest, OpensOnFirstUseAndClosesWithTheObject) {
  // Holds only if no other reader in this process still has the library open, so readers in other
  // tests must be destroyed when their test ends.
  ASSERT_FALSE(isLoaded(kFake));
  {
    CfgReader reader(kFake);
    EXPECT_FALSE(isLoaded(kFake));
    // Any bound function would do as the first use; this one needs no model.
    EXPECT_EQ(reader.UnloadCfgFile(), 0);
    EXPECT_TRUE(isLoaded(kFake));
  }
  EXPECT_FALSE(isLoaded(kFake));
}

TEST_F(CfgReaderTest, AFailedOpenIsRememberedNotRetried) {
  const std::string path = dir_.file("late.so");
  std::vector<std::string> reports;
  CfgReader reader(path, collectInto(reports));
  EXPECT_EQ(reader.GetNumClasses(), CfgReader::kUnavailable);

  // The file now exists and can be loaded, yet the reader must keep to its first answer and stay
  // at one report.
  std::filesystem::copy_file(kFake, path);
  EXPECT_EQ(reader.GetNumClasses(), CfgReader::kUnavailable);
  EXPECT_FALSE(reader.available());
  EXPECT_THAT(reports, ::testing::SizeIs(1));

  // The memory of a failed open belongs to the object, so a new reader on the same path succeeds.
  CfgReader fresh(path);
  EXPECT_TRUE(fresh.available());
}

// Every text result, as the library hands it over.
struct TextCase {
  const char* what;
  std::function<int32_t(CfgReader&, std::string&)> get;
  // First character of the expected text; a getter that returned a neighbouring field would show a
  // different one.
  char tag;
};

// 127 characters starting with `tag`, so that each field is told apart and a cut shows.
std::string longText(char tag) {
  // After the tag, the character at index i is the digit i % 10. For 'C' the text runs
  // "C123456789012..." and ends in '6' at index 126.
  std::string s(1, tag);
  while (s.size() < 127) s += char('0' + s.size() % 10);
  return s;
}

TEST_F(CfgReaderTest, TextsOf127CharactersPassWholeAndNeverMore) {
  // One class, one subclass with id 7 and one item, so index 0 works throughout. The item's fields
  // are name, type, offset, value and default value.
  const std::string model = "class|" + longText('C') + "\nsub|7|" + longText('S') + "\nitem|" +
                            longText('N') + "|" + longText('T') + "|0|" + longText('V') + "|" +
                            longText('D') + "\n";
  const TextCase texts[] = {
      {"GetClass", [](CfgReader& r, std::string& s) { return r.GetClass(0, s); }, 'C'},
      {"GetNextSubClass",
       [](CfgReader& r, std::string& s) {
         int32_t id = 0;
         int32_t rc = r.GetNextSubClass(0, 0, id, s);
         // Folds the id check into the return code: a wrong id gives -77, which fails the
         // comparison with 0.
         return id == 7 ? rc : -77;
       },
       'S'},
      {"GetName", [](CfgReader& r, std::string& s) { return r.GetName(0, 0, 0, s); }, 'N'},
      {"GetDataType", [](CfgReader& r, std::string& s) { return r.GetDataType(0, 0, 0, s); }, 'T'},
      {"GetValue", [](CfgReader& r, std::string& s) { return r.GetValue(0, 0, 0, s); }, 'V'},
      {"GetDefValue", [](CfgReader& r, std::string& s) { return r.GetDefValue(0, 0, 0, s); }, 'D'},
  };
  // In overrun mode the fake writes all 128 bytes and no NUL.
  const std::string files[] = {write("long.cfg", model), write("overrun.cfg", "overrun\n" + model)};
  CfgReader reader(kFake);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ASSERT_EQ(reader.LoadCfgFile(file), 0);
    for (const TextCase& t : texts) {
      SCOPED_TRACE(t.what);
      std::string text;
      EXPECT_EQ(t.get(reader, text), 0);
      // For the overrun file this also shows that reading stops at 127 characters although no
      // terminator was written.
      EXPECT_EQ(text, longText(t.tag));
    }
  }
}

}  // namespace
}  // namespace kv::host
