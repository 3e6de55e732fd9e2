/*
 * Gives mail tests the raw bytes of sample messages on disk and a list of their names to loop
 * over; the build has to define PELORA_MAIL_FIXTURES as their directory.
 */
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace pelora::mail::test {

// The bytes of a message under tests/fixtures/mail/.
inline std::string fixture(const std::string& name) {
  // Binary mode keeps line ends as they are stored.
  std::ifstream in(std::string(PELORA_MAIL_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every message under tests/fixtures/mail/.
inline const char* const kFixtures[] = {"alternative.eml", "related-cid.eml", "nameless.eml", "names.eml",
                                        "charsets.eml",    "forwarded.eml",   "malformed.eml",
                                        "adjacent-words.eml"};

}  // namespace pelora::mail::test
