// Secrets of external accounts: the cache, the secret store (in memory here) and the read-only
// fallback files, and the two password commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "memory_store.h"
#include "print.h"
#include "mail/mod.h"
#include "mail/secrets/secrets.h"
#include "peers/async.h"

namespace {

using namespace pelora::mail;
using namespace pelora::mail::testing;
namespace fs = std::filesystem;

// A directory of its own for each test, removed with everything in it when the object goes.
struct TempDir {
  TempDir() {
    // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pelora-secrets-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // With an error code `remove_all` reports a failed removal instead of throwing, which would
    // end the program if it left a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void write(const std::string& name, const std::string& content) const {
    // The stream is a temporary, so the file is written and closed by the end of this statement
    // and can be read on the next line.
    std::ofstream(path / name, std::ios::binary) << content;
  }
  fs::path path;
};

// An engine with a memory store and a secrets directory; `store` is shared, so a second engine
// on the same store plays the program after a restart.
struct Rig {
  Loop loop;
  TempDir dir;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  // `make()` uses `dir` and `store`, so this member must stay declared after both.
  std::unique_ptr<Engine> engine = make();

  std::unique_ptr<Engine> make() {
    auto e = std::make_unique<Engine>(dir.path);
    e->secret_store = store;
    return e;
  }
  // The new engine starts with an empty cache but keeps the same store and directory, so what it
  // finds must have come from one of those.
  void restart() { engine = make(); }
  std::string lookup(const std::string& id) {
    auto r = loop.run(lookup_secret(*engine, id));
    // The prefix keeps a found secret apart from an error text, whatever the secret says.
    return r ? "secret:" + *r : mail_error_text(r.error());
  }
  bool cached(const std::string& id) { return engine->secret_cache.count(id) > 0; }
};

const std::string kNoPassword =
    "The password for this account isn't saved on this device. Enter it again in the account settings.";

// A file name is the id's bytes in lower-case hex: "k1" is 6b 31. Slashes and dots are turned to
// hex as well, so an id cannot name a path outside the directory.
TEST(SecretFiles, NamesArePathsOnlyForAnIdInADirectory) {
  EXPECT_EQ(secret_file_name("k1"), "6b31");
  EXPECT_EQ(secret_file_name("\xC3\xA9/.."), "c3a92f2e2e");
  EXPECT_EQ(secret_file_name(""), "");
  Engine with_dir(fs::path("/data/external-accounts"));
  Engine without_dir(std::nullopt);
  EXPECT_EQ(secret_file_path(with_dir, "k1"), fs::path("/data/external-accounts/6b31"));
  // An empty id has an empty file name, and joining that to the directory would name the directory
  // itself.
  EXPECT_EQ(secret_file_path(with_dir, ""), std::nullopt);
  EXPECT_EQ(secret_file_path(without_dir, "k1"), std::nullopt);
}

// Anything that isn't accepted gives no value, while an empty file gives an empty secret.
TEST(SecretFiles, OnlyASmallRegularUtf8FileOfTheUsersOwnIsRead) {
  TempDir dir;
  dir.write("plain", "  pass word \n");
  dir.write("empty", "");
  dir.write("latin1", "caf\xE9");
  // One byte over the limit is refused; the file after it, exactly at the limit, is read.
  dir.write("big", std::string(kMaxSecretFileSize + 1, 'x'));
  dir.write("limit", std::string(kMaxSecretFileSize, 'x'));
  fs::create_directory(dir.path / "dir");
  // The target is a file that reads well, so only the link itself can be the reason for refusing
  // it.
  fs::create_symlink(dir.path / "plain", dir.path / "link");
  EXPECT_EQ(read_secret_file(dir.path / "plain"), "  pass word \n");  // never trimmed
  EXPECT_EQ(read_secret_file(dir.path / "empty"), "");
  EXPECT_EQ(read_secret_file(dir.path / "limit")->size(), kMaxSecretFileSize);
  EXPECT_EQ(read_secret_file(dir.path / "latin1"), std::nullopt);
  EXPECT_EQ(read_secret_file(dir.path / "big"), std::nullopt);
  EXPECT_EQ(read_secret_file(dir.path / "dir"), std::nullopt);
  EXPECT_EQ(read_secret_file(dir.path / "link"), std::nullopt);
  EXPECT_EQ(read_secret_file(dir.path / "missing"), std::nullopt);
  // Giving a file to another user takes root's rights, so this part is left out for other users.
  if (::geteuid() == 0) {
    dir.write("foreign", "pw");
    ASSERT_EQ(::chown((dir.path / "foreign").c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_secret_file(dir.path / "foreign"), std::nullopt);
  }
}

TEST(LookupSecret, CacheThenStoreThenFileThenNoPassword) {
  Rig s;
  // Nowhere.
  EXPECT_EQ(s.lookup("k1"), kNoPassword);
  // A failed lookup must not be cached, or the file written next would never be found.
  EXPECT_FALSE(s.cached("k1"));

  // Only in a fallback file: read once, then answered from the cache.
  s.dir.write(secret_file_name("k1"), " file secret ");
  EXPECT_EQ(s.lookup("k1"), "secret: file secret ");
  // The old text is still expected below, which shows that the file isn't read a second time.
  s.dir.write(secret_file_name("k1"), "changed");
  EXPECT_EQ(s.lookup("k1"), "secret: file secret ");

  // The store comes before the file; what it holds is cached too.
  s.restart();
  // The file still holds "changed", so getting the store's text proves which of the two comes
  // first.
  s.store->items["k1"] = "store secret";
  EXPECT_EQ(s.lookup("k1"), "secret:store secret");
  // The count must not grow on the second lookup, which the cache has to answer.
  const int reads = s.store->reads;
  EXPECT_EQ(s.lookup("k1"), "secret:store secret");
  EXPECT_EQ(s.store->reads, reads);
}

TEST(LookupSecret, WithoutADirectoryOrWithAnEmptyIdNoFileIsRead) {
  Rig s;
  s.dir.write(secret_file_name("k1"), "file secret");
  // Shares the store, which holds nothing for "k1"; the secret exists only in a file this engine
  // has no directory for.
  Engine no_dir(std::nullopt);
  no_dir.secret_store = s.store;
  auto r = s.loop.run(lookup_secret(no_dir, "k1"));
  EXPECT_FALSE(r);
  EXPECT_EQ(s.lookup(""), kNoPassword);
}

TEST(PasswordCommands, SetKeepsTheSecretInTheStoreAndTheCacheAndDeletesTheFile) {
  Rig s;
  s.dir.write(secret_file_name("k1"), "old file secret");
  s.loop.run(set_secret(*s.engine, "k1", " new secret "));
  EXPECT_EQ(s.store->item("k1"), " new secret ");
  EXPECT_EQ(s.engine->secret_cache.at("k1"), " new secret ");
  EXPECT_FALSE(fs::exists(s.dir.path / secret_file_name("k1")));
  // After a restart the store still has it.
  s.restart();
  EXPECT_EQ(s.lookup("k1"), "secret: new secret ");
}

// The cache alone holds the secret, so it is gone with the engine.
TEST(PasswordCommands, WithoutAStoreTheSecretLastsForThisRunOnly) {
  Rig s;
  s.store->available = false;
  s.loop.run(set_secret(*s.engine, "k1", "pw"));
  EXPECT_EQ(s.lookup("k1"), "secret:pw");
  s.restart();
  EXPECT_EQ(s.lookup("k1"), kNoPassword);
}

// Success means that the store returns the same secret when read again, not merely that it took
// the write.
TEST(PasswordCommands, AStoreThatReadsBackSomethingElseDidNotKeepTheSecret) {
  Rig s;
  s.store->read_back = "something else";
  EXPECT_FALSE(s.loop.run(secret_store_set(*s.engine, "k1", "pw")));
  s.store->read_back.reset();
  EXPECT_TRUE(s.loop.run(secret_store_set(*s.engine, "k1", "pw")));
  s.store->available = false;
  EXPECT_FALSE(s.loop.run(secret_store_set(*s.engine, "k1", "pw")));
}

TEST(PasswordCommands, ForgetLeavesNothingBehind) {
  Rig s;
  s.loop.run(set_secret(*s.engine, "k1", "pw"));
  // Written after the secret is set, because setting it deletes the file. Now the cache, the store
  // and the directory each hold something to forget.
  s.dir.write(secret_file_name("k1"), "file secret");
  s.loop.run(forget_secret(*s.engine, "k1"));
  EXPECT_EQ(s.store->item("k1"), std::nullopt);
  EXPECT_FALSE(s.cached("k1"));
  EXPECT_FALSE(fs::exists(s.dir.path / secret_file_name("k1")));
  EXPECT_EQ(s.lookup("k1"), kNoPassword);
  // Forgetting what was never set changes nothing else.
  s.dir.write(secret_file_name("k2"), "other");
  s.loop.run(forget_secret(*s.engine, "never-set"));
  EXPECT_TRUE(fs::exists(s.dir.path / secret_file_name("k2")));
}

TEST(PasswordCommands, AnEmptyIdNeverTouchesTheDirectory) {
  Rig s;
  // 6b31 is the file of "k1". It must survive, and so must the directory, when the id is empty.
  s.dir.write("6b31", "other account");
  s.loop.run(set_secret(*s.engine, "", "pw"));
  s.loop.run(forget_secret(*s.engine, ""));
  EXPECT_TRUE(fs::is_directory(s.dir.path));
  EXPECT_TRUE(fs::exists(s.dir.path / "6b31"));
}

}  // namespace
