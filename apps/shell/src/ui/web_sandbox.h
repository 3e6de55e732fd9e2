#pragma once
#include <webkit2/webkit2.h>

#include <string>

namespace pelora {

// Whether this system can make the web view's process sandbox: the web view starts its web
// processes inside a bubblewrap container (their own process, network, host-name and IPC
// namespaces, a read-only view of the system without the user's files, a system-call filter) and
// talks to the session bus only through a filtering proxy. Both helpers must exist and the
// container must be creatable here: containers and CI machines often allow no new namespaces or
// no second proc file system. The web view itself cannot recover when that fails (it aborts while
// starting its first web process), so it is tried here first, the same way, with a command that
// does nothing. `why` receives the reason when it answers false.
bool web_sandbox_available(std::string& why);

// Turns the sandbox on for every web process of `context` when this system can make it; otherwise
// the pages run without it and standard error says so once. Call before the context starts any
// web process.
void use_web_sandbox(WebKitWebContext* context);

}  // namespace pelora
