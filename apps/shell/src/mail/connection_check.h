#pragma once
#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "mail/commands/answers.h"
#include "mail/commands/records.h"
#include "mail/error.h"
#include "mail/expected.h"
#include "mail/mod.h"

// The connection test of an account not saved yet: both servers tried with the given secret, each
// on a connection of its own made only for the test.
namespace pelora::mail {

// What each side of the test came to.
struct ConnectionTestSides {
  Expected<uint64_t, MailError> imap;  // the number of folders listed
  Expected<Done, MailError> smtp;
};

// The two sides at once, both to their end:
//   IMAP: sign in (each network step under the connect cap), list the folders without counts
//         (under the listing cap; TimedOut names the IMAP host as the account holds it), count
//         them, LOGOUT (5 seconds, outcome ignored); a failed listing closes without LOGOUT.
//   SMTP: the client the delivery would use, connect, sign in, check the server answers, quit.
// Never touches the account's session slot, the secret cache or the secret store.
asio::awaitable<ConnectionTestSides> test_both_sides(Engine& engine, const Account& account, const std::string& secret);

// The answer of the test: the folder count when both sides succeeded, else one text made of the
// failed sides' texts, each after its prefix ("Incoming mail (IMAP): ", "Outgoing mail (SMTP): "),
// IMAP first, joined by one space.
Expected<TestResult, std::string> test_answer(const ConnectionTestSides& sides);

// ext_test.
asio::awaitable<Expected<TestResult, std::string>> test_command(Engine& engine, const TestArgs& args);

}  // namespace pelora::mail
