// The TLS handshake against scripted servers: names, trust, versions, time.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "print.h"
#include "mail/net/tcp.h"
#include "mail/net/tls.h"
#include "peers/async.h"
#include "peers/environment.h"
#include "peers/fake_server.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;

struct Outcome {
  std::optional<MailError> error;  // none: the handshake succeeded
};

// Connects to 127.0.0.1 (or ::1) and runs the handshake for `host`.
Outcome handshake(uint16_t port, const std::string& host, bool ipv6 = false,
                  TlsClientConfig& config = tls_client_config(), std::chrono::milliseconds cap = 20000ms) {
  Loop loop;
  // The closure is a temporary that lives until the end of this full statement. The coroutine
  // finishes inside run(), so its captured references stay valid.
  auto r = loop.run([&]() -> asio::awaitable<Outcome> {
    // The connection goes to loopback whatever `host` says; the name counts for the handshake
    // alone. That allows hosts such as "mail.42" that could not be looked up.
    std::vector<asio::ip::tcp::endpoint> to{{asio::ip::make_address(ipv6 ? "::1" : "127.0.0.1"), port}};
    auto tcp = co_await connect_in_turn(to, Clock::now() + 20s, 20s);
    if (!tcp) co_return Outcome{MailError::unreachable(host)};
    // The cap covers the handshake alone; connecting has its own 20 s.
    auto tls = co_await tls_handshake(std::move(*tcp), host, port, cap, config);
    if (!tls) co_return Outcome{tls.error()};
    co_return Outcome{};
  }());
  return r;
}

// Hashes the DER form of the certificate into 64 lower-case hex digits, the form in which the
// tests below name a root to make_tls_client_config().
std::string sha256_of_pem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  // The parsed certificate is an object of its own, so the buffer can go before it is hashed.
  BIO_free(bio);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha256(), md, &len);
  X509_free(cert);
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // Two digits and the closing NUL: a byte of 10 becomes "0a".
    char b[3];
    std::snprintf(b, sizeof b, "%02x", md[i]);
    out += b;
  }
  return out;
}

TEST(TlsHandshake, ServerNameIndicationOnlyForDnsNames) {
  PELORA_REQUIRE_PEERS();
  struct Case {
    std::string host;
    bool ipv6;
    std::string sni;
  };
  // A DNS name goes out without its final dot but with its case kept; an address sends no name.
  const Case cases[] = {
      {"localhost", false, "localhost"},
      {"LocalHost.", false, "LocalHost"},
      {"127.0.0.1", false, ""},
      {"::1", true, ""},
  };
  for (const auto& c : cases) {
    // Differs from an empty name, so a handshake that failed on the server's side can't pass for
    // an address case. Declared before the server, whose script writes to it.
    std::string sni = "<none>";
    FakeServer server(
        [&sni](FakeConn& conn) {
          if (conn.start_tls({peers().cert_file, peers().key_file})) sni = conn.server_name();
        },
        c.ipv6);
    Outcome o = handshake(server.port(), c.host, c.ipv6);
    EXPECT_FALSE(o.error) << c.host << ": " << mail_error_text(*o.error);
    // Comes before the comparison, so that the script is done with `sni` when it is read.
    server.finish();
    EXPECT_EQ(sni, c.sni) << c.host;
  }
}

TEST(TlsHandshake, RefusedCertificatesSayCertificate) {
  PELORA_REQUIRE_PEERS();
  // The test authority, limited the way Mozilla limits a root: only names under ".tr".
  const std::string ca = sha256_of_pem(trust_anchors().certificates[0]);
  auto constrained = make_tls_client_config(trust_anchors(), {{ca, {".tr"}}});
  // The same limit under another root's hash: it must not touch certificates of the test
  // authority.
  auto other_root = make_tls_client_config(trust_anchors(), {{std::string(64, '0'), {".tr"}}});
  struct Case {
    const char* what;
    std::string cert, key;
    std::string host;
    TlsClientConfig* config;
    bool ok;
  };
  const Case cases[] = {
      {"trusted", peers().cert_file, peers().key_file, "localhost", &tls_client_config(), true},
      {"limits of another root", peers().cert_file, peers().key_file, "localhost", other_root.get(), true},
      {"outside the root's names", peers().cert_file, peers().key_file, "localhost", constrained.get(), false},
      {"address under a limited root", peers().cert_file, peers().key_file, "127.0.0.1", constrained.get(), false},
      {"not signed by a trusted root", peers().self_signed_cert_file, peers().self_signed_key_file, "localhost",
       &tls_client_config(), false},
      {"another name", peers().cert_file, peers().key_file, "127.0.0.2", &tls_client_config(), false},
  };
  for (const auto& c : cases) {
    FakeServer server([&c](FakeConn& conn) { conn.start_tls({c.cert, c.key}); });
    Outcome o = handshake(server.port(), c.host, false, *c.config);
    server.finish();
    if (c.ok) {
      EXPECT_FALSE(o.error) << c.what << ": " << mail_error_text(*o.error);
      continue;
    }
    // Stops the test here, because the next lines dereference the error.
    ASSERT_TRUE(o.error) << c.what;
    EXPECT_EQ(o.error->kind(), MailErrorKind::TlsFailed) << c.what;
    EXPECT_NE(o.error->text().find("certificate"), std::string::npos) << c.what << ": " << o.error->text();
  }
}

TEST(TlsHandshake, FailuresOfTheConnection) {
  PELORA_REQUIRE_PEERS();
  {
    // Nothing older than TLS 1.2.
    FakeServer server([](FakeConn& conn) {
      // The server speaks TLS 1.0 and 1.1 alone, so no common version is left.
      conn.start_tls({peers().cert_file, peers().key_file, TLS1_1_VERSION, TLS1_VERSION});
    });
    Outcome o = handshake(server.port(), "localhost");
    server.finish();
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind(), MailErrorKind::TlsFailed);
    // A version mismatch must not send the user looking for a certificate problem.
    EXPECT_EQ(o.error->text().find("certificate"), std::string::npos) << o.error->text();
  }
  {
    // The peer hangs up during the handshake.
    FakeServer server([](FakeConn& conn) { conn.read_line(300); });
    Outcome o = handshake(server.port(), "localhost");
    server.finish();
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind(), MailErrorKind::TlsFailed);
  }
  {
    // The peer accepts and never answers.
    // (Its silence ends when the client hangs up.)
    FakeServer server([](FakeConn& conn) { conn.hold(30000); });
    // The TCP connection succeeds, so the 300 ms run out in the handshake, and the error is a
    // timeout rather than TlsFailed.
    Outcome o = handshake(server.port(), "localhost", false, tls_client_config(), 300ms);
    server.finish();
    ASSERT_TRUE(o.error);
    EXPECT_EQ(*o.error, MailError::timed_out("localhost"));
  }
  {
    // A name that is neither a DNS name nor an address: not a byte is sent.
    FakeServer server([](FakeConn& conn) { conn.closed_without_data(3000); });
    Outcome o = handshake(server.port(), "mail.42");
    // handshake() has already connected by the time the name is rejected, so the server does see a
    // client; the empty record shows that no TLS hello followed.
    EXPECT_EQ(server.finish(), "");
    ASSERT_TRUE(o.error);
    EXPECT_EQ(mail_error_text(*o.error), "\"mail.42\" isn't a valid server name.");
  }
}

}  // namespace
