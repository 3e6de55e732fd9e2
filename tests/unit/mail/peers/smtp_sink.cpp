/*
 * Runs a Python SMTP server as a child process and lets tests steer it and collect what it
 * received. The constructor starts it and reads one line of JSON with its pid, ports and
 * credentials; from then on both sides talk through files in a temporary directory. If the start
 * fails, ok_ stays false and error_ says why, so tests check that before using the rest.
 */
#include "peers/smtp_sink.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelora::mail::testing {

namespace fs = std::filesystem;

namespace {
// A file that can't be opened reads as an empty string, which take_auth_log() relies on when
// nothing was logged.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
}  // namespace

SmtpSink& SmtpSink::get() {
  static SmtpSink sink;
  return sink;
}

SmtpSink::SmtpSink() {
  // A writable array, because mkdtemp() replaces the X's in place.
  char tmpl[] = "/tmp/pelora-smtp-sink-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    error_ = "cannot make a temporary directory";
    return;
  }
  dir_ = tmpl;
  // exec makes Python replace the shell that popen() starts.
  const std::string command = "exec /usr/bin/python3 '" + std::string(PELORA_PEERS_DIR) + "/smtp_sink.py' --dir '" +
                              dir_ + "' --ca '" + PELORA_TEST_CA_DIR + "' --owner-pid " + std::to_string(::getpid());
  pipe_ = ::popen(command.c_str(), "r");
  if (pipe_ == nullptr) {
    error_ = "cannot start smtp_sink.py";
    return;
  }
  char line[4096];
  if (std::fgets(line, sizeof line, pipe_) == nullptr) {
    error_ = "smtp_sink.py did not start (see " + dir_ + "/smtp.log)";
    return;
  }
  // With exceptions off, bad JSON gives a discarded value, which is no object either.
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) {
    error_ = std::string("smtp_sink.py printed no JSON: ") + line;
    return;
  }
  pid_ = j.at("pid").get<int>();
  user_ = j.at("user").get<std::string>();
  password_ = j.at("password").get<std::string>();
  token_ = j.at("token").get<std::string>();
  for (const auto& [name, port] : j.at("ports").items()) ports_[name] = port.get<uint16_t>();
  ok_ = true;
}

SmtpSink::~SmtpSink() {
  // The signal goes first because pclose() waits for the child to exit. A pid of 0 would signal
  // the whole process group.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  if (pipe_ != nullptr) ::pclose(pipe_);
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

uint16_t SmtpSink::port(const std::string& listener) const {
  const auto it = ports_.find(listener);
  return it == ports_.end() ? 0 : it->second;
}

void SmtpSink::control(const nlohmann::json& faults) {
  const fs::path path = fs::path(dir_) / "control.json";
  if (faults.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
    return;
  }
  const fs::path tmp = fs::path(dir_) / "control.json.tmp";
  // The temporary stream is closed at the end of this statement, so the rename puts a complete
  // file in place.
  std::ofstream(tmp) << faults.dump();
  fs::rename(tmp, path);
}

std::vector<SinkMessage> SmtpSink::take_messages() {
  std::vector<fs::path> metas;
  for (const auto& entry : fs::directory_iterator(fs::path(dir_) / "msgs")) {
    // Paths are collected first, so that nothing is deleted during the iteration.
    if (entry.path().extension() == ".json") metas.push_back(entry.path());
  }
  std::sort(metas.begin(), metas.end());
  std::vector<SinkMessage> out;
  for (const auto& meta : metas) {
    fs::path eml = meta;
    eml.replace_extension(".eml");
    out.push_back({nlohmann::json::parse(read_file(meta)), read_file(eml)});
    fs::remove(meta);
    fs::remove(eml);
  }
  return out;
}

std::vector<nlohmann::json> SmtpSink::take_auth_log() {
  const fs::path path = fs::path(dir_) / "auth.jsonl";
  std::vector<nlohmann::json> out;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  std::error_code ec;
  fs::remove(path, ec);
  return out;
}

}  // namespace pelora::mail::testing
