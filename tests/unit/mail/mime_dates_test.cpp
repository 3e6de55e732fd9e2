/*
 * Checks how dates of mail come out as RFC 3339 text, using tables of input and expected output. A
 * Date header value takes two steps, reading and then formatting with a range check, and a helper
 * turns a failure of either step into its own marker string. The date an IMAP server stores for a
 * message goes through one call, which gives no value for an unreadable date or one out of range.
 * The tables share no state, so a row can be added anywhere.
 */
#include <gtest/gtest.h>

#include "mail/mime/date.h"

namespace {

using namespace pelora::mail::mime;

// Keeps the two kinds of failure apart: "32 Jan 2024" is read and then refused by rfc3339, while
// "999 Jan 2024" already fails in parse_date.
std::string header_date(const std::string& value) {
  auto d = parse_date(value);
  if (!d) return "<unreadable>";
  auto t = rfc3339(*d);
  return t ? *t : "<out of range>";
}

TEST(MimeDates, DateHeadersAsRfc3339WithTheirOwnOffset) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // The weekday is not compared with the date: 3 June 2026 is a Wednesday, yet the rows that say
  // "Tue" are read. Short years are completed, so 24 gives 2024, 99 gives 1999, and the three
  // digits of 124 count from 1900 and give 2024.
  const Case cases[] = {
      {"Tue, 3 Mar 2026 09:05:07 -0500", "2026-03-03T09:05:07-05:00"},
      {"Tue, 2 Jan 2024 10:00:00 +0000", "2024-01-02T10:00:00Z"},
      {"Tue, 2 Jan 2024 10:00:00 -0000", "2024-01-02T10:00:00Z"},
      {"2 Jan 2024 10:00:00 +0530", "2024-01-02T10:00:00+05:30"},
      {"Tue,  2 jan 2024 10:00 +0100", "2024-01-02T10:00:00+01:00"},          // seconds left out
      {" Thu, 13 Feb 1969 23:32:54 -0330 (Newfoundland Time)", "1969-02-13T23:32:54-03:30"},
      {"Mon, 1 Jan 24 08:00:00 EST", "2024-01-01T08:00:00-05:00"},             // two-digit year, zone name
      {"Mon, 1 Jan 99 08:00:00 PDT", "1999-01-01T08:00:00-07:00"},
      {"1 Jan 124 08:00:00 GMT", "2024-01-01T08:00:00Z"},                      // three-digit year
      {"Fri, 21 Nov 1997 09:55:06 A", "1997-11-21T09:55:06Z"},                 // military zone: -0000
      // Zone names of central Europe and Britain; any other name counts as -0000.
      {"Tue, 3 Mar 2026 09:05:07 CET", "2026-03-03T09:05:07+01:00"},
      {"Tue, 3 Jun 2026 09:05:07 CEST", "2026-06-03T09:05:07+02:00"},
      {"Tue, 3 Mar 2026 09:05:07 MEZ", "2026-03-03T09:05:07+01:00"},
      {"Tue, 3 Mar 2026 09:05:07 mez", "2026-03-03T09:05:07+01:00"},
      {"Tue, 3 Jun 2026 09:05:07 BST", "2026-06-03T09:05:07+01:00"},
      {"Tue, 3 Mar 2026 09:05:07 MESZ", "2026-03-03T09:05:07Z"},
      {"Tue, 3 Mar 2026 09:05:07 IST", "2026-03-03T09:05:07Z"},
      // An offset after a name of universal time, "+" east of Greenwich.
      {"Tue, 3 Mar 2026 09:05:07 GMT+01:00", "2026-03-03T09:05:07+01:00"},
      {"Tue, 3 Mar 2026 09:05:07 GMT-0330", "2026-03-03T09:05:07-03:30"},
      {"Tue, 3 Mar 2026 09:05:07 UTC+5", "2026-03-03T09:05:07+05:00"},
      {"Tue, 3 Mar 2026 09:05:07 GMT +0100", "2026-03-03T09:05:07+01:00"},
      {"Tue, 3 Mar 2026 09:05:07 +0100 (CET)", "2026-03-03T09:05:07+01:00"},
      {"Fri, 21 Nov 1997 09:55:06", "1997-11-21T09:55:06Z"},                   // no zone
      {"Fri, 21\r\n Nov 1997 09:55:06 +0100", "1997-11-21T09:55:06+01:00"},   // folded
      {"Fri, 21 November 1997 09:55:06 +01:00", "1997-11-21T09:55:06+01:00"},
      {"21-Nov-1997 09:55:06 +0100", "1997-11-21T09:55:06+01:00"},
      // Read, but out of range.
      {"Sun, 31 Dec 1899 23:59:59 +0000", "<out of range>"},
      {"1 Jan 3001 00:00:00 +0000", "<out of range>"},
      {"1 Jan 2024 24:00:00 +0000", "<out of range>"},
      {"1 Jan 2024 10:60:00 +0000", "<out of range>"},
      {"1 Jan 2024 10:00:60 +0000", "<out of range>"},
      {"32 Jan 2024 10:00:00 +0000", "<out of range>"},
      {"1 Jan 2024 10:00:00 +2400", "<out of range>"},
      {"1 Jan 2024 10:00:00 +0160", "<out of range>"},
      {"31 Feb 2024 10:00:00 +0000", "2024-02-31T10:00:00Z"},  // only the fields' own ranges are checked
      // Not a date.
      {"", "<unreadable>"},
      {"yesterday", "<unreadable>"},
      {"2024-01-02T10:00:00Z", "<unreadable>"},
      {"Tue, 2 Foo 2024 10:00:00 +0000", "<unreadable>"},
      {"Tue, 2 Jan 2024", "<unreadable>"},
      {"Tue, 2 Jan 2024 10:00:00 +00", "<unreadable>"},
      {"Tue, 2 Jan 2024 10:00:00 +0000 (unclosed", "<unreadable>"},
      {"Tue, 2 Jan 99999999999 10:00:00 +0000", "<unreadable>"},
      {"Tue, 999 Jan 2024 10:00:00 +0000", "<unreadable>"},
  };
  // header_date returns a std::string, so this compares characters and not the two pointers.
  // EXPECT lets the remaining rows run after a mismatch, and the printed input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(header_date(c.value), c.expected) << c.value;
}

// This form is stricter than the header's: the day takes two characters, padded with a zero or a
// space, so "1-Jul-1996" is refused. A zero offset of either sign is written "+00:00", where a
// header date gets "Z".
TEST(MimeDates, InternalDateKeepsItsSignedOffset) {
  struct Case {
    const char* value;
    // std::nullopt marks a refused input; an empty string as the result would not compare equal to
    // it.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"02-Jan-2024 10:00:00 +0000", "2024-01-02T10:00:00+00:00"},
      {" 2-Jan-2024 10:00:00 -0000", "2024-01-02T10:00:00+00:00"},
      {"17-Jul-1996 02:44:25 -0700", "1996-07-17T02:44:25-07:00"},
      {"17-jul-1996 02:44:25 +0530", "1996-07-17T02:44:25+05:30"},
      {"17-Jul-1996 02:44:25", std::nullopt},
      {"17-Jux-1996 02:44:25 -0700", std::nullopt},
      {"17-Jul-1996 25:44:25 -0700", std::nullopt},
      {"1-Jul-1996 02:44:25 -0700", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(internal_date_rfc3339(c.value), c.expected) << c.value;
}

}  // namespace
