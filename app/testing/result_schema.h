// Whether a result file follows docs/result.schema.json, checked by python3's jsonschema: the
// reason when it does not, and also when it cannot be checked (no python3, no module), so
// that a test that cannot check a result fails instead of passing unchecked.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kv::app::testing {

// "" when the file holds to the schema.
inline std::string resultSchemaFault(const std::string& resultFile) {
  const auto quoted = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  const std::string command = "python3 " + quoted(KV_RESULT_VALIDATOR) + " " +
                              quoted(KV_RESULT_SCHEMA) + " " + quoted(resultFile) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot start python3 to validate " + resultFile;
  std::string said;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) said.append(buffer, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return "cannot validate results: python3 is not installed (" + said + ")";
  return said.empty() ? "the result validator ended with status " + std::to_string(status) : said;
}

}  // namespace kv::app::testing
