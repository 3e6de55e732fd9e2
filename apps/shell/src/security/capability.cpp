/*
 * Turns the rights that plugins declare into a flat list of operations the page may call, and
 * judges each call against it. declare_rights builds the named rights, PageCapability::resolve
 * looks up the grants among them and stores what they allow and deny under full operation keys,
 * and check reads only those two lists. A grant that names nothing declared therefore ends the
 * program while the capability is resolved, not at a later call. Operations with a URL scope also
 * go through url_in_scope.
 */
#include "security/capability.h"

#include <algorithm>

#include "app/fatal.h"
#include "app/navigation.h"
#include "bridge/arguments.h"
#include "bridge/command_names.h"

namespace pelora {
namespace {

// The result points into `declared`, so it lasts only as long as that storage; of two declarations
// with one name the first is found.
const PluginRights* find_plugin(std::span<const PluginRights> declared, std::string_view plugin) {
  for (const auto& p : declared)
    if (p.plugin == plugin) return &p;
  return nullptr;
}

const Permission* find_permission(const PluginRights& p, std::string_view id) {
  for (const auto& perm : p.permissions)
    if (perm.identifier == id) return &perm;
  return nullptr;
}

const PermissionSet* find_set(const PluginRights& p, std::string_view id) {
  for (const auto& set : p.sets)
    if (set.identifier == id) return &set;
  return nullptr;
}

// Never returns, which lets resolve use a looked-up pointer right after its null check.
[[noreturn]] void undeclared(std::string_view what) {
  fatal("error while running Pelora Mail: the page capability names an undeclared right " + std::string(what));
}

bool window_matches(const std::vector<std::string>& patterns, std::string_view window) {
  for (const auto& p : patterns)
    if (p == "*" || p == window) return true;
  return false;
}

// Bytes are read as unsigned, so those from 0x80 up, as in UTF-8 text, are not negative and do not
// count as control characters.
bool has_control_character(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The host part of an authority ("user@host:port"); empty when there is none.
std::string_view authority_host(std::string_view rest) {
  // "user@host:8080/a" is cut to "user@host:8080" here, then to "host:8080", and at the end to
  // "host".
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 host holds colons itself, so it is cut at its brackets and not at the first colon:
  // "[::1]:80" gives "::1". Without the closing bracket the host counts as empty.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string_view{} : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool matches_pattern(std::string_view url, std::string_view pattern) {
  auto url_scheme = uri_scheme(url);
  auto pattern_scheme = uri_scheme(pattern);
  if (!url_scheme || !pattern_scheme || *url_scheme != *pattern_scheme) return false;
  std::string_view rest = url.substr(url_scheme->size() + 1);
  std::string_view wanted = pattern.substr(pattern_scheme->size() + 1);
  // Only a "*" at the very end is a wildcard; a pattern without one must equal the whole text
  // after the scheme.
  bool open_end = wanted.ends_with('*');
  if (open_end) wanted.remove_suffix(1);
  if (open_end ? !rest.starts_with(wanted) : rest != wanted) return false;
  if (rest.starts_with("//") && authority_host(rest.substr(2)).empty()) return false;
  return true;
}

// "allow" and "set_badge_count" give "allow-set-badge-count", the spelling that grants must use.
std::string right_name(std::string_view kind, std::string_view command) {
  std::string id = std::string(kind) + "-" + std::string(command);
  for (char& c : id)
    if (c == '_') c = '-';
  return id;
}

}  // namespace

PluginRights declare_rights(std::string plugin, const std::vector<std::string>& commands,
                            const std::vector<std::string>& default_set) {
  PluginRights r{std::move(plugin), {}, {}};
  for (const auto& c : commands) {
    r.permissions.push_back({right_name("allow", c), {c}, {}});
    r.permissions.push_back({right_name("deny", c), {}, {c}});
  }
  PermissionSet set{"default", {}};
  // The set stores identifiers, not rights. A name in `default_set` that is missing from
  // `commands` goes unnoticed here and stops resolve once the set is granted.
  for (const auto& c : default_set) set.permissions.push_back(right_name("allow", c));
  r.sets.push_back(std::move(set));
  return r;
}

bool url_in_scope(std::string_view url, std::span<const std::string> patterns) {
  if (url.empty() || has_control_character(url)) return false;
  for (const auto& p : patterns)
    if (matches_pattern(url, p)) return true;
  return false;
}

PageCapability PageCapability::resolve(const CapabilitySpec& spec, std::span<const PluginRights> declared) {
  PageCapability cap;
  auto add_permission = [&](const PluginRights& plugin, const Permission& perm, const CapabilityGrant& grant) {
    for (const auto& cmd : perm.allow) {
      std::string op = bridge::plugin_command_key(plugin.plugin, cmd);
      // Each operation keeps a single entry. A later grant of the same operation adds only the URL
      // patterns not yet there; the windows need no merging, as they all come from the one `spec`.
      auto it = std::find_if(cap.entries_.begin(), cap.entries_.end(),
                             [&](const CapabilityEntry& e) { return e.operation == op; });
      if (it == cap.entries_.end()) {
        cap.entries_.push_back({op, spec.windows, grant.url_scope});
      } else {
        for (const auto& u : grant.url_scope)
          if (std::find(it->url_scope.begin(), it->url_scope.end(), u) == it->url_scope.end())
            it->url_scope.push_back(u);
      }
    }
    for (const auto& cmd : perm.deny) cap.denied_.push_back(bridge::plugin_command_key(plugin.plugin, cmd));
  };
  for (const auto& grant : spec.grants) {
    // The first colon splits "opener:allow-open-url" into the plugin "opener" and the identifier
    // "allow-open-url".
    size_t colon = grant.permission.find(':');
    if (colon == std::string::npos) undeclared(grant.permission);
    const PluginRights* plugin = find_plugin(declared, std::string_view(grant.permission).substr(0, colon));
    if (!plugin) undeclared(grant.permission);
    std::string_view id = std::string_view(grant.permission).substr(colon + 1);
    // A single right is tried before a set, so it wins if both carry the same identifier.
    if (const Permission* perm = find_permission(*plugin, id)) {
      add_permission(*plugin, *perm, grant);
    } else if (const PermissionSet* set = find_set(*plugin, id)) {
      // The grant's URL scope goes to every member of the set.
      for (const auto& member : set->permissions) {
        const Permission* p = find_permission(*plugin, member);
        if (!p) undeclared(plugin->plugin + ":" + member);
        add_permission(*plugin, *p, grant);
      }
    } else {
      undeclared(grant.permission);
    }
  }
  return cap;
}

std::optional<std::string> PageCapability::check(std::string_view operation, std::string_view window, bool own_page,
                                                 const nlohmann::json& args) const {
  auto refused = [&] { return "The command \"" + std::string(operation) + "\" is not allowed."; };
  // Denials are looked up first, so a denied operation stays refused whichever grant allowed it
  // and in whatever order.
  if (std::find(denied_.begin(), denied_.end(), operation) != denied_.end()) return refused();
  const CapabilityEntry* entry = nullptr;
  // A foreign page or an unlisted window leaves `entry` null and gets the same refusal as an
  // unknown operation.
  for (const auto& e : entries_)
    if (e.operation == operation && own_page && window_matches(e.windows, window)) entry = &e;
  if (!entry) return refused();
  // An empty scope skips the URL test; otherwise an error from reading the argument `url` becomes
  // the answer.
  if (!entry->url_scope.empty()) {
    auto url = bridge::text_argument(operation, args, "url");
    if (url.error) return url.error;
    if (!url_in_scope(url.value, entry->url_scope))
      return std::string(operation) + ": the address is not one the program may open.";
  }
  return std::nullopt;
}

}  // namespace pelora
