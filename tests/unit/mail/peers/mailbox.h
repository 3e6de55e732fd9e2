#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/environment.h"

// Putting messages on a Dovecot user and reading back what its folders hold, for the tests of
// the message commands. Seeding uses a session of its own; the read-back uses a client
// independent of the program (tests/peers/imap_state.py, Python's imaplib).
namespace pelora::mail::testing {

struct SeedMessage {
  std::string bytes;
  std::string flags = "()";  // e.g. "(\\Seen)"
  std::string internal_date;  // e.g. "02-Jan-2024 10:00:00 +0000"; empty: the server's time
};

// Creates `folder` unless it exists (an existing one is emptied first when `empty_first`) and
// appends the messages in order. Answers their UIDs.
std::vector<uint32_t> seed(const Dovecot& d, const std::string& folder, const std::vector<SeedMessage>& messages,
                           bool empty_first = true);

// A short message "Subject: <subject>" with a line of text, CR LF line ends.
std::string simple_message(const std::string& subject, const std::string& from = "ann@example.test",
                           const std::string& text = "Hello.");

// `text` with every line end made CR LF.
std::string crlf(const std::string& text);

// What each folder holds: {folder: [{"uid", "flags", "subject"}...] or null}, read independently;
// `with_raw` adds each message's whole bytes as "raw", in base64.
nlohmann::json mailbox_state(const Dovecot& d, const std::vector<std::string>& folders, bool with_raw = false);

// The UIDs and the subjects of one folder of such a state, in UID order.
std::vector<std::string> subjects(const nlohmann::json& folder_state);

// Runs one IMAP command (text after the tag) on a session of its own, as another client would.
void other_client(const Dovecot& d, const std::string& folder, const std::string& command);

}  // namespace pelora::mail::testing
