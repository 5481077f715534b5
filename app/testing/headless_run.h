// What the host's command-line tests share: a host folder made from the sample installation
// with the built libraries (never the staged folder, whose settings other runs change), and a
// headless run with its output caught and its result held to the result schema.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "app/headless.h"
#include "app/testing/result_schema.h"

namespace kv::app::testing {

// The sample installation copied to `to`, its plug-in folder holding the built libraries.
inline void copySampleHost(const std::string& to) {
  namespace stdfs = std::filesystem;
  stdfs::copy(KV_SAMPLE_SOURCE, to, stdfs::copy_options::recursive);
  for (const char* lib : {"libxCfgReader.so", "libkv52r280Cal.so", "libkvChem_Tarn.so"})
    stdfs::copy_file(std::string(KV_STAGE_DIR) + "/Plugins/" + lib, to + "/Plugins/" + lib);
}

struct HeadlessRun {
  int status = 0;
  std::string out, err;
};

// runHeadless with standard output and error caught, and put back whatever happens.
inline HeadlessRun runCaught(const Options& options) {
  std::ostringstream out, err;
  auto* oldOut = std::cout.rdbuf(out.rdbuf());
  auto* oldErr = std::cerr.rdbuf(err.rdbuf());
  struct Restore {
    std::streambuf *out, *err;
    ~Restore() {
      std::cout.rdbuf(out);
      std::cerr.rdbuf(err);
    }
  } restore{oldOut, oldErr};
  const int status = runHeadless(options);
  // Every result a test makes holds to the schema the station's tools read it by.
  if (!options.resultFile.empty() && std::filesystem::exists(options.resultFile))
    if (const std::string fault = resultSchemaFault(options.resultFile); !fault.empty())
      ADD_FAILURE() << fault;
  return {status, out.str(), err.str()};
}

}  // namespace kv::app::testing
