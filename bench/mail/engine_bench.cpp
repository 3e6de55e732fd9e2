// The mail engine side by side with a minimal IMAP client, on one Dovecot server on loopback:
// each scenario runs the engine's command and the same IMAP commands sent by the raw client over
// a TLS connection that is already open, in turns, and prints the median times and their ratio
// engine/raw. Both sides always work on a signed-in session.
//
//   mail_bench [--messages N] [--rounds N]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "mail/base64.h"
#include "mail/commands/ext_commands.h"
#include "mail/imap/connect.h"
#include "mail/messages/list.h"
#include "mail/mod.h"
#include "raw_client.h"
#include "support/shell_command.h"

namespace {

using namespace pelora;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using pelora::mail::testing::run_shell;
using pelora::mail::testing::shell_quoted;

// Owns a Dovecot instance and its temporary directory. `start` fills in the port and the sign-in
// data, and the destructor stops the server and deletes the directory, also when `start` failed
// halfway, since `root` is set before the server is launched.
struct Server {
  std::string root;
  uint16_t port = 0;
  std::string user, password;

  bool start() {
    char tmpl[] = "/tmp/pelora-mail-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    root = tmpl;
    // mkdtemp makes the directory with mode 0700; 0755 lets processes of other users reach what
    // lies below it.
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    bool ok = false;
    const std::string out =
        run_shell("/usr/bin/python3 " + shell_quoted(std::string(PELORA_PEERS_DIR) + "/dovecot.py") + " up --root " +
                      shell_quoted(root + "/d") + " --ca " + shell_quoted(PELORA_TEST_CA_DIR) +
                      " --instance bench --owner-pid " + std::to_string(::getpid()),
                  ok);
    if (!ok) return false;
    // With exceptions turned off, output that is not JSON gives a discarded value, which the
    // is_object test below turns into a plain failure.
    const auto j = json::parse(out, nullptr, false);
    if (!j.is_object() || !j.contains("bench")) return false;
    port = j["bench"]["imaps_port"];
    user = j["bench"]["user"];
    password = j["bench"]["password"];
    return true;
  }
  ~Server() {
    // An empty `root` means no directory was made, so there is nothing to stop or delete.
    if (root.empty()) return;
    bool ok = false;
    run_shell("/usr/bin/python3 " + shell_quoted(std::string(PELORA_PEERS_DIR) + "/dovecot.py") + " down --root " +
                  shell_quoted(root + "/d"),
              ok);
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// --- Seeding -------------------------------------------------------------------------------

const char* const kWords[] = {"meeting", "report",  "invoice", "holiday", "project", "update", "budget", "review",
                              "lunch",   "release", "plan",    "draft",   "team",    "notes",  "travel", "order"};

// Joins `n` words with single spaces. The 16 is the length of kWords and must change with it.
std::string words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(i ? " " : "") + kWords[rng() % 16];
  return out;
}

// A message of about 1.5 KB: text and HTML alternatives; one in a hundred mentions "needle".
std::string list_message(std::mt19937& rng, int i) {
  // Messages 7, 107, 207 and so on match, so the default 50,000 messages give 500 hits, far more
  // than the search's page of 50. The word is not in kWords, so no other message matches by
  // chance.
  const std::string subject = words(rng, 4) + (i % 100 == 7 ? " needle" : "") + " #" + std::to_string(i);
  const std::string text = words(rng, 80);
  // Adding 10 keeps the minutes at two digits, from 10 to 59.
  return "From: Sender " + std::to_string(i % 37) + " <sender" + std::to_string(i % 37) +
         "@example.test>\r\nTo: alice@example.test\r\nSubject: " + subject + "\r\nDate: Tue, 2 Jan 2024 10:" +
         std::to_string(10 + i % 50) + ":00 +0000\r\nMessage-ID: <m" + std::to_string(i) +
         "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n--alt\r\nContent-Type: text/html; "
         "charset=utf-8\r\n\r\n<html><body><p>" + text + "</p></body></html>\r\n--alt--\r\n";
}

// About 20 MB: a short text and a base64 attachment.
std::string large_message(std::mt19937& rng, int i) {
  // Base64 turns 3 bytes into 4 characters, so 15,000,000 bytes become 20,000,000 characters, and
  // the line ends add about half a million more.
  std::string data(15'000'000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const std::string b64 = mail::base64_encode(data);
  std::string lines;
  // Two bytes of CRLF for each 76 characters come to one extra byte for each 38.
  lines.reserve(b64.size() + b64.size() / 38);
  for (size_t p = 0; p < b64.size(); p += 76) lines.append(b64, p, 76).append("\r\n");
  return "From: big@example.test\r\nSubject: Large " + std::to_string(i) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: "
         "text/plain\r\n\r\nThe data.\r\n--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + lines + "--b--\r\n";
}

// Runs one coroutine to its end on the calling thread and returns its result. An exception thrown
// in the coroutine comes out of `f.get()`.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> work) {
  // co_spawn needs a default value to hand over when the coroutine throws; wrapping the result in
  // an optional spares T a default constructor.
  auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
  auto f = asio::co_spawn(io, wrapped(std::move(work)), asio::use_future);
  // A context that ran out of work stays stopped. Without the restart, the second call's run()
  // would return at once and the future would never become ready.
  io.restart();
  io.run();
  return std::move(*f.get());
}

// Fills the server over one IMAP session: the folder "Big" for listing and searching, "Large" for
// the big messages, and F000 to F099 to make the folder list long. It must finish before anything
// is measured. False means that the sign-in or an append failed.
bool seed(const Server& s, int messages) {
  asio::io_context io;
  mail::Account a;
  a.id = "seed";
  a.username = s.user;
  a.imap = {"localhost", s.port, mail::Security::Tls};
  a.smtp = {"localhost", 1, mail::Security::Tls};
  auto session = run_on(io, mail::connect_imap(a, s.password, 20s));
  if (!session) return false;
  mail::imap::Client& c = *session->client;
  // True only when a reply came and its status was OK; each command is finished before the next is
  // sent.
  auto ok = [&](mail::imap::Command command) {
    auto done = run_on(io, c.run(std::move(command)));
    return done && done->ok();
  };
  // The fixed seed makes the same messages in every run, so runs can be compared.
  std::mt19937 rng(42);
  for (const char* folder : {"Big", "Large"}) ok(mail::imap::Command("CREATE").string(folder));
  for (int f = 0; f < 100; ++f) {
    char name[8];
    std::snprintf(name, sizeof name, "F%03d", f);
    ok(mail::imap::Command("CREATE").string(name));
  }
  // MULTIAPPEND: many messages in one APPEND.
  for (int first = 0; first < messages; first += 500) {
    // Each batch holds at most 500 messages: 1200 messages go out as 500, 500 and 200.
    mail::imap::Command append("APPEND");
    append.string("Big");
    for (int i = first; i < std::min(messages, first + 500); ++i) append.literal(list_message(rng, i));
    if (!ok(std::move(append))) return false;
    std::cerr << "\rseeded " << std::min(messages, first + 500) << " of " << messages << " messages" << std::flush;
  }
  std::cerr << "\n";
  for (int i = 0; i < 5; ++i) {
    if (!ok(mail::imap::Command("APPEND").string("Large").literal(large_message(rng, i)))) return false;
  }
  // Dovecot builds its index and caches the list's fields on the first reads.
  ok(mail::imap::Command("SELECT").string("Big"));
  // These are the same items the list scenarios fetch, so the fields they need are the ones
  // cached. The result is not checked because this only warms the server.
  ok(mail::imap::Command("FETCH").raw("1:*").raw(mail::kListItems));
  return true;
}

// --- Measuring ------------------------------------------------------------------------------

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy. For an even count it takes the upper of the two middle values: of 4 values
// the third smallest. No values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The process's resident memory in kB as /proc/self/status gives it ("VmRSS" now, "VmHWM" the peak
// since the last reset).
long status_kb(const std::string& key) {
  // A line reads like "VmRSS:   1234 kB"; atol skips the blanks and stops before the unit. A
  // missing key or file gives -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// How far resident memory rises above its level before `work` while `work` runs, in bytes: freed
// memory goes back to the system first, then the peak is reset (writing 5 to clear_refs).
long long peak_growth(const std::function<void()>& work) {
  malloc_trim(0);
  // The temporary stream is flushed and closed at the end of this statement, so the peak is
  // already reset when the level is read below.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kb("VmRSS");
  work();
  const long peak = status_kb("VmHWM");
  if (before < 0 || peak < 0) return -1;
  // The values are in kB: 100,000 before and a peak of 160,000 give 61,440,000 bytes.
  return static_cast<long long>(peak - before) * 1024;
}

// The engine side of each comparison: a mail engine with its own thread pool and one account.
// `call` starts a command on the pool and blocks the calling thread until the answer is there, so
// the time measured around it covers the whole command.
struct Engine {
  // As many workers as the program's runtime has.
  asio::thread_pool pool{std::max(2u, std::thread::hardware_concurrency())};
  mail::Engine engine{std::nullopt};
  json config;

  Engine(const Server& s) {
    // The password is stored under "b1", the id the configuration below carries, so the two must
    // stay equal.
    engine.secret_cache["b1"] = s.password;
    config = {{"id", "b1"},
              {"email", "alice@example.test"},
              {"username", s.user},
              {"imap", {{"host", "localhost"}, {"port", s.port}, {"security", "tls"}}},
              {"smtp", {{"host", "localhost"}, {"port", 1}, {"security", "tls"}}}};
  }
  // Waits for work still on the pool before the members are destroyed, because coroutines there
  // hold a reference to `engine`.
  ~Engine() { pool.join(); }

  // Runs a command as the shell does; its answer's size in bytes, or -1 for an error.
  long long call(const std::string& name, json args) {
    // `args` is this call's own copy, so the account can be added without touching the caller's
    // object.
    args["config"] = config;
    for (const auto& c : mail::ext_commands()) {
      if (c.name != name) continue;
      // get() also rethrows what the command's coroutine threw.
      auto a = asio::co_spawn(pool, c.body(engine, std::move(args)), asio::use_future).get();
      if (a.kind() == bridge::CommandAnswer::Kind::Error) {
        std::cerr << name << ": " << a.text() << "\n";
        return -1;
      }
      return static_cast<long long>(a.kind() == bridge::CommandAnswer::Kind::Bytes ? a.data().size() : a.text().size());
    }
    return -1;
  }
};

struct Row {
  std::string name;
  double engine_ms, raw_ms;
};

// Times both sides in turns rather than in two blocks, so a slow spell of the machine falls on
// both alike. The first run of each is not counted, which keeps one-time costs out of the medians.
Row measure(const std::string& name, int rounds, const std::function<void()>& engine_side,
            const std::function<void()>& raw_side) {
  engine_side();  // warm both
  raw_side();
  std::vector<double> e, r;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    engine_side();
    // One reading ends the engine's time and starts the raw client's, so nothing falls between
    // them.
    auto t1 = Clock::now();
    raw_side();
    auto t2 = Clock::now();
    e.push_back(ms(t1 - t0));
    r.push_back(ms(t2 - t1));
  }
  return {name, median(e), median(r)};
}

// Collects the numbers of the "* SEARCH" lines, highest first: "* SEARCH 3 9 120" gives 120, 9, 3.
// Reading a number skips blanks and the carriage return at the line's end.
std::vector<uint32_t> numbers_of_search(const std::string& reply) {
  std::vector<uint32_t> out;
  std::istringstream in(reply);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("* SEARCH", 0) != 0) continue;
    std::istringstream words(line.substr(8));
    uint32_t n;
    while (words >> n) out.push_back(n);
  }
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = 50'000, rounds = 15;
  // Options are read in pairs; an unknown name is skipped with its value, and a last option
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--messages") messages = std::atoi(argv[i + 1]);
    else if (k == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  // Declared before the engine and the raw client, so it is destroyed after them and the server
  // outlives their connections. The early returns below stop it as well.
  Server server;
  if (!server.start()) {
    std::cerr << "Dovecot did not start\n";
    return 1;
  }
  const auto seeding = Clock::now();
  if (!seed(server, messages)) {
    std::cerr << "seeding failed\n";
    return 1;
  }
  std::cerr << "seeded in " << ms(Clock::now() - seeding) / 1000 << " s\n";

  Engine engine(server);
  pelora::bench::RawClient raw;
  // An empty reply counts as a failed sign-in.
  if (!raw.open(server.port, std::string(PELORA_TEST_CA_DIR) + "/ca.pem") ||
      raw.run("LOGIN \"" + server.user + "\" \"" + server.password + "\"").empty()) {
    std::cerr << "raw client could not sign in\n";
    return 1;
  }
  const std::string items = mail::kListItems;
  std::vector<Row> rows;

  auto list = [&](uint32_t position, uint32_t limit) {
    // The raw side fetches the range that listing_range gives for the same position and limit, so
    // both sides are asked for the same page.
    const auto range = mail::listing_range(static_cast<uint32_t>(messages), position, limit).value();
    const std::string set = std::to_string(range.start) + ":" + std::to_string(range.end);
    rows.push_back(measure(
        "ext_list " + std::to_string(limit) + " at " + std::to_string(position), rounds,
        [&] { engine.call("ext_list", {{"folder", "Big"}, {"position", position}, {"limit", limit}}); },
        [&] {
          // The folder is selected anew in each round, so that cost is part of the raw time.
          raw.run("SELECT \"Big\"");
          raw.run("FETCH " + set + " " + items);
        }));
  };
  list(0, 50);
  list(static_cast<uint32_t>(messages / 2), 50);
  list(0, 500);
  list(static_cast<uint32_t>(messages / 2), 500);

  // Slower scenarios run fewer rounds, but at least 3: the default 15 gives 3 here and 5 where it
  // is divided by 3.
  rows.push_back(measure(
      "ext_list search, page of 50", std::max(3, rounds / 5),
      [&] { engine.call("ext_list", {{"folder", "Big"}, {"search", "needle"}}); },
      [&] {
        raw.run("SELECT \"Big\"");
        // IMAP's OR takes exactly two keys, so three alternatives need a nested OR. UID SEARCH
        // returns UIDs, which is why the fetch below must be a UID FETCH.
        auto hits = numbers_of_search(raw.run("UID SEARCH OR FROM \"needle\" OR SUBJECT \"needle\" TEXT \"needle\""));
        // The numbers are sorted from the highest, so this keeps the 50 highest UIDs.
        if (hits.size() > 50) hits.resize(50);
        std::string set;
        for (uint32_t u : hits) set += (set.empty() ? "" : ",") + std::to_string(u);
        // A FETCH with an empty set is not valid IMAP, so no hits means no fetch.
        if (!set.empty()) raw.run("UID FETCH " + set + " " + items);
      }));

  // Five large messages in turn: the engine's cache of four never holds the next one.
  int next_engine = 0, next_raw = 0;
  // Each side has its own counter, so both go through UIDs 1, 2, 3, 4, 5, 1 in the same order, the
  // warm-up run included.
  rows.push_back(measure(
      "ext_get of a 20 MB message", std::max(3, rounds / 3),
      [&] { engine.call("ext_get", {{"folder", "Large"}, {"uid", 1 + (next_engine++ % 5)}}); },
      [&] {
        raw.run("SELECT \"Large\"");
        // BODY.PEEK[] does not set the \Seen flag, so a round leaves the message as the next one
        // expects it.
        raw.run("UID FETCH " + std::to_string(1 + (next_raw++ % 5)) + " (UID FLAGS RFC822.SIZE BODY.PEEK[])");
      }));

  // Peak memory of a first ext_get of the 20 MB message on a new engine (nothing cached, no buffer
  // kept from earlier replies), beside the raw client's fetch of it on a new connection.
  long long answer = 0;
  // The length of the raw client's whole fetch reply; both ratios printed at the end are divided
  // by it.
  size_t message_size = 0;
  long long engine_peak = -1, raw_peak = -1;
  {
    // The block ends this engine before the raw client is measured, so its memory can be given
    // back first. The figure is for the whole process, so work on the pool's threads counts too.
    Engine fresh(server);
    fresh.call("ext_folders", json::object());  // signed in, so that only the message is measured
    engine_peak = peak_growth([&] { answer = fresh.call("ext_get", {{"folder", "Large"}, {"uid", 1}}); });
  }
  {
    pelora::bench::RawClient fresh;
    if (fresh.open(server.port, std::string(PELORA_TEST_CA_DIR) + "/ca.pem") &&
        !fresh.run("LOGIN \"" + server.user + "\" \"" + server.password + "\"").empty()) {
      // Sign-in and SELECT stay outside the measured call; only the fetch and its reply count.
      fresh.run("SELECT \"Large\"");
      raw_peak = peak_growth(
          [&] { message_size = fresh.run("UID FETCH 1 (UID FLAGS RFC822.SIZE BODY.PEEK[])").size(); });
    }
  }

  rows.push_back(measure(
      "ext_folders, 100 folders", std::max(3, rounds / 3), [&] { engine.call("ext_folders", json::object()); },
      [&] {
        // The raw side lists the folders and then sends one STATUS after another, waiting for each
        // reply.
        const std::string listing = raw.run("LIST \"\" *");
        std::istringstream in(listing);
        std::string line;
        while (std::getline(in, line)) {
          if (line.rfind("* LIST", 0) != 0) continue;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          // The name is the text after the last space: `* LIST (\HasNoChildren) "/" F007` gives
          // F007. This holds because the seeded folder names have no spaces.
          std::string name = line.substr(line.rfind(' ') + 1);
          // A \Noselect entry is no mailbox, and STATUS on it would fail.
          if (line.find("\\Noselect") != std::string::npos) continue;
          // The server may send a name with or without quotes; a quoted one is passed on as it is.
          if (name.front() != '"') name = "\"" + name + "\"";
          raw.run("STATUS " + name + " (MESSAGES UNSEEN)");
        }
      }));

  std::printf("\n%-32s %12s %12s %8s\n", "scenario (median)", "engine ms", "raw ms", "ratio");
  for (const auto& r : rows) {
    // A ratio below 1 means the engine was faster: 6 ms against 8 ms prints 0.75. A raw time of 0
    // prints 0 instead of dividing by it.
    std::printf("%-32s %12.2f %12.2f %8.2f\n", r.name.c_str(), r.engine_ms, r.raw_ms,
                r.raw_ms > 0 ? r.engine_ms / r.raw_ms : 0.0);
  }
  // Megabytes are decimal here, unlike the 1024-byte kB of the memory readings, which peak_growth
  // has already turned into bytes.
  const double mb = 1e6;
  std::printf("\npeak memory of a first ext_get: %.1f MB above the level before (%.2f times the %.1f MB "
              "fetch reply; answer %.1f KB); the raw client's fetch: %.1f MB (%.2f times)\n",
              engine_peak / mb, engine_peak / static_cast<double>(message_size), message_size / mb, answer / 1e3,
              raw_peak / mb, raw_peak / static_cast<double>(message_size));
  std::printf("\n%d messages in the listed folder; ratio = engine / raw, measured in this run.\n", messages);
  return 0;
}
