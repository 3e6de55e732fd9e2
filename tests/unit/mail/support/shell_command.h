#pragma once
// Running helper programs (the peers' start scripts, independent clients) from C++ tests and
// benchmarks through the shell.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace pelora::mail::testing {

// `s` as one shell word, whatever it holds.
inline std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `command` through the shell and returns its standard output; `ok` tells whether it ran and
// ended with status 0.
inline std::string run_shell(const std::string& command, bool& ok) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    ok = false;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

}  // namespace pelora::mail::testing
