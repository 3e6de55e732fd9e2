/*
 * Ends the process with a line on standard error, after turning an uncaught exception, if there is
 * one, into its text.
 */
#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

namespace pelora {

void fatal(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  // write(2) rather than stdio: this may run on any thread, in any state.
  const char* p = line.data();
  size_t left = line.size();
  // write may accept only part of the line, so the rest is retried; an error stops the loop and
  // abort still follows.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::abort();
}

namespace {
[[noreturn]] void on_terminate() {
  std::string text = "error while running Pelora Mail: ";
  // This is null when terminate was reached without an active exception.
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      text += e.what();
    } catch (...) {
      text += "unknown exception";
    }
  } else {
    text += "terminate called";
  }
  fatal(text);
}
}  // namespace

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace pelora
