/*
 * Puts messages into IMAP folders and reads them back by another route, so that tests can compare
 * the program's work with an outside view. Seeding and single commands open a session of their own
 * through the program's IMAP client and drive it on a local loop. The read-back runs a Python
 * script in a shell and parses the JSON it prints. Failures are recorded with EXPECT, so the
 * calling test goes on with an empty or partial result.
 */
#include "peers/mailbox.h"


#include <cstdio>

#include <gtest/gtest.h>

#include "mail/imap/connect.h"
#include "mail/imap/decode.h"
#include "peers/async.h"
#include "support/shell_command.h"

namespace pelora::mail::testing {

namespace {

using namespace std::chrono_literals;

ImapSession open(Loop& loop, const Dovecot& d) {
  Account a;
  a.id = "seed";
  a.username = d.user;
  a.imap = {"localhost", d.imaps_port, Security::Tls};
  a.smtp = {"localhost", 1, Security::Tls};
  auto session = loop.run(connect_imap(a, d.password, 5s));
  EXPECT_TRUE(session) << mail_error_text(session.error());
  // A failed sign-in gives a session without a client, which callers must test for before using
  // it.
  return session ? std::move(*session) : ImapSession{};
}

}  // namespace

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 20);
  for (size_t i = 0; i < text.size(); ++i) {
    // A line feed gets a CR unless one precedes it: "a\nb\r\n" becomes "a\r\nb\r\n". The index
    // test keeps a leading line feed from looking before the text.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string simple_message(const std::string& subject, const std::string& from, const std::string& text) {
  return "From: " + from + "\r\nTo: bob@example.test\r\nSubject: " + subject +
         "\r\nDate: Tue, 2 Jan 2024 10:00:00 +0000\r\n\r\n" + text + "\r\n";
}

std::vector<uint32_t> seed(const Dovecot& d, const std::string& folder, const std::vector<SeedMessage>& messages,
                           bool empty_first) {
  Loop loop;
  ImapSession s = open(loop, d);
  std::vector<uint32_t> uids;
  if (!s.client) return uids;
  imap::Client& c = *s.client;
  if (folder != "INBOX") loop.run(c.run(imap::Command("CREATE").string(folder)));
  if (empty_first) {
    auto selected = loop.run(c.run(imap::Command("SELECT").string(folder)));
    EXPECT_TRUE(selected && selected->ok()) << folder;
    // The result is ignored because a server may refuse 1:* when the folder is already empty.
    loop.run(c.run(imap::Command("STORE").raw("1:*").raw("+FLAGS.SILENT (\\Deleted)")));
    loop.run(c.run(imap::Command("EXPUNGE")));
  }
  for (const auto& m : messages) {
    imap::Command append("APPEND");
    append.string(folder).raw(m.flags);
    if (!m.internal_date.empty()) append.string(m.internal_date);
    append.literal(m.bytes);
    auto done = loop.run(c.run(std::move(append)));
    EXPECT_TRUE(done && done->ok()) << folder;
    // A server without UIDPLUS reports no APPENDUID. The message is stored then but its UID is
    // missing, so the result can be shorter than `messages` and its positions need not match.
    if (!done || !done->ok() || !done->code) continue;
    if (auto appended = imap::decode_appenduid(*done->code)) uids.push_back(appended->uids.highest());
  }
  loop.run(c.run(imap::Command("LOGOUT")));
  return uids;
}

nlohmann::json mailbox_state(const Dovecot& d, const std::vector<std::string>& folders, bool with_raw) {
  std::string command = "/usr/bin/python3 " + shell_quoted(std::string(PELORA_PEERS_DIR) + "/imap_state.py") +
                        " --port " + std::to_string(d.imaps_port) + " --ca " +
                        shell_quoted(std::string(PELORA_TEST_CA_DIR) + "/ca.pem") + " --user=" + shell_quoted(d.user) +
                        " --password=" + shell_quoted(d.password) + (with_raw ? " --raw" : "");
  for (const auto& f : folders) command += " " + shell_quoted(f);
  bool ok = false;
  const std::string out = run_shell(command, ok);
  EXPECT_TRUE(ok) << out;
  // With exceptions turned off, output that is no JSON gives a discarded value instead of a throw.
  return nlohmann::json::parse(out, nullptr, false);
}

std::vector<std::string> subjects(const nlohmann::json& folder_state) {
  std::vector<std::string> out;
  // Covers a folder that does not exist, which is null in the state, as well as a discarded parse.
  if (!folder_state.is_array()) return out;
  for (const auto& m : folder_state) out.push_back(m["subject"].get<std::string>());
  return out;
}

void other_client(const Dovecot& d, const std::string& folder, const std::string& command) {
  Loop loop;
  ImapSession s = open(loop, d);
  if (!s.client) return;
  auto selected = loop.run(s.client->run(imap::Command("SELECT").string(folder)));
  EXPECT_TRUE(selected && selected->ok()) << folder;
  auto done = loop.run(s.client->run_raw(command));
  EXPECT_TRUE(done && done->ok()) << command;
  loop.run(s.client->run(imap::Command("LOGOUT")));
}

}  // namespace pelora::mail::testing
