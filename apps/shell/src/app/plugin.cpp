/*
 * Keeps the plugins in the order they were added and walks them for set-up, window hooks and exit.
 * The counter set_up_ ties these steps together: setup_all raises it by one for each plugin that
 * continues, and window_created and exit_all reach only the plugins below it. Registration belongs
 * before set-up, since add calls fatal once the counter is above zero.
 */
#include "app/plugin.h"

#include "app/fatal.h"

namespace pelora {

void PluginRegistry::add(std::unique_ptr<Plugin> plugin) {
  if (!plugin) fatal("error while running Pelora Mail: a plugin is missing");
  if (set_up_ > 0) fatal("error while running Pelora Mail: plugins are registered after the set-up began");
  for (const auto& p : plugins_)
    if (p->name() == plugin->name())
      fatal("error while running Pelora Mail: plugin registered twice: " + std::string(plugin->name()));
  plugins_.push_back(std::move(plugin));
}

SetupOutcome PluginRegistry::setup_all(Shell& shell) {
  // The index is the member itself, so a later call resumes at the plugin that stopped the earlier
  // one. If the second of three plugins fails, set_up_ stays 1 and exit_all runs only the first
  // one's exit.
  for (; set_up_ < plugins_.size();) {
    Plugin& p = *plugins_[set_up_];
    SetupOutcome outcome = p.setup(shell);
    switch (outcome.kind) {
      case SetupOutcome::Kind::Continue:
        ++set_up_;
        continue;
      case SetupOutcome::Kind::EndProcess:
        return outcome;
      case SetupOutcome::Kind::Fail:
        outcome.error = std::string(p.name()) + ": " + outcome.error;
        return outcome;
    }
  }
  return SetupOutcome::next();
}

void PluginRegistry::window_created(Shell& shell, std::string_view label) {
  for (size_t i = 0; i < set_up_; ++i) plugins_[i]->window_created(shell, label);
}

void PluginRegistry::exit_all(Shell& shell) {
  for (size_t i = 0; i < set_up_; ++i) plugins_[i]->exit(shell);
}

std::vector<std::string_view> PluginRegistry::names() const {
  std::vector<std::string_view> out;
  for (const auto& p : plugins_) out.push_back(p->name());
  return out;
}

std::vector<PluginRights> PluginRegistry::rights() const {
  std::vector<PluginRights> out;
  for (const auto& p : plugins_) out.push_back(p->rights());
  return out;
}

std::vector<std::string_view> PluginRegistry::page_scripts() const {
  std::vector<std::string_view> out;
  // Empty scripts are skipped, so an index here need not match one in names() or rights().
  for (const auto& p : plugins_)
    if (auto script = p->page_script(); !script.empty()) out.push_back(script);
  return out;
}

Plugin* PluginRegistry::find(std::string_view name) const {
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

}  // namespace pelora
