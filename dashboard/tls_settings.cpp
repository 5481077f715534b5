#include "dashboard/tls_settings.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/fs/files.h"
#include "platform/ini/profile.h"

namespace kv::dashboard {
namespace {

// A PEM file is a few kilobytes; a chain of a dozen certificates stays far below this.
constexpr size_t kMostPemBytes = 1024 * 1024;
constexpr size_t kMostSettingBytes = 4096;

// The key types a PEM private key is tried as, in turn.
constexpr std::array kKeyAlgorithms = {QSsl::Ec, QSsl::Rsa, QSsl::Dsa};

std::string setting(const std::string& ini, const char* key) {
  std::string v = ini::readString("Dashboard", key, "", ini, kMostSettingBytes);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
  v.erase(0, v.find_first_not_of(' '));
  return v;
}

// The bytes of a PEM file, or nothing with the reason.
std::optional<QByteArray> readPem(const std::string& path, std::string& error) {
  if (!fs::exists(path)) {
    error = path + " is missing";
    return std::nullopt;
  }
  std::string why;
  const auto bytes = fs::readRegularFile(path, kMostPemBytes, why);
  if (!bytes) {
    error = path + " cannot be read: " + why;
    return std::nullopt;
  }
  if (bytes->find("-----BEGIN ") == std::string::npos) {
    error = path + " is not PEM (no -----BEGIN line)";
    return std::nullopt;
  }
  return QByteArray::fromStdString(*bytes);
}

std::string utcText(const QDateTime& t) { return t.toUTC().toString(Qt::ISODate).toStdString(); }

// Each certificate must be valid now: the server's own first, then the chain's.
bool checkDates(const QList<QSslCertificate>& certs, const std::string& path, const QDateTime& now,
                std::string& error) {
  for (qsizetype i = 0; i < certs.size(); ++i) {
    const std::string which =
        i == 0 ? "the certificate" : "certificate " + std::to_string(i + 1) + " of the chain";
    if (now < certs[i].effectiveDate()) {
      error = path + ": " + which + " is not valid before " + utcText(certs[i].effectiveDate());
      return false;
    }
    if (now > certs[i].expiryDate()) {
      error = path + ": " + which + " expired on " + utcText(certs[i].expiryDate());
      return false;
    }
  }
  return true;
}

bool isEncrypted(const QByteArray& pem) {
  return pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") ||
         pem.contains("Proc-Type: 4,ENCRYPTED");
}

std::optional<QSslKey> privateKey(const QByteArray& pem, const TlsFiles& files,
                                  std::string& error) {
  const bool encrypted = isEncrypted(pem);
  if (encrypted && files.passphrase.empty()) {
    error = files.key +
            ": the key is encrypted: set [Dashboard] KeyPassphrase, or give the key "
            "without one";
    return std::nullopt;
  }
  const QByteArray passphrase = QByteArray::fromStdString(files.passphrase);
  for (const QSsl::KeyAlgorithm algorithm : kKeyAlgorithms) {
    QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, passphrase);
    if (!key.isNull()) return key;
  }
  error = encrypted ? files.key + ": the key does not open with [Dashboard] KeyPassphrase"
                    : files.key + " holds no private key (EC, RSA or DSA) in PEM";
  return std::nullopt;
}

// Whether a server socket takes `tls`: the TLS context each connection gets is built from it at
// once, so a key that is not the certificate's fails here without a client.
bool takesAsServer(const QSslConfiguration& tls, bool& keyMismatch, std::string& why) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    why = std::string("no socket to try it on: ") + std::strerror(errno);
    return false;
  }
  bool took = false;
  {
    QSslSocket socket;
    if (socket.setSocketDescriptor(ends[0])) {
      // The first error says what is wrong; a general one follows it.
      std::optional<QAbstractSocket::SocketError> first;
      QObject::connect(&socket, &QAbstractSocket::errorOccurred,
                       [&](QAbstractSocket::SocketError e) {
                         if (first) return;
                         first = e;
                         why = socket.errorString().toStdString();
                       });
      socket.setSslConfiguration(tls);
      socket.startServerEncryption();
      took = !first;
      keyMismatch = first == QAbstractSocket::SslInvalidUserDataError;
      socket.abort();
    } else {
      why = socket.errorString().toStdString();
      ::close(ends[0]);
    }
  }
  ::close(ends[1]);
  return took;
}

}  // namespace

bool readTlsFiles(const std::string& ini, const std::string& hostFolder,
                  std::optional<TlsFiles>& files, std::string& error) {
  const std::string certificate = setting(ini, "Certificate"), key = setting(ini, "Key");
  files.reset();
  if (certificate.empty() && key.empty()) return true;
  if (certificate.empty() || key.empty()) {
    error = ini + ": [Dashboard] " + (key.empty() ? "Certificate" : "Key") + " is set but " +
            (key.empty() ? "Key" : "Certificate") + " is not: HTTPS needs both PEM files";
    return false;
  }
  std::string passphrase =
      ini::readString("Dashboard", "KeyPassphrase", "", ini, kMostSettingBytes);
  if (!passphrase.empty() && passphrase.back() == '\r') passphrase.pop_back();
  files = TlsFiles{.certificate = fs::resolvedAgainst(certificate, hostFolder),
                   .key = fs::resolvedAgainst(key, hostFolder),
                   .passphrase = passphrase};
  return true;
}

std::optional<QSslConfiguration> loadTls(const TlsFiles& files, const QDateTime& now,
                                         std::string& error) {
  if (!QSslSocket::supportsSsl()) {
    error = "Qt Network has no TLS backend here, so it cannot serve HTTPS";
    return std::nullopt;
  }
  const auto certPem = readPem(files.certificate, error);
  if (!certPem) return std::nullopt;
  const QList<QSslCertificate> certs = QSslCertificate::fromData(*certPem, QSsl::Pem);
  if (certs.isEmpty()) {
    error = files.certificate + " holds no certificate in PEM";
    return std::nullopt;
  }
  if (!checkDates(certs, files.certificate, now, error)) return std::nullopt;
  const auto keyPem = readPem(files.key, error);
  if (!keyPem) return std::nullopt;
  const auto key = privateKey(*keyPem, files, error);
  if (!key) return std::nullopt;

  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificateChain(certs);
  tls.setPrivateKey(*key);
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // no client certificates are asked for
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  bool keyMismatch = false;
  std::string why;
  if (!takesAsServer(tls, keyMismatch, why)) {
    error = keyMismatch
                ? files.key + ": the key does not match the certificate in " + files.certificate
                : files.certificate + " and " + files.key + " cannot serve TLS: " + why;
    return std::nullopt;
  }
  return tls;
}

}  // namespace kv::dashboard
