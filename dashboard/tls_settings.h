// HTTPS for the dashboard: kvValmo.ini's [Dashboard] Certificate and Key name PEM files (a
// relative path is read against the host folder), KeyPassphrase opens an encrypted key. They are
// checked before the server listens, so that a wrong file stops `serve` with one line that names
// it rather than failing each client's handshake. The key and its passphrase are never shown.
#pragma once

#include <QDateTime>
#include <QSslConfiguration>
#include <optional>
#include <string>

namespace kv::dashboard {

struct TlsFiles {
  std::string certificate;  // the server's certificate, then any chain certificates
  std::string key;          // its private key
  std::string passphrase;   // for an encrypted key; empty: none set
  bool operator==(const TlsFiles&) const = default;
};

// What `ini` says, paths read against `hostFolder`: nothing when neither Certificate nor Key is
// set (plain HTTP). False, with the reason, when only one of them is.
bool readTlsFiles(const std::string& ini, const std::string& hostFolder,
                  std::optional<TlsFiles>& files, std::string& error);

// The server's TLS from the files, valid at `now`; nothing, with one line that names the file
// and what is wrong with it. Needs a QCoreApplication: the pair is tried on a socket of its own.
std::optional<QSslConfiguration> loadTls(const TlsFiles& files, const QDateTime& now,
                                         std::string& error);

}  // namespace kv::dashboard
