// The dashboard's TLS settings over PEM files that openssl makes here: a good pair serves, and
// every wrong file stops with one line that names it and says what is wrong, never the key.
#include "dashboard/tls_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <filesystem>
#include <memory>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/testing/child_process.h"

namespace kv::dashboard {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPassphrase[] = "correct-horse-7";

// The certificates and keys every case picks from, made once: a server's EC pair valid for
// three days, a stranger's key, the server's key encrypted both ways openssl writes one, an RSA
// pair, and a leaf whose CA certificate (valid one day) comes after it in the same file.
class PemFiles {
 public:
  PemFiles() {
    const std::string tool = testing::requiredProgram("openssl", "/usr/bin/openssl", "openssl");
    const auto openssl = [&](std::vector<std::string> args) {
      args.insert(args.begin(), tool);
      const auto r = testing::run(args);
      if (r.status != 0) ADD_FAILURE() << "openssl " << args[1] << " failed: " << r.err;
    };
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto selfSigned = [&](const std::string& name, std::vector<std::string> key,
                                const std::string& days) {
      std::vector<std::string> args = {"req", "-x509"};
      args.insert(args.end(), key.begin(), key.end());
      args.insert(args.end(),
                  {"-keyout", file(name + ".key"), "-out", file(name + ".pem"), "-days", days,
                   "-subj", "/CN=" + name, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
      openssl(args);
    };
    selfSigned("server", ec, "3");
    selfSigned("stranger", ec, "3");
    selfSigned("rsa", {"-newkey", "rsa:2048", "-nodes"}, "3");
    selfSigned("ca", ec, "1");
    openssl({"pkey", "-in", file("server.key"), "-aes256", "-passout",
             std::string("pass:") + kPassphrase, "-out", file("pkcs8.key")});
    openssl({"pkey", "-in", file("server.key"), "-aes256", "-passout",
             std::string("pass:") + kPassphrase, "-traditional", "-out", file("traditional.key")});
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", file("leaf.key"), "-out", file("leaf.csr"), "-subj", "/CN=leaf"});
    openssl({"x509", "-req", "-in", file("leaf.csr"), "-CA", file("ca.pem"), "-CAkey",
             file("ca.key"), "-CAcreateserial", "-days", "3", "-out", file("leaf-only.pem")});
    write("chain.pem", read("leaf-only.pem") + read("ca.pem"));
    std::filesystem::create_directory(file("folder.pem"));
    write("garbage.pem", "this is no certificate at all\n");
    write("truncated.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string read(const std::string& name) const { return fs::readFile(file(name)).value_or(""); }
  void write(const std::string& name, const std::string& text) const {
    if (fs::writeFileAtomic(file(name), text)) ADD_FAILURE() << "cannot write " << name;
  }

 private:
  fs::TempDir dir_;
};

class TlsSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pem_ = std::make_unique<PemFiles>(); }
  static void TearDownTestSuite() { pem_.reset(); }
  // Some time within the three days the good certificates are valid.
  static QDateTime validNow() { return QDateTime::currentDateTimeUtc().addSecs(3600); }
  TlsFiles files(const std::string& cert, const std::string& key,
                 const std::string& passphrase = "") const {
    return {.certificate = pem_->file(cert), .key = pem_->file(key), .passphrase = passphrase};
  }
  static std::unique_ptr<PemFiles> pem_;
};
std::unique_ptr<PemFiles> TlsSettings::pem_;

TEST_F(TlsSettings, AGoodPairIsTheServersCertificateAndKey) {
  ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt Network has no TLS backend here";
  struct Case {
    std::string cert, key, passphrase;
    qsizetype chainLength;
  } cases[] = {
      {"server.pem", "server.key", "", 1},
      {"server.pem", "server.key", kPassphrase, 1},  // a passphrase a plain key does not need
      {"server.pem", "pkcs8.key", kPassphrase, 1},
      {"server.pem", "traditional.key", kPassphrase, 1},
      {"rsa.pem", "rsa.key", "", 1},
      {"chain.pem", "leaf.key", "", 2},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto tls = loadTls(files(c.cert, c.key, c.passphrase), validNow(), error);
    ASSERT_TRUE(tls) << c.cert << " + " << c.key << ": " << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(tls->localCertificateChain().size(), c.chainLength) << c.cert;
    const QSslCertificate expected =
        QSslCertificate::fromPath(QString::fromStdString(pem_->file(c.cert))).value(0);
    EXPECT_EQ(tls->localCertificate(), expected) << c.cert;
    EXPECT_FALSE(tls->privateKey().isNull()) << c.key;
  }
}

TEST_F(TlsSettings, AWrongFileStopsWithOneLineNamingItNeverTheKey) {
  ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt Network has no TLS backend here";
  const QDateTime now = validNow();
  struct Case {
    std::string cert, key, passphrase;
    QDateTime at;
    std::string names, says;
  } cases[] = {
      {"absent.pem", "server.key", "", now, "absent.pem", " is missing"},
      {"server.pem", "absent.key", "", now, "absent.key", " is missing"},
      {"garbage.pem", "server.key", "", now, "garbage.pem", " is not PEM"},
      {"server.pem", "garbage.pem", "", now, "garbage.pem", " is not PEM"},
      {"truncated.pem", "server.key", "", now, "truncated.pem", " holds no certificate in PEM"},
      {"server.key", "server.key", "", now, "server.key", " holds no certificate in PEM"},
      {"server.pem", "server.pem", "", now, "server.pem", " holds no private key"},
      {"server.pem", "pkcs8.key", "", now, "pkcs8.key", "encrypted: set [Dashboard] KeyPassphrase"},
      {"server.pem", "traditional.key", "", now, "traditional.key",
       "set [Dashboard] KeyPassphrase"},
      {"server.pem", "pkcs8.key", "wrong", now, "pkcs8.key", "does not open with"},
      {"server.pem", "stranger.key", "", now, "stranger.key", "does not match the certificate in"},
      {"server.pem", "rsa.key", "", now, "rsa.key", "does not match the certificate in"},
      {"chain.pem", "server.key", "", now, "server.key", "does not match the certificate in"},
      {"server.pem", "server.key", "", now.addDays(4), "server.pem",
       ": the certificate expired on 20"},
      {"server.pem", "server.key", "", now.addDays(-1), "server.pem",
       ": the certificate is not valid before 20"},
      {"chain.pem", "leaf.key", "", now.addDays(2), "chain.pem",
       ": certificate 2 of the chain expired on"},
      {"folder.pem", "server.key", "", now, "folder.pem", " cannot be read: not a regular file"},
  };
  const std::string keyText = pem_->read("server.key");
  const std::string keyBody = keyText.substr(keyText.find('\n') + 1, 40);
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(loadTls(files(c.cert, c.key, c.passphrase), c.at, error))
        << c.cert << " + " << c.key;
    EXPECT_THAT(error, HasSubstr(c.names)) << c.cert << " + " << c.key;
    EXPECT_THAT(error, HasSubstr(c.says)) << c.cert << " + " << c.key;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_THAT(error, Not(HasSubstr(keyBody)));
    EXPECT_THAT(error, Not(HasSubstr(kPassphrase)));
    if (!c.passphrase.empty()) {
      EXPECT_THAT(error, Not(HasSubstr(c.passphrase)));
    }
  }
}

TEST(TlsFilesSetting, BothOrNeitherAndRelativeToTheHostFolder) {
  fs::TempDir dir;
  const std::string ini = dir.file("kvValmo.ini");
  const std::string folder = dir.path() + "/";
  struct Case {
    std::string settings;
    bool ok;
    std::optional<TlsFiles> files;
    std::string says;
  } cases[] = {
      {"[Records]\n", true, std::nullopt, ""},
      {"[Dashboard]\nCertificate=\nKey= \n", true, std::nullopt, ""},
      {"[Dashboard]\nCertificate=tls/server.pem\nKey=/etc/kv/server.key\n", true,
       TlsFiles{
           .certificate = folder + "tls/server.pem", .key = "/etc/kv/server.key", .passphrase = ""},
       ""},
      {"[Dashboard]\nCertificate = server.pem \r\nKey=server.key\r\nKeyPassphrase=a b \r\n", true,
       TlsFiles{.certificate = folder + "server.pem",
                .key = folder + "server.key",
                .passphrase = "a b "},
       ""},
      {"[Dashboard]\nCertificate=server.pem\n", false, std::nullopt,
       "[Dashboard] Certificate is set but Key is not"},
      {"[Dashboard]\nKey=server.key\n", false, std::nullopt,
       "[Dashboard] Key is set but Certificate is not"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(fs::writeFileAtomic(ini, c.settings));
    std::optional<TlsFiles> files =
        TlsFiles{.certificate = "left", .key = "over", .passphrase = ""};
    std::string error;
    EXPECT_EQ(readTlsFiles(ini, folder, files, error), c.ok) << c.settings;
    EXPECT_THAT(error, HasSubstr(c.says)) << c.settings;
    if (c.ok) {
      EXPECT_EQ(error, "") << c.settings;
    }
    EXPECT_EQ(files, c.files) << c.settings;
  }
}

}  // namespace
}  // namespace kv::dashboard
