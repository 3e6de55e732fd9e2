/*
 * Checks the script text and key descriptions that the native side hands to the web page. The
 * interface script carries a key and a system name, an event becomes one emit call with JSON
 * arguments, and a key press becomes a JSON object or nothing.
 */
#include <gtest/gtest.h>

#include "bridge/page_scripts.h"

namespace {

TEST(PageScripts, TheInterfaceCarriesThisRunsKeyOnlyInsideItsClosure) {
  std::string key(64, 'a');
  std::string script = pelora::bridge::shell_interface_script(key, "linux");
  EXPECT_NE(script.find("const KEY = '" + key + "';"), std::string::npos);
  EXPECT_NE(script.find("const OS_NAME = 'linux';"), std::string::npos);
  // A match here would be a placeholder left unfilled.
  EXPECT_EQ(script.find("@PELORA_"), std::string::npos);
  // The first and the last match share a position only if there is a single copy.
  EXPECT_EQ(script.find(key), script.rfind(key)) << "the key is written once";
  EXPECT_FALSE(pelora::embedded::link_interception_script().empty());
  EXPECT_FALSE(pelora::embedded::notification_shim_script().empty());
}

}  // namespace

namespace {

using pelora::bridge::KeyPress;

TEST(PageScripts, AnEventReachesTheInterfaceWithItsNameAndPayloadAsJson) {
  // The && in front makes the call do nothing on a page that has no interface object.
  EXPECT_EQ(pelora::bridge::page_event_script("shell://focus", nullptr),
            "window.__PELORA_SHELL__ && window.__PELORA_SHELL__.emit(\"shell://focus\", null);");
  // Quotes, a line separator and a lone surrogate's replacement stay inside the JSON text.
  std::string script = pelora::bridge::page_event_script("shell://key", {{"key", "\"\xE2\x80\xA8'"}});
  // The double quote and U+2028 come out escaped, while the apostrophe may stand as it is inside a
  // double-quoted string.
  EXPECT_EQ(script, "window.__PELORA_SHELL__ && window.__PELORA_SHELL__.emit(\"shell://key\", {\"key\":\"\\\"\\u2028'\"});");
}

TEST(PageScripts, KeysAreNamedAsThePageNamesThem) {
  struct Case {
    KeyPress press;
    const char* key;  // nullptr: not handed to the page
  };
  const Case cases[] = {
      {{.unicode = U'j'}, "j"},
      {{.unicode = U'O', .shift = true}, "O"},
      {{.unicode = U'?', .shift = true}, "?"},
      {{.unicode = U'#'}, "#"},
      {{.unicode = U'/'}, "/"},
      {{.unicode = U' '}, " "},
      {{.unicode = U'é'}, "\xC3\xA9"},
      {{.unicode = U'€'}, "\xE2\x82\xAC"},
      {{.unicode = 0x1F600}, "\xF0\x9F\x98\x80"},
      {{.unicode = 0x1B, .escape = true}, "Escape"},
      {{.unicode = U'c', .ctrl = true}, "c"},
      {{.unicode = 0}, nullptr},       // a key that types nothing (an arrow, a modifier alone)
      {{.unicode = 0x0D}, nullptr},    // Enter
      {{.unicode = 0x08}, nullptr},    // Backspace
      {{.unicode = 0x7F}, nullptr},    // Delete
      {{.unicode = 0xD800}, nullptr},  // not a character
  };
  for (const auto& c : cases) {
    auto got = pelora::bridge::page_key(c.press);
    if (!c.key) {
      EXPECT_FALSE(got.has_value()) << static_cast<uint32_t>(c.press.unicode);
      // Without this the checks below would read an empty optional.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.key;
    // The key is UTF-8 text, so U+20AC arrives as the bytes E2 82 AC. Modifiers travel beside it
    // and leave it alone: Ctrl with c is still "c".
    EXPECT_EQ((*got)["key"], c.key);
    EXPECT_EQ((*got)["shiftKey"], c.press.shift);
    EXPECT_EQ((*got)["ctrlKey"], c.press.ctrl);
    EXPECT_EQ((*got)["altKey"], c.press.alt);
    EXPECT_EQ((*got)["metaKey"], c.press.meta);
  }
}

}  // namespace
