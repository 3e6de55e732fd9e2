/*
 * Assembles the shell's start-up record from build settings, the asset table and the declared
 * rights. The threaded variant makes the same generated_context call on a larger stack and blocks
 * until it is done. The result points at the asset table and only views the icon's pixels, so both
 * must outlive it.
 */
#include "app/config.h"

#include <pthread.h>

#include "app/build_settings.h"
#include "app/fatal.h"
#include "security/csp.h"
#include "security/shell_rights.h"

namespace pelora {

AppConfig build_app_config(std::span<const uint8_t> window_icon_rgba) {
  AppConfig c;
  c.product_name = build::kProductName;
  c.version_text = build::kVersion;
  c.identifier = build::kIdentifier;

  auto version = parse_semver(c.version_text);
  if (!version) fatal(std::string("error while running Pelora Mail: the version is not a semantic version: ") + build::kVersion);
  c.package = PackageInfo{c.product_name, *version, "Tarnwick Cloud Services", c.product_name, "pelora-mail"};

  WindowConfig w;
  // main_window_config searches for this label; changing it here alone would make that lookup end
  // the process.
  w.label = "main";
  w.url = "index.html";
  w.width = 1200;
  w.height = 800;
  w.min_width = 360;
  w.min_height = 520;
  w.title = c.product_name;
  c.windows.push_back(std::move(w));

  c.security.content_security_policy = base_policy(build_origins());
  c.window_icon_rgba = window_icon_rgba;
  return c;
}

GeneratedContext generated_context(const AssetTableData& assets, std::span<const uint8_t> window_icon_rgba,
                                   std::span<const PluginRights> rights) {
  return GeneratedContext{build_app_config(window_icon_rgba), &assets,
                          PageCapability::resolve(main_capability_spec(), rights)};
}

namespace {
struct ConfigJob {
  const AssetTableData* assets;
  std::span<const uint8_t> icon;
  std::span<const PluginRights> rights;
  GeneratedContext result;
};

void* run_config_job(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  job->result = generated_context(*job->assets, job->icon, job->rights);
  return nullptr;
}
}  // namespace

GeneratedContext generated_context_on_config_thread(const AssetTableData& assets,
                                                    std::span<const uint8_t> window_icon_rgba,
                                                    std::span<const PluginRights> rights) {
  // The job can live in this stack frame because every way out either joins the thread or ends the
  // process.
  ConfigJob job{&assets, window_icon_rgba, rights, {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) fatal("error while running Pelora Mail: cannot prepare the configuration thread");
  // 8u << 20 is 8 × 1,048,576 = 8,388,608 bytes.
  if (pthread_attr_setstacksize(&attr, 8u << 20) != 0)
    fatal("error while running Pelora Mail: cannot size the configuration thread");
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_config_job, &job);
  // The attributes matter only while the thread is created, so they are released before rc is
  // examined.
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("error while running Pelora Mail: cannot start the configuration thread");
  if (pthread_join(thread, nullptr) != 0) fatal("error while running Pelora Mail: cannot join the configuration thread");
  // The join has completed by now, so the thread's write to result is finished and visible here.
  return std::move(job.result);
}

const WindowConfig& main_window_config(const AppConfig& config) {
  for (const auto& w : config.windows)
    if (w.label == "main") return w;
  fatal("error while running Pelora Mail: the configuration has no window main");
}

}  // namespace pelora
