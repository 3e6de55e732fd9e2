/*
 * Prepares certificates and real Dovecot servers once for the whole test program and takes them
 * down at the end. main registers the environment, so GoogleTest runs SetUp before the first test
 * and TearDown after the last. SetUp fills one global record that tests read through peers(); when
 * a checked step fails, it leaves a message in error and returns before ok is set. During the
 * tests, kick uses the config path stored there to close a user's sessions.
 */
#include "peers/environment.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/shell_command.h"

namespace pelora::mail::testing {

namespace {
// Written during SetUp and only read afterwards, so tests and their server threads need no lock.
Peers g_peers;
}  // namespace

const Peers& peers() { return g_peers; }

void PeerEnvironment::SetUp() {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/pelora-mail-peers-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    g_peers.error = "cannot make a temporary directory";
    return;
  }
  // Stored as soon as the directory exists, so that TearDown cleans up even when a later step
  // fails.
  g_peers.root = tmpl;
  // Dovecot's own processes (other users) must be able to enter it.
  ::chmod(tmpl, 0755);
  const std::string peers_dir = PELORA_PEERS_DIR;
  const std::string ca_dir = PELORA_TEST_CA_DIR;
  const std::string python = "/usr/bin/python3 ";

  bool ok = false;
  // The two runs are joined by &&, so one flag covers both certificates.
  run_shell(python + shell_quoted(peers_dir + "/certs.py") + " server --ca " + shell_quoted(ca_dir) + " --kind good --out " +
          shell_quoted(g_peers.root + "/fake-tls") + " && " + python + shell_quoted(peers_dir + "/certs.py") +
          " server --ca " + shell_quoted(ca_dir) + " --kind self-signed --out " + shell_quoted(g_peers.root + "/fake-self-signed"),
      ok);
  if (!ok) {
    g_peers.error = "certs.py failed";
    return;
  }
  g_peers.cert_file = g_peers.root + "/fake-tls/cert.pem";
  g_peers.key_file = g_peers.root + "/fake-tls/key.pem";
  g_peers.self_signed_cert_file = g_peers.root + "/fake-self-signed/cert.pem";
  g_peers.self_signed_key_file = g_peers.root + "/fake-self-signed/key.pem";

  // The part before "=" is the name tests look up: "basic=good:basic" is found as "basic".
  const std::string out = run_shell(python + shell_quoted(peers_dir + "/dovecot.py") + " up --root " +
                                  shell_quoted(g_peers.root + "/dovecot") + " --ca " + shell_quoted(ca_dir) +
                                  " --instance main --instance basic=good:basic --instance expired=expired"
                                  " --instance wrong-name=wrong-name --instance self-signed=self-signed"
                                  " --instance engine --instance names=good:names --instance gmail=good:gmail"
                                  " --instance mail --instance mail-basic=good:basic --instance large"
                                  " --owner-pid " +
                                  std::to_string(::getpid()),
                              ok);
  if (!ok) {
    g_peers.error = "Dovecot did not start (see the output above)";
    return;
  }
  // With exceptions off, unreadable text gives a discarded value, which is no object either, so
  // one check catches both cases.
  const auto j = nlohmann::json::parse(out, nullptr, false);
  if (!j.is_object()) {
    g_peers.error = "dovecot.py printed no JSON: " + out;
    return;
  }
  for (const auto& [name, v] : j.items()) {
    Dovecot d;
    d.imap_port = v.at("imap_port").get<uint16_t>();
    d.imaps_port = v.at("imaps_port").get<uint16_t>();
    d.user = v.at("user").get<std::string>();
    d.password = v.at("password").get<std::string>();
    d.tricky_user = v.at("tricky_user").get<std::string>();
    d.tricky_password = v.at("tricky_password").get<std::string>();
    d.dir = v.at("dir").get<std::string>();
    d.config = v.at("config").get<std::string>();
    g_peers.dovecot[name] = d;
  }
  // Set last, so true means that every instance was read in full.
  g_peers.ok = true;
}

bool kick(const Dovecot& d, const std::string& user) {
  bool ok = false;
  run_shell("doveadm -c " + shell_quoted(d.config) + " kick " + shell_quoted(user) + " >/dev/null 2>&1", ok);
  return ok;
}

void PeerEnvironment::TearDown() {
  // An empty root means that no directory was made and so nothing was started.
  if (g_peers.root.empty()) return;
  bool ok = false;
  // Runs after a failed start too, as some servers may be up. They are stopped before their
  // directory is removed.
  run_shell("/usr/bin/python3 " + shell_quoted(std::string(PELORA_PEERS_DIR) + "/dovecot.py") + " down --root " +
                shell_quoted(g_peers.root + "/dovecot"),
            ok);
  std::error_code ec;
  std::filesystem::remove_all(g_peers.root, ec);
}

}  // namespace pelora::mail::testing

int main(int argc, char** argv) {
  // The scripted servers may write to a client that has gone: that must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new pelora::mail::testing::PeerEnvironment);
  // The environment must be registered before this call, which runs it around the tests.
  return RUN_ALL_TESTS();
}
