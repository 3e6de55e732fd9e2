/*
 * Checks which calls a page may make, by resolving capability specifications against declared
 * plugin rights and asking the result about single calls. The check takes the operation, the
 * window label, whether the page is the program's own and the arguments; it answers nothing when
 * the call may go on and the refusal text otherwise. Most tests use the program's real main
 * specification, so a change to its grants shows up here. The last two build small rights for a
 * plugin called demo to show how grants, denials and undeclared names are handled.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/build_settings.h"
#include "pelora_push/plugin.h"
#include "security/capability.h"
#include "security/shell_rights.h"

namespace {

using nlohmann::json;
using pelora::PageCapability;

// Resolving ends the process on a grant that no declaration covers, so the rights of the shell
// groups and of the plugins have to be gathered before the main specification is resolved.
std::vector<pelora::PluginRights> declared() {
  auto all = pelora::shell_group_rights();
  for (auto r : {pelora::opener_rights(), pelora::dialog_rights(), pelora::fs_rights(), pelora::notification_rights(),
                 pelora::push::rights()})
    all.push_back(r);
  return all;
}

PageCapability main_capability() {
  auto rights = declared();
  return PageCapability::resolve(pelora::main_capability_spec(), rights);
}

TEST(PageCapability, TheWindowMainMayCallWhatTheFrontEndUses) {
  auto cap = main_capability();
  std::vector<std::string> ops;
  for (const auto& e : cap.entries()) {
    ops.push_back(e.operation);
    EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
  }
  // Sorted so that the order of the grants does not matter; the list below is written in sorted
  // order for the same reason.
  std::sort(ops.begin(), ops.end());
  std::vector<std::string> expected = {
      "plugin:app|version",
      "plugin:dialog|save",
      "plugin:fs|write_file",
      "plugin:notification|is_permission_granted",
      "plugin:notification|notify",
      "plugin:notification|request_permission",
      "plugin:opener|open_url",
      "plugin:pelora-push|clear",
      "plugin:pelora-push|disable",
      "plugin:pelora-push|enable",
      "plugin:pelora-push|health",
      "plugin:pelora-push|open_settings",
      "plugin:pelora-push|status",
      "plugin:pelora-push|take_open",
      "plugin:pelora-push|test",
      "plugin:pelora-push|verification",
      "plugin:window|set_badge_count",
  };
  if (pelora::build::kTestBuild) {
    expected.push_back("plugin:test|bytes");
    expected.push_back("plugin:test|sleep");
    // The two test operations were added at the end but belong before
    // "plugin:window|set_badge_count", so the list needs sorting again.
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(ops, expected);
  EXPECT_TRUE(cap.denied().empty());
}

TEST(PageCapability, ACallMustComeFromAnAllowedWindowOnAnOwnPage) {
  auto cap = main_capability();
  const json none = json::object();
  EXPECT_EQ(cap.check("plugin:pelora-push|status", "main", true, none), std::nullopt);
  // A wrong window, a foreign page and an unknown name get the same text, so the page does not
  // learn which condition failed.
  const std::string refused = "The command \"plugin:pelora-push|status\" is not allowed.";
  EXPECT_EQ(cap.check("plugin:pelora-push|status", "other", true, none), refused);
  EXPECT_EQ(cap.check("plugin:pelora-push|status", "", true, none), refused);
  EXPECT_EQ(cap.check("plugin:pelora-push|status", "main", false, none), refused);
  // Operation names are compared exactly, so a capital letter or a trailing space is enough to be
  // refused. Granting one operation of a plugin does not open the others: dialog has save but not
  // open.
  for (const char* op : {"plugin:pelora-push|Status", "plugin:pelora-push|status ", "plugin:window-state|save",
                         "plugin:dialog|open", "plugin:dialog|message", "plugin:fs|read_file", "plugin:pelora-push|"})
    EXPECT_EQ(cap.check(op, "main", true, none), "The command \"" + std::string(op) + "\" is not allowed.") << op;
}

TEST(PageCapability, TheOpenerTakesOnlyWebMailAndTelephoneAddresses) {
  auto cap = main_capability();
  auto check = [&](json url) { return cap.check("plugin:opener|open_url", "main", true, json{{"url", url}}); };
  // Unlike operation names, schemes match in either case. Spaces pass in a telephone number,
  // although the list below refuses them in front of or inside a scheme.
  for (const char* ok : {"https://example.org/", "HTTPS://EXAMPLE.ORG/x", "http://127.0.0.1:8080/a?b#c",
                         "https://user@[::1]:443/", "mailto:ann@example.org?subject=Hi%20there", "MAILTO:ann@x",
                         "tel:+44 20 7946 0000"})
    EXPECT_EQ(check(ok), std::nullopt) << ok;
  const std::string outside = "plugin:opener|open_url: the address is not one the program may open.";
  for (const char* bad : {"file:///etc/passwd", "ftp://example.org/", "javascript:alert(1)", "data:text/html,x",
                          "pelora://localhost/", "https:example.org", "https://", "https:///path", "http://@/x",
                          "mailto", "", " https://example.org/", "https://example.org/\r\nX: y",
                          "https://exa\tmple.org/", "//example.org/", "ht tps://example.org/"})
    EXPECT_EQ(check(bad), outside) << bad;
  EXPECT_EQ(cap.check("plugin:opener|open_url", "main", true, json::object()),
            "plugin:opener|open_url: the argument \"url\" is missing.");
  EXPECT_EQ(check(7), "plugin:opener|open_url: the argument \"url\" must be text.");
}

TEST(PageCapability, RightsResolveFromDeclarationsAndDenialsWin) {
  pelora::PluginRights rights = pelora::declare_rights("demo", {"a", "b_c"}, {"a"});
  // Two operations give an allow and a deny permission each, so 4. Identifiers turn the underscore
  // into a hyphen, while the operation is still called as b_c.
  ASSERT_EQ(rights.permissions.size(), 4u);
  EXPECT_EQ(rights.permissions[2].identifier, "allow-b-c");
  EXPECT_EQ(rights.permissions[3].identifier, "deny-b-c");
  std::vector<pelora::PluginRights> declared_rights = {rights};
  // demo:default allows a and demo:deny-a forbids it; the denial wins although the grant is listed
  // first.
  pelora::CapabilitySpec spec{"c", {"main"}, {{"demo:default", {}}, {"demo:allow-b-c", {}}, {"demo:deny-a", {}}}};
  auto cap = PageCapability::resolve(spec, declared_rights);
  EXPECT_EQ(cap.check("plugin:demo|b_c", "main", true, json::object()), std::nullopt);
  EXPECT_EQ(cap.check("plugin:demo|a", "main", true, json::object()),
            std::optional<std::string>("The command \"plugin:demo|a\" is not allowed."));
}

TEST(PageCapabilityDeathTest, AGrantOfAnUndeclaredRightIsABrokenBuild) {
  // The threadsafe style starts the test binary anew for the child process instead of going on
  // from a bare fork, which would carry over only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<pelora::PluginRights> rights = {pelora::declare_rights("demo", {"a"}, {"a"})};
  EXPECT_DEATH(PageCapability::resolve({"c", {"main"}, {{"demo:allow-b", {}}}}, rights), "undeclared right demo:allow-b");
  EXPECT_DEATH(PageCapability::resolve({"c", {"main"}, {{"other:default", {}}}}, rights), "undeclared right");
}

}  // namespace
