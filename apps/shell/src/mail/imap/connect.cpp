/*
 * Opens an IMAP session over TLS and signs in. connect_imap() checks the host, opens TCP, runs the
 * STARTTLS exchange if the account asks for it, does the TLS handshake and hands the client to
 * sign_in(). sign_in() reads the greeting if it is still due, authenticates and asks for the
 * capabilities. The first failure ends the sequence with a MailError, except in the capability
 * step.
 */
#include "mail/imap/connect.h"

#include "mail/base64.h"
#include "mail/imap/decode.h"
#include "mail/imap/starttls.h"
#include "mail/net/connect_error.h"
#include "mail/net/host.h"
#include "mail/net/tcp.h"
#include "mail/net/tls.h"

namespace pelora::mail {

using imap::ClientError;

std::string xoauth2_response(const std::string& username, const std::string& token) {
  // The text is split after \x01 because a hex escape takes in each hex digit that follows: in
  // "\x01auth" the a would become part of the escape.
  std::string text = "user=" + username + "\x01" + "auth=Bearer " + token + "\x01\x01";
  return base64_encode(text);
}

// The coroutine owns client and destroys it on an error return; the reference parameters must stay
// valid until it finishes.
asio::awaitable<Expected<ImapSession, MailError>> sign_in(std::unique_ptr<imap::Client> client, const Account& account,
                                                          const std::string& secret, const std::string& host,
                                                          uint16_t port, bool read_greeting,
                                                          std::chrono::milliseconds step_cap) {
  // Greeting: one complete response, whatever it says (OK, PREAUTH and BYE alike go on).
  if (read_greeting) {
    client->set_deadline(Clock::now() + step_cap);
    auto greeting = co_await client->read_raw_response();
    if (!greeting) {
      const ClientError& e = greeting.error();
      switch (e.kind) {
        case ClientError::Kind::TimedOut: co_return unexpected(MailError::timed_out(host));
        case ClientError::Kind::Closed: co_return unexpected(MailError::unreachable(host));
        default: co_return unexpected(map_connect_error(host, port, {e.ec, e.describe()}, false));
      }
    }
  }

  // Sign-in: LOGIN with two quoted strings, or AUTHENTICATE XOAUTH2. A PREAUTH greeting does not
  // skip it.
  client->set_deadline(Clock::now() + step_cap);
  const bool token = account.auth_kind() == Auth::Xoauth2;
  imap::ClientResult<imap::Completion> done = unexpected(ClientError{});
  if (token) {
    bool first = true;
    // The lambda refers to locals of this coroutine, which stay alive while run() is awaited.
    auto answer = [&first, &account, &secret](const imap::Response& challenge) -> imap::ClientResult<std::string> {
      if (!base64_decode(challenge.text)) {
        return unexpected(ClientError{ClientError::Kind::Protocol, {}, "a sign-in challenge that is not base64"});
      }
      // After the token, any further challenge (the server's error report) gets an empty
      // answer, and the server then ends the exchange with its tagged reply.
      if (!first) return std::string();
      first = false;
      return xoauth2_response(account.username, secret);
    };
    done = co_await client->run(imap::Command("AUTHENTICATE").raw("XOAUTH2"), answer);
  } else {
    done = co_await client->run(imap::Command("LOGIN").string(account.username).string(secret));
  }
  // This is an exchange that broke off. A refusal by the server arrives as a completion that is
  // not ok() and is handled further down.
  if (!done) {
    const ClientError& e = done.error();
    switch (e.kind) {
      case ClientError::Kind::TimedOut: co_return unexpected(MailError::timed_out(host));
      case ClientError::Kind::Io: co_return unexpected(map_connect_error(host, port, {e.ec, ""}, false));
      default: co_return unexpected(MailError::connection_lost(e.describe()));
    }
  }
  if (!done->ok()) co_return unexpected(MailError::auth_rejected(host, token));

  // Capabilities: never a reason to fail; a server that does not answer leaves the set empty.
  ImapSession session;
  client->set_deadline(Clock::now() + step_cap);
  auto caps = co_await client->run(imap::Command("CAPABILITY"));
  // A failed or refused CAPABILITY falls through with an empty set. The names of several untagged
  // replies are joined.
  if (caps && caps->ok()) {
    std::vector<std::string> names;
    for (const auto& r : caps->untagged) {
      if (r.name == "CAPABILITY") {
        auto n = imap::capability_names(r);
        names.insert(names.end(), n.begin(), n.end());
      }
    }
    session.capabilities = imap::capability_set(names);
  }
  // The last step's cap must not stay on a client that lives on in the session.
  client->clear_deadline();
  client->discard_notices();
  session.client = std::move(client);
  co_return session;
}

// account and secret are taken by value so that the coroutine holds its own copies across its
// suspensions; sign_in() then refers to them.
asio::awaitable<Expected<ImapSession, MailError>> connect_imap(Account account, std::string secret,
                                                               std::chrono::milliseconds step_cap) {
  if (auto ok = check_host(account.imap); !ok) co_return unexpected(std::move(ok).error());
  const std::string host = trimmed_host(account.imap);
  const uint16_t port = account.imap.port;

  auto tcp = co_await open_tcp(host, port, step_cap);
  if (!tcp) co_return unexpected(std::move(tcp).error());

  const bool starttls = account.imap.security == Security::Starttls;
  if (starttls) {
    // This runs on the bare TCP connection, so it has to come before the handshake. A failed
    // upgrade returns here, before sign_in() has sent the credentials.
    auto upgraded = co_await imap::starttls_upgrade(*tcp, host, port, step_cap);
    if (!upgraded) co_return unexpected(std::move(upgraded).error());
  }
  auto tls = co_await tls_handshake(std::move(*tcp), host, port, step_cap);
  if (!tls) co_return unexpected(std::move(tls).error());

  auto client = std::make_unique<imap::Client>(make_tls_transport(std::move(*tls)));
  // The greeting of a STARTTLS connection was the line read before the upgrade.
  co_return co_await sign_in(std::move(client), account, secret, host, port, !starttls, step_cap);
}

}  // namespace pelora::mail
