#include "mail/net/tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>

#include "mail/net/connect_error.h"
#include "mail/net/host.h"
#include "mail/text.h"

namespace pelora::mail {

const std::vector<ConstrainedRoot>& mozilla_constrained_roots() {
  static const std::vector<ConstrainedRoot> roots = {
      // TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1: Turkish names only.
      {"46edc3689046d53a453fb3104ab80dcaec658b2660ea1629dd7e867990648716", {".tr"}},
  };
  return roots;
}

std::unique_ptr<TlsClientConfig> make_tls_client_config(const RootSet& roots,
                                                        std::vector<ConstrainedRoot> constrained) {
  auto config = std::make_unique<TlsClientConfig>();
  config->constrained = std::move(constrained);
  SSL_CTX* ctx = config->context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // Our own store, never the system's default paths.
  X509_STORE* store = X509_STORE_new();
  for (std::string_view pem : roots.certificates) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) continue;
    if (X509_STORE_add_cert(store, cert) == 1) ++config->anchors;
    X509_free(cert);
  }
  ERR_clear_error();
  SSL_CTX_set_cert_store(ctx, store);
  X509_VERIFY_PARAM_set_purpose(SSL_CTX_get0_param(ctx), X509_PURPOSE_SSL_SERVER);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return config;
}

TlsClientConfig& tls_client_config() {
  // Built once; never destroyed (connections may still use it while the process ends).
  static TlsClientConfig* config = make_tls_client_config(trust_anchors(), mozilla_constrained_roots()).release();
  return *config;
}

namespace {

std::string sha256_hex(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

bool within(std::string name, const std::vector<std::string>& suffixes) {
  name = ascii_lower(name);
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (const auto& s : suffixes) {
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

// Every name in the certificate's alternative names must lie under the root's suffixes; IP
// addresses are not allowed at all.
bool names_within(X509* cert, const std::vector<std::string>& suffixes) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return true;
  bool ok = true;
  for (int i = 0; ok && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) {
      const auto* data = ASN1_STRING_get0_data(gn->d.dNSName);
      const int len = ASN1_STRING_length(gn->d.dNSName);
      ok = within(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)), suffixes);
    } else if (gn->type == GEN_IPADD) {
      ok = false;
    }
  }
  GENERAL_NAMES_free(names);
  return ok;
}

// Applies the limits of constrained roots once the chain has been verified otherwise.
bool check_constraints(bool preverified, X509_STORE_CTX* ctx, const std::vector<ConstrainedRoot>& constrained,
                       const std::string& host, bool host_is_ip) {
  if (!preverified) return false;
  if (constrained.empty() || X509_STORE_CTX_get_error_depth(ctx) != 0) return true;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  const int n = chain ? sk_X509_num(chain) : 0;
  if (n == 0) return true;
  const std::string root = sha256_hex(sk_X509_value(chain, n - 1));
  for (const auto& c : constrained) {
    if (c.sha256_hex != root) continue;
    bool ok = !host_is_ip && within(host, c.dns_suffixes);
    for (int i = 0; ok && i < n - 1; ++i) ok = names_within(sk_X509_value(chain, i), c.dns_suffixes);
    if (!ok) {
      X509_STORE_CTX_set_error(ctx, X509_V_ERR_PERMITTED_VIOLATION);
      return false;
    }
  }
  return true;
}

}  // namespace

asio::awaitable<Expected<std::unique_ptr<TlsSocket>, MailError>> tls_handshake(TcpSocket tcp, std::string host,
                                                                               uint16_t port,
                                                                               std::chrono::milliseconds cap,
                                                                               TlsClientConfig& config) {
  const auto deadline = Clock::now() + cap;
  bool is_ip = false;
  if (!is_valid_dns_name(host)) {
    if (!is_ip_literal(host)) co_return unexpected(user_messages::invalid_server_name(host));
    is_ip = true;
  }
  auto stream = std::make_unique<TlsSocket>(std::move(tcp), config.context);
  SSL* ssl = stream->native_handle();
  std::string name = host;
  if (!is_ip && name.back() == '.') name.pop_back();
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, name.c_str());
    SSL_set_tlsext_host_name(ssl, name.c_str());
  }
  stream->set_verify_mode(asio::ssl::verify_peer);
  stream->set_verify_callback([&constrained = config.constrained, name, is_ip](bool preverified,
                                                                                asio::ssl::verify_context& v) {
    return check_constraints(preverified, v.native_handle(), constrained, name, is_ip);
  });

  std::error_code ec;
  {
    SocketDeadline guard(stream->next_layer(), deadline);
    co_await stream->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    ec = guard.judge(ec);
  }
  if (ec) {
    IoFailure failure{ec, ""};
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      failure.text = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    ERR_clear_error();
    co_return unexpected(map_connect_error(host, port, failure, true));
  }
  co_return std::move(stream);
}

}  // namespace pelora::mail
