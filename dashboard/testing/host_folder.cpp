/*
 * Builds a private host folder, runs host processes on it and reads back what they recorded. A
 * folder starts as a copy of the staged one without its records; each run then feeds a script to
 * one host process and waits for it to end. Since runs share the folder, their records accumulate
 * in one database, which is opened afresh for each query.
 */
#include "dashboard/testing/host_folder.h"

#include <filesystem>
#include <fstream>

#include "dashboard/testing/child_process.h"
#include "records/sqlite_store.h"

namespace kv::browser {

namespace stdfs = std::filesystem;

std::unique_ptr<HostFolder> HostFolder::copy(const std::string& staged, std::string& error) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<HostFolder> f(new HostFolder);
  f->path_ = f->dir_.file("host");
  std::error_code ec;
  stdfs::create_directory(f->path_, ec);
  // The records other tests' runs left in the staged folder are not this line's.
  for (stdfs::directory_iterator it(staged, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != "Records")
      stdfs::copy(it->path(), stdfs::path(f->path_) / it->path().filename(),
                  stdfs::copy_options::recursive, ec);
  if (ec) {
    error = "cannot copy the staged host folder " + staged + ": " + ec.message();
    return nullptr;
  }
  return f;
}

std::string HostFolder::run(const std::string& host, const HostRun& r) {
  const std::string name = dir_.file("run-" + std::to_string(++runs_));
  {
    // The inner scope closes the stream, so the whole script is on disk before the child reads it.
    std::ofstream script(name + ".kvs");
    for (const auto& line : r.lines) script << line << "\n";
  }
  ChildOptions o;
  o.argv = {host, "--host-folder", path_, "--headless", "--script", "-"};
  o.stdinFile = name + ".kvs";
  // Both streams share one file, which the failure message below quotes.
  o.stdoutFile = o.stderrFile = name + ".out";
  std::string error;
  auto child = ChildProcess::start(o, error);
  if (!child) return error;
  // On the virtual clock a run takes a fraction of a second; one that hangs is a fault.
  const auto status = child->waitExit(std::chrono::seconds(30));
  std::string why;
  if (!status)
    why = "the host did not end within 30 s";
  else if (*status != r.exitStatus)
    why =
        "the host ended with " + std::to_string(*status) + ", not " + std::to_string(r.exitStatus);
  if (!why.empty()) why += "; it printed:\n" + readFile(name + ".out");
  return why;
}

std::optional<std::vector<records::Record>> HostFolder::records(const records::Filter& f,
                                                                std::string& error) const {
  auto store = records::SqliteStore::open(path_ + "/Records/records.sqlite", error);
  if (!store) return std::nullopt;
  return store->query(f, error);
}

std::string scriptWord(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // For example, a"b becomes "a\"b" with its outer quotes.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace kv::browser
