#pragma once

namespace pelora {

// Follows whether a tray host runs on the session bus: the status-notifier watcher, through which
// tray hosts learn of icons, has an owner. Without a reachable bus there is never a host. Lives until
// the process ends; its answers arrive on the main thread.
class TrayHostWatch {
 public:
  TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool present() const { return present_; }

 private:
  bool present_ = false;
};

}  // namespace pelora
