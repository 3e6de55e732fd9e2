#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#include <string>

namespace pelora {

// What path resolution may ask of the process environment; injected so the rules can be tested.
struct PathEnvironment {
  std::function<std::optional<std::string>(const char* name)> getenv;
  std::function<std::optional<std::string>()> passwd_home;  // the user's home from the password database
};

PathEnvironment process_environment();

// The user's home: $HOME when absolute, else the password database's entry when absolute.
std::optional<std::filesystem::path> home_dir(const PathEnvironment& env);

// The XDG base directory named by `var` when it holds an absolute path, else `fallback` under the
// user's home (for example "XDG_DATA_HOME" and ".local/share").
std::optional<std::filesystem::path> xdg_base_dir(const PathEnvironment& env, const char* var, const char* fallback);

// ($XDG_DATA_HOME or ~/.local/share)/<identifier>; relative XDG values are ignored, as the XDG
// base-directory rules say. Nothing when no base can be found.
std::optional<std::filesystem::path> app_data_dir(const PathEnvironment& env);

// ($XDG_CONFIG_HOME or ~/.config)/<identifier>.
std::optional<std::filesystem::path> app_config_dir(const PathEnvironment& env);

// Where the web view keeps the page's storage between runs: data and cache directories named
// pelora-mail under the XDG data and cache bases (outside the application data directory, which
// holds only the close marker and the external-accounts directory).
std::optional<std::filesystem::path> webview_data_dir(const PathEnvironment& env);
std::optional<std::filesystem::path> webview_cache_dir(const PathEnvironment& env);

// The picture the tray icon shows, written at start (the indicator library takes a file, not
// pixels): pelora-mail/tray-icon.png in the user's runtime directory ($XDG_RUNTIME_DIR), else in
// the XDG cache base.
std::optional<std::filesystem::path> tray_icon_file(const PathEnvironment& env);
// The places for that picture in the order to try them: the runtime directory's (when it is set)
// and the cache base's, for a runtime directory that turns out unusable.
std::vector<std::filesystem::path> tray_icon_files(const PathEnvironment& env);

}  // namespace pelora
