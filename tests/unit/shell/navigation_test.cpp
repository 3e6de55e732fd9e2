/*
 * Pins down how an address the page wants to go to is sorted into three verdicts: shown in the
 * window, handed to the desktop, or dropped. One table runs decide_navigation over the kinds of
 * address, and a second test reads the scheme alone through uri_scheme.
 */
#include <gtest/gtest.h>

#include "app/navigation.h"

namespace {

using V = pelora::NavigationVerdict;

TEST(Navigation, OnlyTheProgramsOwnPagesReplaceThePage) {
  struct {
    const char* uri;
    V verdict;
  } cases[] = {
      {"pelora://localhost/", V::Allow},
      {"pelora://localhost/index.html?x=1#top", V::Allow},
      {"pelora://localhost", V::Allow},
      {"PELORA://LocalHost/app.js", V::Allow},
      {"blob:pelora://localhost/4f7c2e1a-0000-4000-8000-000000000000", V::Allow},
      {"about:blank", V::Allow},
      {"about:srcdoc", V::Allow},
      // look-alikes of the page origin
      {"pelora://localhost.example.com/", V::Refuse},
      {"pelora://localhost@example.com/", V::Refuse},
      {"pelora://localhost:8080/", V::Refuse},
      {"pelora://other/", V::Refuse},
      {"blob:https://example.com/4f7c2e1a", V::Refuse},
      // handed to the desktop
      {"https://pay.example.com/checkout?id=1", V::OpenWithSystem},
      {"HTTP://example.com/", V::OpenWithSystem},
      {"mailto:someone@example.com", V::OpenWithSystem},
      {"tel:+254700000000", V::OpenWithSystem},
      // never shown, never handed on: a dropped file, inline documents, other schemes
      {"file:///home/user/report.pdf", V::Refuse},
      {"data:text/html,<script>alert(1)</script>", V::Refuse},
      {"javascript:alert(1)", V::Refuse},
      {"about:config", V::Refuse},
      {"ftp://example.com/file", V::Refuse},
      {"https:example.com", V::Refuse},
      {"x-custom://open", V::Refuse},
      {"", V::Refuse},
      {"/relative/path", V::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(pelora::decide_navigation(c.uri), c.verdict) << c.uri;
}

// The scheme comes back in lower case. It must begin with a letter and end at a colon, otherwise
// the result is empty.
TEST(Navigation, SchemesAreReadCaseInsensitively) {
  EXPECT_EQ(pelora::uri_scheme("HTTPS://x"), "https");
  EXPECT_EQ(pelora::uri_scheme("web+mail:x"), "web+mail");
  EXPECT_FALSE(pelora::uri_scheme("1http://x"));
  EXPECT_FALSE(pelora::uri_scheme("no scheme"));
  EXPECT_FALSE(pelora::uri_scheme(":x"));
}

}  // namespace
