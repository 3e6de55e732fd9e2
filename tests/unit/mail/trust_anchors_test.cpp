/*
 * Checks that the built-in and the test root sets load into TLS configurations with the expected
 * number of anchors, and that the base64 codec round-trips text and rejects malformed input.
 */
#include <gtest/gtest.h>

#include "mail/base64.h"
#include "mail/net/tls.h"
#include "mail/net/trust_anchors.h"

namespace {

using namespace pelora::mail;

TEST(TrustAnchors, MozillaSetIsBuiltInAndParses) {
  const RootSet& roots = mozilla_root_set();
  EXPECT_GT(roots.certificates.size(), 100u);
  EXPECT_NE(roots.source.find("ca-certificates"), std::string_view::npos);
  // Equal counts show that no certificate was dropped while the configuration was built.
  auto config = make_tls_client_config(roots, mozilla_constrained_roots());
  EXPECT_EQ(config->anchors, roots.certificates.size());
}

TEST(TrustAnchors, TestBuildTrustsOnlyItsOwnAuthority) {
  const RootSet& roots = trust_anchors();
  ASSERT_EQ(roots.certificates.size(), 1u);
  EXPECT_NE(roots.source.find("test certificate authority"), std::string_view::npos);
  EXPECT_EQ(tls_client_config().anchors, 1u);
  // Both calls must return the same object, not an equal copy.
  EXPECT_EQ(&tls_client_config(), &tls_client_config());
}

TEST(Base64, StrictStandardAlphabet) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // The bits 00000001 11111111 regroup as 0, 31 and 60, giving "Af8" and one pad.
  EXPECT_EQ(base64_encode(std::string("\x01\xFF", 2)), "Af8=");
  for (const char* text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(base64_decode(base64_encode(text)), std::string(text));
  }
  EXPECT_EQ(base64_decode("Zm9vYg"), "foob");  // unpadded
  // The characters - and _ belong to the URL-safe alphabet, which this decoder refuses.
  EXPECT_FALSE(base64_decode("Zm9v-_"));
  EXPECT_FALSE(base64_decode("Z"));
  EXPECT_FALSE(base64_decode("Zm=v"));
  EXPECT_FALSE(base64_decode("Zm9v YmFy"));
}

}  // namespace
