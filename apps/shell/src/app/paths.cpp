/*
 * Works out the program's directories and files from the environment, without creating or checking
 * them. Lookups go through PathEnvironment, and a base comes from its XDG variable or else from
 * the home directory. When neither yields an absolute path the result is nothing, which callers
 * must handle.
 */
#include "app/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "app/build_settings.h"

namespace pelora {
namespace {

// Unset, empty and relative values all count as absent, so the caller moves on to its fallback.
std::optional<std::filesystem::path> absolute_value(const std::optional<std::string>& v) {
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

std::optional<std::filesystem::path> xdg_dir(const PathEnvironment& env, const char* var, const char* fallback) {
  // Appends the identifier; the web view and tray paths below use the fixed name "pelora-mail"
  // instead.
  if (auto base = xdg_base_dir(env, var, fallback)) return *base / build::kIdentifier;
  return std::nullopt;
}

}  // namespace

PathEnvironment process_environment() {
  return PathEnvironment{
      [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
      },
      []() -> std::optional<std::string> {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf may return -1 when it has no size to suggest, so 16384 bytes are used then.
        std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd pw{};
        passwd* result = nullptr;
        // A user without an entry gives return value 0 with a null result, so both are tested.
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir)
          return std::nullopt;
        // pw_dir points into buf, so the text is copied before the buffer goes away.
        return std::string(result->pw_dir);
      }};
}

std::optional<std::filesystem::path> home_dir(const PathEnvironment& env) {
  if (auto h = absolute_value(env.getenv("HOME"))) return h;
  // passwd_home may be left empty in an injected environment; calling an empty std::function would
  // throw.
  if (env.passwd_home) return absolute_value(env.passwd_home());
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_base_dir(const PathEnvironment& env, const char* var, const char* fallback) {
  if (auto base = absolute_value(env.getenv(var))) return base;
  if (auto home = home_dir(env)) return *home / fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir(const PathEnvironment& env) {
  return xdg_dir(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> app_config_dir(const PathEnvironment& env) {
  return xdg_dir(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> webview_data_dir(const PathEnvironment& env) {
  if (auto base = xdg_base_dir(env, "XDG_DATA_HOME", ".local/share")) return *base / "pelora-mail" / "webkit";
  return std::nullopt;
}

std::optional<std::filesystem::path> webview_cache_dir(const PathEnvironment& env) {
  if (auto base = xdg_base_dir(env, "XDG_CACHE_HOME", ".cache")) return *base / "pelora-mail" / "webkit";
  return std::nullopt;
}

// Gives just the first choice, equal to the first entry of tray_icon_files; keep the two in step.
std::optional<std::filesystem::path> tray_icon_file(const PathEnvironment& env) {
  if (auto runtime = absolute_value(env.getenv("XDG_RUNTIME_DIR"))) return *runtime / "pelora-mail" / "tray-icon.png";
  if (auto base = xdg_base_dir(env, "XDG_CACHE_HOME", ".cache")) return *base / "pelora-mail" / "tray-icon.png";
  return std::nullopt;
}

// With XDG_RUNTIME_DIR=/run/u and XDG_CACHE_HOME=/c this gives /run/u/pelora-mail/tray-icon.png,
// then /c/pelora-mail/tray-icon.png. The list is empty when no base is found.
std::vector<std::filesystem::path> tray_icon_files(const PathEnvironment& env) {
  std::vector<std::filesystem::path> out;
  if (auto runtime = absolute_value(env.getenv("XDG_RUNTIME_DIR"))) out.push_back(*runtime / "pelora-mail" / "tray-icon.png");
  if (auto base = xdg_base_dir(env, "XDG_CACHE_HOME", ".cache")) out.push_back(*base / "pelora-mail" / "tray-icon.png");
  return out;
}

}  // namespace pelora
