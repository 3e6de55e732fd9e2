#pragma once
#include <optional>
#include <string>
#include <string_view>

// Dates of message headers and of the IMAP INTERNALDATE, and their RFC 3339 form.
namespace pelora::mail::mime {

// A date and time as a header writes it, with its own offset from UTC (not converted).
struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int offset_hours = 0, offset_minutes = 0;
  bool west = false;  // the offset lies west of UTC ("-0500"; also "-0000")
};

// Reads a Date header's value: RFC 5322's date-time with its obsolete forms (optional day name,
// two- and three-digit years, seconds left out, zone names such as GMT, EST or military letters,
// comments and folding anywhere). Values are not range-checked here. None when the text does
// not have that form.
std::optional<DateTime> parse_date(std::string_view value);

// The RFC 3339 text of `d` with its own offset: "2026-03-03T09:05:07-05:00", "Z" for a zero
// offset. None when a field is out of range (year 1900-3000, month 1-12, day 1-31, hour 0-23,
// minute and second 0-59, offset hours 0-23 and minutes 0-59).
std::optional<std::string> rfc3339(const DateTime& d);

// The RFC 3339 text of an IMAP INTERNALDATE ("17-Jul-1996 02:44:25 -0700", the day possibly
// padded with a space), its offset always written as a sign with hours:minutes ("+00:00" for
// zero, never "Z"). None when the text does not have that form or a field is out of range.
std::optional<std::string> internal_date_rfc3339(std::string_view value);

}  // namespace pelora::mail::mime
