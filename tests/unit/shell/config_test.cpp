/*
 * Pins the values built into the program's configuration and the rules for reading version
 * numbers. The first test builds a whole context from fixture assets and the declared rights, then
 * compares names, window settings and security switches with fixed values, so a deliberate change
 * of one of them has to be made here too. The second runs a table of version texts through
 * parse_semver.
 */
#include <gtest/gtest.h>

#include "app/build_settings.h"
#include "app/config.h"
#include "assets/asset_table.h"
#include "pelora_push/plugin.h"
#include "security/shell_rights.h"

// Declared outside the unnamed namespace, since inside it the name would mean a separate function
// local to this source.
const pelora::AssetTableData& pelora_fixture_assets();

namespace {

// Filled before main runs by a lambda that is called on the spot, which lets the vector be const.
// It has to cover every right that the built-in capability grants, or building the context would
// end the process.
const std::vector<pelora::PluginRights> kRights = [] {
  auto all = pelora::shell_group_rights();
  for (auto r : {pelora::opener_rights(), pelora::dialog_rights(), pelora::fs_rights(), pelora::notification_rights(),
                 pelora::push::rights()})
    all.push_back(r);
  return all;
}();

TEST(AppConfig, ConstantsAreThoseOfTheProgram) {
  auto ctx = pelora::generated_context_on_config_thread(pelora_fixture_assets(), {}, kRights);
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "Pelora Mail");
  EXPECT_EQ(c.version_text, "1.1.7");
  EXPECT_EQ(c.identifier, "vur.ovazizozor.eva");
  EXPECT_STREQ(pelora::build::kSecretService, "doz.udororerev.ove.zaririre-rovovad");
  EXPECT_EQ(c.package.name, "Pelora Mail");
  // The version is held as text and as numbers, and both have to move together when it is raised.
  EXPECT_EQ(c.package.version, (pelora::SemVer{1, 1, 7, "", ""}));
  EXPECT_EQ(c.package.authors, "Tarnwick Cloud Services");
  EXPECT_EQ(c.package.description, "Pelora Mail");
  EXPECT_EQ(c.package.package_name, "pelora-mail");
  EXPECT_TRUE(c.page_interface);
  EXPECT_FALSE(c.app_id_from_identifier);
  // Compares addresses: the context points at the table it was given and does not hold a copy.
  EXPECT_EQ(ctx.assets, &pelora_fixture_assets());
  EXPECT_EQ(ctx.capability.check("plugin:pelora-push|status", "main", true, nullptr), std::nullopt)
      << "the capability travels with the configuration";

  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = pelora::main_window_config(c);
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pelora Mail");
  EXPECT_EQ(w.width, 1200u);
  EXPECT_EQ(w.height, 800u);
  EXPECT_EQ(w.min_width, 360u);
  EXPECT_EQ(w.min_height, 520u);
  // The upper limits and the position are optional values and unset here, which is not the same as
  // zero.
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.x);
  EXPECT_TRUE(w.centered);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.visible && w.decorated && w.shadow && w.focus_when_shown && w.focusable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_below ||
               w.on_all_workspaces || w.content_protected || w.skip_taskbar);
  EXPECT_FALSE(w.shell_handles_file_drops);
  EXPECT_FALSE(w.private_browsing || w.keyboard_zoom || w.browser_extensions || w.developer_tools ||
               w.scripts_disabled);

  EXPECT_FALSE(c.security.freeze_prototypes);
  EXPECT_TRUE(c.security.extend_policy_when_served);
  EXPECT_FALSE(c.security.local_file_protocol);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix; the rest of the policy is not compared.
  EXPECT_EQ(c.security.content_security_policy.rfind("default-src 'self'; script-src 'self'; style-src", 0), 0u);
}

TEST(SemVer, ReadsValidAndRefusesInvalidVersions) {
  // A prerelease starts at the first hyphen, so "alpha-1" keeps its own. Leading zeros are refused
  // in the three numbers and in a numeric prerelease such as "01". The twenty nines are well
  // formed but larger than 18446744073709551615, the most that 64 bits hold.
  struct {
    const char* text;
    bool ok;
    pelora::SemVer v;
  } cases[] = {
      {"1.1.7", true, {1, 1, 7, "", ""}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"10.20.30-rc.1+build.5", true, {10, 20, 30, "rc.1", "build.5"}},
      {"1.0.0-alpha-1", true, {1, 0, 0, "alpha-1", ""}},
      {"1.0.0+20130313144700", true, {1, 0, 0, "", "20130313144700"}},
      {"1.1", false, {}},
      {"1.1.7.1", false, {}},
      {"01.1.7", false, {}},
      {"1.1.07", false, {}},
      {"1.1.7-", false, {}},
      {"1.1.7-01", false, {}},
      {"1.1.7+", false, {}},
      {"1.1.7-a..b", false, {}},
      {"1.1.x", false, {}},
      {"", false, {}},
      {" 1.1.7", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  for (const auto& c : cases) {
    auto v = pelora::parse_semver(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    // The value is read only if there is one; a wrong verdict has already been reported above.
    if (v && c.ok) {
      EXPECT_EQ(*v, c.v) << c.text;
    }
  }
}

}  // namespace
