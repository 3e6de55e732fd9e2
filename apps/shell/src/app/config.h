#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/semver.h"
#include "security/capability.h"

namespace pelora {

struct AssetTableData;

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  bool create_at_start = true;
  std::string url;  // a page of the embedded asset table
  bool shell_handles_file_drops = false;
  bool centered = true;
  std::optional<int32_t> x, y;
  uint32_t width = 0, height = 0;
  uint32_t min_width = 0, min_height = 0;
  std::optional<uint32_t> max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus_when_shown = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool always_below = false, always_on_top = false;
  bool on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool private_browsing = false;
  bool keyboard_zoom = false;
  bool browser_extensions = false;
  bool developer_tools = false;
  bool scripts_disabled = false;
};

struct SecuritySettings {
  std::string content_security_policy;
  bool freeze_prototypes = false;
  bool extend_policy_when_served = true;  // script-src gets the script digests
  bool local_file_protocol = false;
  bool isolation_frame = false;
};

struct AppConfig {
  std::string product_name;
  std::string version_text;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  bool page_interface = true;        // `__SHELL__` is defined in every page
  bool app_id_from_identifier = false;  // the identifier is not the toolkit's application id
  std::span<const uint8_t> window_icon_rgba;  // 32 x 32, 8-bit RGBA, rows from the top
  static constexpr int kWindowIconSize = 32;
};

// Everything the shell is given at build time, materialised once at start.
struct GeneratedContext {
  AppConfig config;
  const AssetTableData* assets = nullptr;
  // What the window `main` may call of the plugins' commands.
  PageCapability capability;
};

// Builds the record from the build-time data. Ends the process (internal error) when the version
// text is not a semantic version.
AppConfig build_app_config(std::span<const uint8_t> window_icon_rgba);

// `rights` are the rights that the registered plugins and the shell's own operation groups declare;
// the page capability is resolved against them.
GeneratedContext generated_context(const AssetTableData& assets, std::span<const uint8_t> window_icon_rgba,
                                   std::span<const PluginRights> rights);

// Runs generated_context on a thread of its own with an 8 MiB stack and waits for it.
GeneratedContext generated_context_on_config_thread(const AssetTableData& assets,
                                                    std::span<const uint8_t> window_icon_rgba,
                                                    std::span<const PluginRights> rights);

const WindowConfig& main_window_config(const AppConfig& config);

}  // namespace pelora
