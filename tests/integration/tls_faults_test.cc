// Servers whose TLS is at fault, on port 995 of an address of their own: the POP3 client must end
// the connection with a clear error before it sends anything of the login.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mail/net/pop3_client.h"
#include "mail/net/security.h"
#include "mail/net/tls_transport.h"
#include "server_process.h"

namespace dz::mail {
namespace {

using integration::readFile;

constexpr const char* kPython = "/usr/bin/python3";

class TlsFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = integration::makeTempFolder("dz-tls-");
    ASSERT_FALSE(folder_.empty());
    bool denied = false;
    address_ = integration::freeLoopbackAddress(kPop3TlsPort, &denied);
    if (denied) GTEST_SKIP() << "binding port " << kPop3TlsPort << " needs root";
    ASSERT_FALSE(address_.empty()) << "no free address for port " << kPop3TlsPort;
    ASSERT_TRUE(integration::makeTestCertificates(folder_, address_));
    ::setenv("SSL_CERT_FILE", (folder_ + "/ca.pem").c_str(), 1);
  }

  void TearDown() override {
    server_.stop();
    integration::removeTree(folder_);
    ::unsetenv("SSL_CERT_FILE");
  }

  // Starts tls_server.py in `mode` on `address`:`port`, with the certificate `cert` for "tls".
  void serve(const std::string& mode, const std::string& cert = "", const std::string& address = "",
             int port = kPop3TlsPort) {
    server_.stop();
    std::filesystem::remove(log());
    const std::string at = address.empty() ? address_ : address;
    std::vector<std::string> argv = {
        kPython, std::string(DZ_INTEGRATION_DIR) + "/tls_server.py", at, std::to_string(port), mode, log()};
    if (!cert.empty()) argv.insert(argv.end(), {folder_ + "/" + cert + ".pem", folder_ + "/server.key"});
    argv.push_back("60");
    ASSERT_TRUE(server_.start(argv, folder_ + "/server.out"));
    ASSERT_TRUE(integration::waitForPort(port, 15000, at)) << readFile(folder_ + "/server.out");
  }

  std::string log() const { return folder_ + "/connections.log"; }

  // Connects a POP3 client to port 995 and returns the reason of its `TlsError` (empty when there
  // was none).
  std::string connectFailure(int connectTimeoutMs = 10000) {
    Pop3Client client;
    client.setHost(address_);
    client.setPort(kPop3TlsPort);
    client.setUsername("cand");
    client.setPassword("secret");
    client.setConnectTimeout(connectTimeoutMs);
    client.setReadTimeout(10000);
    try {
      client.connect();
    } catch (const TlsError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Sichere Verbindung zu " + address_ + " fehlgeschlagen: " + error.reason() + ".");
      EXPECT_FALSE(client.connected());
      return error.reason();
    }
    client.abort();
    return {};
  }

  std::string folder_;
  std::string address_;
  integration::ServerProcess server_;
};

TEST_F(TlsFaultTest, CertificateFaultsAreRefusedBeforeAnyCredential) {
  struct Case {
    const char* cert;
    const char* reason;
  };
  const Case cases[] = {
      {"wrong-host", "das Zertifikat gilt für einen anderen Host"},
      {"expired", "das Zertifikat ist abgelaufen"},
      {"unknown-ca", "das Zertifikat ist von keiner Stelle signiert, der dieses System vertraut"},
      {"self-signed", "das Zertifikat ist selbst signiert, und dieses System vertraut ihm nicht"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    ASSERT_NO_FATAL_FAILURE(serve("tls", c.cert));
    EXPECT_EQ(connectFailure(), c.reason);
    server_.stop();
    // The server saw the handshake fail and received nothing after it.
    EXPECT_EQ(readFile(log()), "handshake failed\n");
  }
}

TEST_F(TlsFaultTest, ServersThatDoNotCompleteTheHandshakeFailWithinTheTimeOut) {
  struct Case {
    const char* mode;
    const char* reason;
  };
  const Case cases[] = {
      {"plain", "der Server antwortet nicht mit TLS"},
      {"close", "der Server hat die Verbindung während des TLS-Handshakes geschlossen"},
      {"silent", "der Server hat den TLS-Handshake nicht rechtzeitig abgeschlossen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_NO_FATAL_FAILURE(serve(c.mode));
    EXPECT_EQ(connectFailure(1000), c.reason);
  }
}

// Above TLS the connection reads as over plain TCP: lines, the read time-out, and a server that
// hangs up without the TLS goodbye ends the stream as a closed connection does.
TEST_F(TlsFaultTest, AboveTlsTheConnectionReadsAsOverPlainTcp) {
  struct Case {
    const char* mode;
    bool closes;
  };
  for (const Case& c : {Case{"tls", false}, Case{"hangup", true}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_NO_FATAL_FAILURE(serve(c.mode, "good"));
    TcpConnection connection([] { return std::make_unique<TlsTransport>(TlsTransport::Start::AtConnect); });
    connection.setHost(address_);
    connection.setPort(kPop3TlsPort);
    connection.setReadTimeout(500);
    connection.connect();
    EXPECT_EQ(connection.readLine(), "+OK ready");
    if (c.closes) {
      EXPECT_THROW(connection.readLine(), ConnectionClosedGracefully);
      EXPECT_FALSE(connection.connected());
    } else {
      EXPECT_THROW(connection.readLine(), ReadTimeoutError);
      EXPECT_TRUE(connection.connected());
    }
  }
}

// A host name is sent as SNI and checked against the certificate's names; an address is checked as
// an address (the POP3 rows above).
TEST_F(TlsFaultTest, AHostNameIsSentAndChecked) {
  const int port = integration::freePort();
  ASSERT_NO_FATAL_FAILURE(serve("tls", "good", "127.0.0.1", port));
  {
    TlsTransport transport(TlsTransport::Start::AtConnect);
    transport.open("localhost", port, 10000);
    ASSERT_TRUE(transport.encrypted());
    ASSERT_TRUE(transport.waitReadable(10000));
    char greeting[64];
    EXPECT_EQ(std::string(greeting, transport.receive(greeting, sizeof greeting)), "+OK ready\r\n");
    transport.close();
  }
  ASSERT_NO_FATAL_FAILURE(serve("tls", "wrong-host", "127.0.0.1", port));
  TlsTransport transport(TlsTransport::Start::AtConnect);
  try {
    transport.open("localhost", port, 10000);
    ADD_FAILURE() << "no error";
  } catch (const TlsError& error) {
    EXPECT_EQ(error.reason(), "das Zertifikat gilt für einen anderen Host");
  }
  EXPECT_FALSE(transport.isOpen());
  server_.stop();
  EXPECT_EQ(readFile(log()), "sni localhost\nhandshake failed\n");
}

}  // namespace
}  // namespace dz::mail
