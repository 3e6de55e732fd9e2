#pragma once
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/plugin.h"
#include "bridge/command_table.h"
#include "bridge/native_commands.h"

namespace pelora {

class Shell;
class MainWindow;

// Where the page's calls enter the shell. It owns the per-run key, injects the page scripts into
// the window's web view, takes the command channel's requests from the page scheme, routes each
// call (capability check, plugins, the command table) and carries the answers back; it also
// delivers the window's focus events, whether the window can be seen, and the keys the page left
// unused, to the page.
class CommandBridge final : public bridge::CommandHost {
 public:
  CommandBridge(Shell& shell, const PluginRegistry& plugins, std::vector<bridge::ExtCommand> ext);
  ~CommandBridge() override;

  // The page scheme's first look at a request: true when it was addressed to the command channel
  // (it is then answered now or later, or refused).
  bool take_request(WebKitURISchemeRequest* request);

  // Injects the page scripts into the window's web view (before its first load), follows the
  // window's keyboard focus and whether it can be seen, and hands the page the keys it left unused.
  void attach(MainWindow& window);

  // A web, mail or telephone address the window will not show (a link followed in the page, or in
  // a message frame, whose document runs no script and so never reaches the page's click
  // listeners): the page's link rules decide what opens it (`shell://link`). A page that takes no
  // such event leaves it to the desktop's handler.
  void offer_link(const std::string& uri);

  // CommandHost
  void request_exit(int status) override;
  std::optional<std::string> print(std::string_view window) override;
  mail::Engine* engine() override;

 private:
  struct Groups;
  void route(bridge::CommandCall call);
  void dispatch_request(WebKitURISchemeRequest* request, std::string name, std::vector<uint8_t> body);
  // Reads the next piece of a request's body (a BodyRead), up to its limit.
  void read_body(void* pending);
  void open_with_system(const std::string& uri);
  // Hands an event to the `onWindowEvent` handlers of the window's page (one of the program's own).
  void emit(std::string_view event, const nlohmann::json& payload);

  Shell& shell_;
  const PluginRegistry& plugins_;
  bridge::CommandTable table_;
  std::string key_;
  std::unique_ptr<Groups> groups_;
  WebKitWebView* view_ = nullptr;
  int window_active_ = -1;  // -1 unknown, 0 no, 1 yes
  // Whether the window can be seen: shown (not hidden to the tray), not minimised, not fully covered.
  struct Sight {
    bool mapped = false;
    bool minimised = false;
    bool covered = false;
    bool seen() const { return mapped && !minimised && !covered; }
  };
  Sight sight_;
  bool told_seen_ = true;  // what the page was last told; a page starts out assuming it is seen
  void sight_changed();
};

}  // namespace pelora
