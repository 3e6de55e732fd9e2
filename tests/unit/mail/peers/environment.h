#pragma once
#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

// The real peers of the mail tests, started once for the whole test program: Dovecot instances
// (tests/peers/dovecot.py) and a certificate for the scripted servers, all under one temporary
// directory that is removed at the end.
namespace pelora::mail::testing {

struct Dovecot {
  uint16_t imap_port = 0;   // plain, with STARTTLS
  uint16_t imaps_port = 0;  // TLS from the first byte
  std::string user, password;
  std::string tricky_user, tricky_password;  // a password with '"', '\' and a non-ASCII letter
  std::string dir, config;
};

struct Peers {
  bool ok = false;
  std::string error;
  std::string root;
  // "main" (good certificate), "basic" (no MOVE, no UIDPLUS), "expired", "wrong-name", "self-signed";
  // "engine" (like main, for tests that disturb sessions), "names" (no special-use folders,
  // delimiter "."), "gmail" (special-use folders under "[Gmail]/", \All and no \Archive);
  // "mail" and "mail-basic" (without MOVE and UIDPLUS) for the tests of reading and changing
  // messages.
  std::map<std::string, Dovecot> dovecot;
  // A certificate and key for localhost, 127.0.0.1 and ::1 signed by the test authority.
  std::string cert_file, key_file;
  // One signed by nobody we trust.
  std::string self_signed_cert_file, self_signed_key_file;
};

const Peers& peers();

// Closes every session of `user` on the server (doveadm kick); true when it worked.
bool kick(const Dovecot& d, const std::string& user);

// Fails the current test when the peers did not start.
#define PELORA_REQUIRE_PEERS() \
  ASSERT_TRUE(::pelora::mail::testing::peers().ok) << ::pelora::mail::testing::peers().error

class PeerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace pelora::mail::testing
