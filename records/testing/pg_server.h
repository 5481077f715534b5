// A PostgreSQL server of the test's own: a fresh cluster in a scratch folder, listening on a
// free port on 127.0.0.1 and in a socket folder of its own, with an empty database `records`.
// Run as an unprivileged user: the caller's, or `kvtest` (created when missing) under root,
// which PostgreSQL refuses. The server is stopped and the folder removed with the object,
// also when a test fails.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/fs/temp_dir.h"

namespace kv::records::testing {

class PgServer {
 public:
  PgServer() = default;
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // The first start makes the cluster and the database; a later one starts the same server
  // again on the same port. Empty once it takes connections; else why not, with its log.
  std::string start();
  // A fast shutdown: sessions are ended, what was committed stays. Empty, or why not.
  std::string stop();
  bool running() const { return running_; }

  // postgresql://<user>@127.0.0.1:<port>/records, no password (the server trusts local users).
  std::string uri() const;
  int port() const { return port_; }

 private:
  std::string prepare();
  std::string startOnce();
  std::string run(const std::vector<std::string>& argv, const std::string& logName);

  fs::TempDir dir_;
  std::string bin_;   // the folder with initdb and pg_ctl
  std::string user_;  // the one the server runs as
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool asOther_ = false;  // root hands the server to user_
  bool made_ = false;
  bool running_ = false;
  int port_ = 0;
};

}  // namespace kv::records::testing
