#pragma once
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/imap/client.h"

namespace pelora::mail {

// The time cap of each network step of opening a session.
inline constexpr std::chrono::milliseconds kConnectStepCap{20'000};

struct ImapSession {
  std::unique_ptr<imap::Client> client;  // signed in, no folder selected
  // The server's capabilities after sign-in: upper case, without the AUTH= entries. Empty when
  // the server did not answer CAPABILITY.
  std::set<std::string> capabilities;
};

// Opens one signed-in IMAP session for `account` with `secret` (its password, or its access
// token for XOAUTH2): check the server name, connect over TCP, secure the connection with TLS
// from the first byte or with STARTTLS, take the greeting, sign in, read the capabilities. Every
// network step runs under its own cap (`step_cap`; 20 seconds unless a test shortens it).
asio::awaitable<Expected<ImapSession, MailError>> connect_imap(Account account, std::string secret,
                                                               std::chrono::milliseconds step_cap = kConnectStepCap);

// The steps after the TLS handshake, on their own: greeting (when `read_greeting`), sign-in,
// capabilities.
asio::awaitable<Expected<ImapSession, MailError>> sign_in(std::unique_ptr<imap::Client> client, const Account& account,
                                                          const std::string& secret, const std::string& host,
                                                          uint16_t port, bool read_greeting,
                                                          std::chrono::milliseconds step_cap);

// The XOAUTH2 initial client response: "user=" U 0x01 "auth=Bearer " T 0x01 0x01, base64.
std::string xoauth2_response(const std::string& username, const std::string& token);

}  // namespace pelora::mail
