/*
 * Checks the tests a server name passes before it is used, and the white space rules below them.
 * check_host trims the host and refuses one that is empty, has a space inside or comes with port
 * 0, but doesn't look at its form. Whether a name is a DNS name or an address literal is asked
 * separately, and a host can be neither.
 */
#include <gtest/gtest.h>

#include "mail/net/host.h"
#include "mail/text.h"

namespace {

using namespace pelora::mail;

Server server(std::string host, uint16_t port) { return Server{std::move(host), port, Security::Tls}; }

TEST(CheckHost, RefusesEmptySpacedAndPortZero) {
  struct Case {
    std::string host;
    uint16_t port;
    bool ok;
  };
  // Some literals are split after a hex escape, since the escape would otherwise take the
  // following "e" of "example" as another digit.
  const Case cases[] = {
      {"imap.example.com", 993, true},
      {"  imap.example.com\t", 993, true},
      {"\xE3\x80\x80imap.example.com\xC2\xA0", 993, true},  // ideographic and no-break spaces trimmed
      {"[::1]", 993, true},  // not checked further here
      {"", 993, false},
      {"   ", 993, false},
      {"\xE2\x80\xA9", 993, false},  // paragraph separator only
      {"imap example.com", 993, false},
      {"imap\texample.com", 993, false},
      {"imap\xE2\x80\x82" "example.com", 993, false},  // en space inside
      {"imap.example.com", 0, false},
  };
  for (const auto& c : cases) {
    auto r = check_host(server(c.host, c.port));
    EXPECT_EQ(bool(r), c.ok) << c.host;
    if (!r) {
      EXPECT_EQ(r.error().kind(), MailErrorKind::Invalid);
      EXPECT_EQ(mail_error_text(r.error()), "Enter a valid server name and port.");
    }
  }
  EXPECT_EQ(trimmed_host(server(" \r\nmail.example.org \xE2\x80\x8A", 1)), "mail.example.org");
}

TEST(ServerNames, DnsNamesAndAddressLiterals) {
  struct Case {
    std::string host;
    bool dns, ip;
  };
  const Case cases[] = {
      {"localhost", true, false},
      {"imap.example.com", true, false},
      {"imap.example.com.", true, false},
      {"IMAP.Example.COM", true, false},
      {"_dmarc.example.com", true, false},
      {"a-b.c", true, false},
      {"1a.2b", true, false},
      {"example.123x", true, false},
      {"127.0.0.1", false, true},
      {"::1", false, true},
      {"2001:db8::8:800:200c:417a", false, true},
      {"[::1]", false, false},
      {"1.2.3.999", false, false},   // last label all digits, not an address
      {"host.42", false, false},
      {"-a.example", false, false},
      {"a-.example", false, false},
      {"a..b", false, false},
      {".a", false, false},
      {"a.b..", false, false},
      {"", false, false},
      {std::string(64, 'a') + ".com", false, false},
      {std::string(63, 'a') + ".com", true, false},
      {"b\xC3\xBC" "cher.example", false, false},
      {"ex ample.com", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_dns_name(c.host), c.dns) << c.host;
    EXPECT_EQ(is_ip_literal(c.host), c.ip) << c.host;
  }
  std::string long_name;
  while (long_name.size() < 260) long_name += "abcdefghi.";
  // 253 bytes are 25 labels of nine letters with their dots, 250 in all, and three letters more.
  // One further byte leaves the last label short but makes the whole name too long.
  long_name.resize(253);
  long_name.back() = 'x';
  EXPECT_TRUE(is_valid_dns_name(long_name));
  EXPECT_FALSE(is_valid_dns_name(long_name + "x"));
}

TEST(WhiteSpace, IsUnicodeWhiteSpace) {
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                             0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(is_white_space(c)) << static_cast<uint32_t>(c);
  // Some of these are invisible too, such as U+200B and U+FEFF, but they don't have the Unicode
  // White_Space property.
  const char32_t others[] = {0x00, 0x1F, 'a', 0x180E, 0x200B, 0x200C, 0xFEFF, 0x2060};
  for (char32_t c : others) EXPECT_FALSE(is_white_space(c)) << static_cast<uint32_t>(c);
  // Bytes that are not UTF-8 are never taken for spaces.
  EXPECT_EQ(trim_white_space("\xA0x\xA0"), "\xA0x\xA0");
  // C2 85 is U+0085 in UTF-8, so both bytes must go together.
  EXPECT_EQ(trim_white_space("\xC2\x85x\xC2\x85"), "x");
}

}  // namespace
