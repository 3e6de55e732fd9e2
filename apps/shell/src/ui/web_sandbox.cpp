#include "ui/web_sandbox.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace pelora {
namespace {

// Where the web view looks for its two helpers (fixed when the web view was built).
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kBusProxy = "/usr/bin/xdg-dbus-proxy";
// The number the trial's system-call filter has in the trial's process.
constexpr int kFilterFd = 3;

// A pipe whose read end yields a system-call filter that allows everything: the trial installs a
// filter the way the web view does, without forbidding anything. -1 when no pipe can be made.
int allow_all_filter() {
  const sock_filter allow{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW};
  int ends[2];
  if (pipe(ends) != 0) return -1;
  bool written = write(ends[1], &allow, sizeof allow) == static_cast<ssize_t>(sizeof allow);
  close(ends[1]);
  if (written) return ends[0];
  close(ends[0]);
  return -1;
}

std::string first_line(const char* text) {
  std::string line(text ? text : "");
  line = line.substr(0, line.find('\n'));
  return line.empty() ? "the sandbox could not be created" : line;
}

}  // namespace

bool web_sandbox_available(std::string& why) {
  for (const char* helper : {kBubblewrap, kBusProxy}) {
    if (!g_file_test(helper, G_FILE_TEST_IS_EXECUTABLE)) {
      why = std::string(helper) + " is missing";
      return false;
    }
  }
  // A program that does nothing, from the system directories the container shows.
  const char* nothing = g_file_test("/usr/bin/true", G_FILE_TEST_IS_EXECUTABLE) ? "/usr/bin/true" : "/bin/true";
  int filter = allow_all_filter();
  if (filter < 0) {
    why = "no pipe for the trial";
    return false;
  }
  const std::string fd = std::to_string(kFilterFd);
  // The namespaces, mounts and filter the web view asks of bubblewrap for a web process.
  std::vector<const char*> argv = {kBubblewrap,    "--die-with-parent", "--unshare-pid", "--unshare-uts",
                                   "--unshare-net", "--unshare-ipc",     "--ro-bind-try", "/usr",
                                   "/usr",          "--ro-bind-try",     "/lib",          "/lib",
                                   "--ro-bind-try", "/lib64",            "/lib64",        "--ro-bind-try",
                                   "/bin",          "/bin",              "--ro-bind",     "/etc",
                                   "/etc",          "--dev",             "/dev",          "--proc",
                                   "/proc",         "--tmpfs",           "/tmp",          "--seccomp",
                                   fd.c_str(),      "--",                nothing,         nullptr};
  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_subprocess_launcher_take_fd(launcher, filter, kFilterFd);
  GError* error = nullptr;
  GSubprocess* trial = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  if (!trial) {
    why = error ? error->message : "bubblewrap could not be started";
    g_clear_error(&error);
    return false;
  }
  gchar* err_text = nullptr;
  bool ran = g_subprocess_communicate_utf8(trial, nullptr, nullptr, nullptr, &err_text, &error);
  bool ok = ran && g_subprocess_get_if_exited(trial) && g_subprocess_get_exit_status(trial) == 0;
  if (!ok) why = error ? std::string(error->message) : first_line(err_text);
  g_clear_error(&error);
  g_free(err_text);
  g_object_unref(trial);
  return ok;
}

void use_web_sandbox(WebKitWebContext* context) {
  std::string why;
  if (web_sandbox_available(why)) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return;
  }
  std::fprintf(stderr, "Pelora Mail: web pages run without the web process sandbox (%s).\n", why.c_str());
  std::fflush(stderr);
}

}  // namespace pelora
