/*
 * Checks where the program puts its files by giving the path functions a made-up environment. A
 * PathEnvironment holds two callbacks, one that looks up a variable and one that gives the home
 * directory from the password database. The functions answer an optional path, which is empty if
 * no absolute base can be found.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/paths.h"

namespace {

// Both callbacks capture copies, so the result stays valid after the arguments are gone. A name
// missing from the map reads as nullopt and one set to "" as an empty string, so the table can
// test unset and empty separately.
pelora::PathEnvironment fake(std::map<std::string, std::string> vars, std::optional<std::string> passwd) {
  return {[vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
          },
          [passwd]() { return passwd; }};
}

// In the first row HOME wins over the password database, which offers /home/other.
TEST(Paths, ApplicationDirectoriesFollowTheXdgRules) {
  struct {
    std::map<std::string, std::string> vars;
    std::optional<std::string> passwd;
    std::optional<std::string> data;
    std::optional<std::string> config;
  } cases[] = {
      {{{"HOME", "/home/ann"}}, "/home/other",
       "/home/ann/.local/share/vur.ovazizozor.eva", "/home/ann/.config/vur.ovazizozor.eva"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf"}}, std::nullopt,
       "/data/vur.ovazizozor.eva", "/conf/vur.ovazizozor.eva"},
      // Relative and empty XDG values are ignored.
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_CONFIG_HOME", ""}}, std::nullopt,
       "/home/ann/.local/share/vur.ovazizozor.eva", "/home/ann/.config/vur.ovazizozor.eva"},
      // No HOME: the password database.
      {{}, "/home/pw", "/home/pw/.local/share/vur.ovazizozor.eva", "/home/pw/.config/vur.ovazizozor.eva"},
      {{{"HOME", ""}}, "/home/pw", "/home/pw/.local/share/vur.ovazizozor.eva", "/home/pw/.config/vur.ovazizozor.eva"},
      // Cannot be resolved.
      {{}, std::nullopt, std::nullopt, std::nullopt},
      {{{"HOME", "relative"}}, "also-relative", std::nullopt, std::nullopt},
      // An XDG value alone is enough for its own directory.
      {{{"XDG_DATA_HOME", "/d"}}, std::nullopt, "/d/vur.ovazizozor.eva", std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = fake(c.vars, c.passwd);
    auto data = pelora::app_data_dir(env);
    auto config = pelora::app_config_dir(env);
    // Turning the path into optional text lets one comparison cover both a found and a missing
    // directory.
    EXPECT_EQ(data ? std::optional<std::string>(data->string()) : std::nullopt, c.data);
    EXPECT_EQ(config ? std::optional<std::string>(config->string()) : std::nullopt, c.config);
  }
}

TEST(Paths, WebViewStorageStaysOutsideTheApplicationDataDirectory) {
  auto env = fake({{"HOME", "/home/ann"}}, std::nullopt);
  // Both paths are built on pelora-mail and not on the identifier, so neither lies below
  // /home/ann/.local/share/vur.ovazizozor.eva.
  EXPECT_EQ(pelora::webview_data_dir(env)->string(), "/home/ann/.local/share/pelora-mail/webkit");
  EXPECT_EQ(pelora::webview_cache_dir(env)->string(), "/home/ann/.cache/pelora-mail/webkit");
}

TEST(Paths, TrayIconPictureLivesInTheRuntimeDirectoryElseTheCache) {
  auto with_runtime = fake({{"HOME", "/home/ann"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, std::nullopt);
  EXPECT_EQ(pelora::tray_icon_file(with_runtime)->string(), "/run/user/1000/pelora-mail/tray-icon.png");
  // A relative XDG_RUNTIME_DIR counts as unset, so the picture falls back to the cache below HOME.
  auto without = fake({{"HOME", "/home/ann"}, {"XDG_RUNTIME_DIR", "relative"}}, std::nullopt);
  EXPECT_EQ(pelora::tray_icon_file(without)->string(), "/home/ann/.cache/pelora-mail/tray-icon.png");
  // With neither a runtime directory nor a home there is no place for the file.
  EXPECT_FALSE(pelora::tray_icon_file(fake({}, std::nullopt)));
}

}  // namespace
