// Secrets against the desktop's real Secret Service (gnome-keyring on a private bus) and on a
// bus without one. Run through tests/peers/keyring.py, which says which of the two it set up;
// run any other way, these tests skip rather than touch the user's own keyring.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "print.h"
#include "mail/mod.h"
#include "mail/secrets/secrets.h"
#include "peers/async.h"
#include "support/shell_command.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string mode() {
  const char* m = std::getenv("PELORA_TEST_SECRET_SERVICE");
  return m ? m : "";
}

#define REQUIRE_MODE(m) \
  if (mode() != m) GTEST_SKIP() << "run through tests/peers/keyring.py"

// What secret-tool, a client of its own, finds for the account's item.
std::string secret_tool_lookup(const std::string& id) {
  using pelora::mail::testing::shell_quoted;
  bool ok = false;
  return pelora::mail::testing::run_shell(
      "secret-tool lookup service " + shell_quoted(kSecretService) + " username " + shell_quoted(id), ok);
}

std::string lookup(Loop& loop, Engine& engine, const std::string& id) {
  auto r = loop.run(lookup_secret(engine, id));
  return r ? "secret:" + *r : mail_error_text(r.error());
}

const std::string kNoPassword =
    "The password for this account isn't saved on this device. Enter it again in the account settings.";

TEST(Keyring, StoreLookUpAfterARestartAndForget) {
  REQUIRE_MODE("gnome-keyring");
  Loop loop;
  const std::string secret = " p\xC3\xA4ss \"w\xC3\xB6rd\" ";  // spaces at both ends are kept
  {
    Engine engine(std::nullopt);
    loop.run(set_secret(engine, "acc-1", secret));
    loop.run(set_secret(engine, "acc-2", "other"));
  }
  EXPECT_EQ(secret_tool_lookup("acc-1"), secret);
  {
    // A new engine (the program after a restart) finds it in the store, then in its cache.
    Engine engine(std::nullopt);
    EXPECT_EQ(lookup(loop, engine, "acc-1"), "secret:" + secret);
    EXPECT_EQ(engine.secret_cache.at("acc-1"), secret);
    loop.run(forget_secret(engine, "acc-1"));
    EXPECT_EQ(lookup(loop, engine, "acc-1"), kNoPassword);
  }
  EXPECT_EQ(secret_tool_lookup("acc-1"), "");
  Engine engine(std::nullopt);
  EXPECT_EQ(lookup(loop, engine, "acc-1"), kNoPassword);
  EXPECT_EQ(lookup(loop, engine, "acc-2"), "secret:other");
  // Setting again replaces the item rather than adding one.
  loop.run(set_secret(engine, "acc-2", "newer"));
  EXPECT_EQ(secret_tool_lookup("acc-2"), "newer");
  EXPECT_TRUE(loop.run(secret_store_set(engine, "acc-2", "newest")));
  EXPECT_EQ(loop.run(secret_store_get(engine, "acc-2")), "newest");
}

TEST(Keyring, AStoreThatDoesNotAnswerIsGivenUpAtItsCap) {
  REQUIRE_MODE("gnome-keyring");
  const char* pid_text = std::getenv("PELORA_TEST_KEYRING_PID");
  ASSERT_NE(pid_text, nullptr);
  const pid_t pid = static_cast<pid_t>(std::atoi(pid_text));
  Loop loop;
  Engine engine(std::nullopt);
  engine.caps.secret_store = 500ms;
  // The client is set up while the store answers.
  loop.run(secret_store_get(engine, "acc-3"));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto start = Clock::now();
  const bool kept = loop.run(secret_store_set(engine, "acc-3", "pw"));
  const auto got = loop.run(secret_store_get(engine, "acc-3"));
  const auto took = Clock::now() - start;
  ::kill(pid, SIGCONT);
  EXPECT_FALSE(kept);
  EXPECT_EQ(got, std::nullopt);
  // Without the cap each call would wait for the bus's own limit of 25 s; the bound lies far from
  // both, so that a busy machine's seconds do not decide it.
  EXPECT_LT(took, 20s);
}

TEST(NoSecretService, ASecretLastsForThisRunOnly) {
  REQUIRE_MODE("none");
  Loop loop;
  const auto start = Clock::now();
  {
    Engine engine(std::nullopt);
    EXPECT_FALSE(loop.run(secret_store_set(engine, "acc-1", "pw")));
    loop.run(set_secret(engine, "acc-1", "pw"));
    EXPECT_EQ(lookup(loop, engine, "acc-1"), "secret:pw");
  }
  Engine engine(std::nullopt);
  EXPECT_EQ(lookup(loop, engine, "acc-1"), kNoPassword);
  loop.run(forget_secret(engine, "acc-1"));
  // Nothing waited for a store that is not there (the bus's own limit is 25 s a call).
  EXPECT_LT(Clock::now() - start, 20s);
}

TEST(NoSecretService, AFallbackFileIsReadAndDeletedWhenTheSecretIsSet) {
  REQUIRE_MODE("none");
  const fs::path dir = fs::path(std::getenv("HOME")) / "external-accounts";
  fs::create_directories(dir);
  std::ofstream(dir / secret_file_name("acc-9")) << "from a file";
  Loop loop;
  Engine engine(dir);
  EXPECT_EQ(lookup(loop, engine, "acc-9"), "secret:from a file");
  loop.run(set_secret(engine, "acc-9", "typed"));
  EXPECT_FALSE(fs::exists(dir / secret_file_name("acc-9")));
  EXPECT_EQ(lookup(loop, engine, "acc-9"), "secret:typed");
}

}  // namespace
