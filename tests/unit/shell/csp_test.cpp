/*
 * Compares the text of the content security policy character by character. base_policy puts the
 * three origins into connect-src, page_policy adds the script digests of one page to script-src,
 * and script_digest_source makes such a digest from the bytes of a script.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/csp.h"

namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ContentSecurityPolicy, BaseTextIsExact) {
  pelora::PolicyOrigins o{"https://mail.example.test", "https://www.example.test", "https://dns.example.test"};
  EXPECT_EQ(pelora::base_policy(o),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https:; font-src 'self' data:; frame-src 'self' blob:; "
            "connect-src 'self' https://mail.example.test https://www.example.test https://dns.example.test");
}

TEST(ContentSecurityPolicy, PagePolicyExtendsOnlyScriptSrc) {
  pelora::PolicyOrigins o{"https://a.test", "https://b.test", "https://c.test"};
  std::string base = pelora::base_policy(o);
  // Made-up digests, already in their quotes: page_policy puts them in as they are, in the given
  // order, behind 'self'.
  std::vector<std::string> digests = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(pelora::page_policy(base, digests),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https:; font-src 'self' data:; frame-src 'self' blob:; "
            "connect-src 'self' https://a.test https://b.test https://c.test");
  EXPECT_EQ(pelora::page_policy(base, {}), base);
  // Here script-src is the last directive and no semicolon follows, so the end of the text must
  // serve as its end.
  EXPECT_EQ(pelora::page_policy("script-src 'self'", digests), "script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

TEST(ContentSecurityPolicy, DigestSourcesAreBase64Sha256InQuotes) {
  struct {
    std::string_view content;
    const char* source;
  } cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
  };
  for (const auto& c : cases) {
    auto source = pelora::script_digest_source(bytes(c.content));
    EXPECT_EQ(source, c.source);
    // SHA-256 gives 32 bytes, which are 44 characters in base64; with 'sha256- in front (8) and
    // the closing quote (1) that makes 53.
    EXPECT_EQ(source.size(), 53u);
  }
}

}  // namespace
