#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The page capability: which plugin commands the page may call through the shell page interface.
// Plugins declare rights for their commands; the capability of the window `main` takes a list of
// those rights (single rights and named sets) and is settled at build time. The program's own
// commands (the command table) are outside it.
namespace pelora {

// One right a plugin declares: the commands it allows and those it denies (bare command names).
struct Permission {
  std::string identifier;  // "allow-enable"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A named set of a plugin's rights ("default").
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

// Everything one plugin (or one group of the shell's own operations) declares.
struct PluginRights {
  std::string plugin;  // the name in "plugin:<plugin>|<command>"
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

// The usual declaration of a plugin: for each command one right "allow-<command>" that allows it
// and one "deny-<command>" that denies it ("_" written as "-"), and a set "default" made of the
// allowing rights of `default_set`.
PluginRights declare_rights(std::string plugin, const std::vector<std::string>& commands,
                            const std::vector<std::string>& default_set);

// One right as the capability grants it: "<plugin>:<right or set>", with a URL scope when the
// commands it covers open URLs (patterns such as "https://*"; a "*" matches any text).
struct CapabilityGrant {
  std::string permission;
  std::vector<std::string> url_scope;
};

struct CapabilitySpec {
  std::string identifier;
  std::vector<std::string> windows;  // window labels; "*" matches any
  std::vector<CapabilityGrant> grants;
};

// One operation the page may call.
struct CapabilityEntry {
  std::string operation;               // "plugin:pelora-push|enable"
  std::vector<std::string> windows;
  std::vector<std::string> url_scope;  // empty: the operation takes no URL
};

class PageCapability {
 public:
  PageCapability() = default;
  // Resolves the grants of `spec` against the declared rights. A grant that names no declared
  // right or set is a broken build (internal error).
  static PageCapability resolve(const CapabilitySpec& spec, std::span<const PluginRights> declared);

  // Checks a call of a plugin operation before it runs: answers the refusal text, or nothing when
  // the call may go on. `window` is the calling web view's window label, `own_page` whether the
  // calling page is one of the program's own; for an operation with a URL scope, the URL is the
  // call's argument `url`.
  std::optional<std::string> check(std::string_view operation, std::string_view window, bool own_page,
                                   const nlohmann::json& args) const;

  const std::vector<CapabilityEntry>& entries() const { return entries_; }
  const std::vector<std::string>& denied() const { return denied_; }

 private:
  std::vector<CapabilityEntry> entries_;
  std::vector<std::string> denied_;
};

// Whether `url` is a well-formed absolute URL that matches one of `patterns`. The URL is parsed,
// not compared as text: its scheme (letters, digits, "+", "-", "." after a first letter) is
// compared without case against the pattern's, the text after the scheme's ":" must begin with
// what the pattern has before its "*", a URL with an authority ("//") must name a host, and a URL
// holding control characters (line breaks and tabs included) matches nothing.
bool url_in_scope(std::string_view url, std::span<const std::string> patterns);

}  // namespace pelora
