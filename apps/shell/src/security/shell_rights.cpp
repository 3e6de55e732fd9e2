/*
 * Declares the page commands of the shell's groups and built-in plugins, and the grants that open
 * them to the window `main`. The grants refer to rights by the identifiers declare_rights forms,
 * so renaming a command here means changing its grant too.
 */
#include "security/shell_rights.h"

#include "app/build_settings.h"

namespace pelora {

PluginRights app_rights() { return declare_rights("app", {"version"}, {"version"}); }
// With an empty default set, "window:default" would allow nothing, so the capability names the
// right itself.
PluginRights window_rights() { return declare_rights("window", {"set_badge_count"}, {}); }
PluginRights opener_rights() { return declare_rights("opener", {"open_url"}, {}); }
PluginRights dialog_rights() { return declare_rights("dialog", {"save"}, {}); }
PluginRights fs_rights() { return declare_rights("fs", {"write_file"}, {}); }
PluginRights notification_rights() {
  std::vector<std::string> all = {"notify", "is_permission_granted", "request_permission"};
  return declare_rights("notification", all, all);
}
PluginRights test_rights() {
  std::vector<std::string> all = {"sleep", "bytes"};
  return declare_rights("test", all, all);
}

std::vector<PluginRights> shell_group_rights() {
  std::vector<PluginRights> out = {app_rights(), window_rights()};
  // Must stay under the same condition as the "test:default" grant, since resolve ends the program
  // on an undeclared right.
  if (build::kTestBuild) out.push_back(test_rights());
  return out;
}

// Schemes outside this list are refused before the opener runs.
std::vector<std::string> opener_url_scope() { return {"https://*", "http://*", "mailto:*", "tel:*"}; }

CapabilitySpec main_capability_spec() {
  CapabilitySpec spec{"main-capability", {"main"}, {}};
  spec.grants = {
      {"app:default", {}},
      {"window:allow-set-badge-count", {}},
      {"dialog:allow-save", {}},
      {"fs:allow-write-file", {}},
      {"notification:default", {}},
      {"opener:allow-open-url", opener_url_scope()},
      {"pelora-push:default", {}},
  };
  if (build::kTestBuild) spec.grants.push_back({"test:default", {}});
  return spec;
}

}  // namespace pelora
