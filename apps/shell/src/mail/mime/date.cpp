#include "mail/mime/date.h"

#include <array>
#include <cstdio>
#include <vector>

#include "mail/text.h"

namespace pelora::mail::mime {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// 1-based month of a month name (its first three letters decide, as in "Sept"), or 0.
int month_of(std::string_view word) {
  if (word.size() < 3) return 0;
  const std::string w = ascii_lower(word.substr(0, 3));
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (w == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool is_day_name(std::string_view word) {
  if (word.size() < 3) return false;
  const std::string w = ascii_lower(word.substr(0, 3));
  for (auto d : kDays) {
    if (w == d) return true;
  }
  return false;
}

// A token of the date: a run of digits, a run of letters, or one other character.
struct Token {
  enum Kind { Number, Word, Punct } kind;
  std::string_view text;
};

// The tokens of `value` with comments and white space removed; none for an unbalanced comment.
std::optional<std::vector<Token>> tokenize(std::string_view value) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == '(') {
      int depth = 0;
      for (; i < value.size(); ++i) {
        if (value[i] == '\\') {
          ++i;
        } else if (value[i] == '(') {
          ++depth;
        } else if (value[i] == ')' && --depth == 0) {
          break;
        }
      }
      if (depth != 0) return std::nullopt;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (is_digit(c) || is_alpha(c)) {
      const bool digits = is_digit(c);
      size_t j = i;
      while (j < value.size() && (digits ? is_digit(value[j]) : is_alpha(value[j]))) ++j;
      out.push_back({digits ? Token::Number : Token::Word, value.substr(i, j - i)});
      i = j;
    } else {
      out.push_back({Token::Punct, value.substr(i, 1)});
      ++i;
    }
    if (out.size() > 64) return std::nullopt;  // no date has that many parts
  }
  return out;
}

int number(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

// Zone names: those of RFC 5322's obsolete syntax, and the central European and British ones
// that mail programs commonly write. Any other name (the military letters included) carries no
// reliable meaning and counts as "-0000".
void zone_name(std::string_view word, DateTime& d) {
  const std::string w = ascii_upper(word);
  struct Zone {
    const char* name;
    int hours;
  };
  static constexpr Zone zones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},   {"EST", -5}, {"EDT", -4},
                                   {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
                                   {"CET", 1},  {"CEST", 2}, {"MEZ", 1},  {"BST", 1}};
  d.offset_hours = d.offset_minutes = 0;
  d.west = true;
  for (const auto& z : zones) {
    if (w == z.name) {
      d.offset_hours = z.hours < 0 ? -z.hours : z.hours;
      d.west = z.hours < 0;
      return;
    }
  }
}

bool is_universal_time(std::string_view word) {
  const std::string w = ascii_upper(word);
  return w == "GMT" || w == "UTC" || w == "UT";
}

}  // namespace

std::optional<DateTime> parse_date(std::string_view value) {
  auto tokens = tokenize(value);
  if (!tokens) return std::nullopt;
  const auto& t = *tokens;
  size_t i = 0;
  auto at = [&](size_t k) -> const Token* { return k < t.size() ? &t[k] : nullptr; };
  auto punct = [&](size_t k, char c) { return k < t.size() && t[k].kind == Token::Punct && t[k].text[0] == c; };

  DateTime d;
  // [day-of-week ","]
  if (at(i) && at(i)->kind == Token::Word && is_day_name(at(i)->text)) {
    ++i;
    if (punct(i, ',')) ++i;
  }
  // day month year
  if (!at(i) || at(i)->kind != Token::Number || at(i)->text.size() > 2) return std::nullopt;
  d.day = number(t[i++].text);
  if (punct(i, '-')) ++i;  // "3-Mar-2026"
  if (!at(i) || at(i)->kind != Token::Word || (d.month = month_of(t[i].text)) == 0) return std::nullopt;
  ++i;
  if (punct(i, '-')) ++i;
  if (!at(i) || at(i)->kind != Token::Number || at(i)->text.size() < 2 || at(i)->text.size() > 4) return std::nullopt;
  const std::string_view year = t[i++].text;
  d.year = number(year);
  if (year.size() == 2) d.year += d.year < 50 ? 2000 : 1900;
  else if (year.size() == 3) d.year += 1900;
  // hour ":" minute [":" second]
  auto two_digits = [&](int& out) {
    if (!at(i) || at(i)->kind != Token::Number || at(i)->text.size() > 2) return false;
    out = number(t[i++].text);
    return true;
  };
  if (!two_digits(d.hour) || !punct(i, ':')) return std::nullopt;
  ++i;
  if (!two_digits(d.minute)) return std::nullopt;
  if (punct(i, ':')) {
    ++i;
    if (!two_digits(d.second)) return std::nullopt;
  }
  // zone; a missing one counts as "-0000" (unknown local time)
  if (!at(i)) {
    d.west = true;
    return d;
  }
  bool after_universal = false;
  // "GMT+01:00": an offset written after a name of universal time, east of Greenwich for "+".
  if (at(i)->kind == Token::Word && is_universal_time(at(i)->text) && (punct(i + 1, '+') || punct(i + 1, '-')) &&
      at(i + 2) && at(i + 2)->kind == Token::Number) {
    ++i;
    after_universal = true;
  }
  if (punct(i, '+') || punct(i, '-')) {
    d.west = t[i].text[0] == '-';
    ++i;
    if (!at(i) || at(i)->kind != Token::Number) return std::nullopt;
    std::string_view z = t[i++].text;
    if (z.size() == 4) {
      d.offset_hours = number(z.substr(0, 2));
      d.offset_minutes = number(z.substr(2));
    } else if (z.size() <= 2 && punct(i, ':') && at(i + 1) && at(i + 1)->kind == Token::Number &&
               at(i + 1)->text.size() == 2) {  // "+05:30"
      d.offset_hours = number(z);
      d.offset_minutes = number(t[i + 1].text);
      i += 2;
    } else if (z.size() <= 2 && after_universal) {  // "GMT+1"
      d.offset_hours = number(z);
      d.offset_minutes = 0;
    } else {
      return std::nullopt;
    }
  } else if (at(i)->kind == Token::Word) {
    zone_name(at(i)->text, d);
    ++i;
  } else {
    return std::nullopt;
  }
  // Anything after the zone (such as a second zone name) is ignored.
  return d;
}

std::optional<std::string> rfc3339(const DateTime& d) {
  if (d.year < 1900 || d.year > 3000 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour < 0 ||
      d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 || d.second > 59 || d.offset_hours < 0 ||
      d.offset_hours > 23 || d.offset_minutes < 0 || d.offset_minutes > 59) {
    return std::nullopt;
  }
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                        d.second);
  std::string out(buf, static_cast<size_t>(n));
  if (d.offset_hours == 0 && d.offset_minutes == 0) {
    out += 'Z';
  } else {
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", d.west ? '-' : '+', d.offset_hours, d.offset_minutes);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> internal_date_rfc3339(std::string_view v) {
  // "dd-Mon-yyyy hh:mm:ss +hhmm", the day as two digits or a space and one digit.
  if (v.size() != 26) return std::nullopt;
  auto digits = [&](size_t pos, size_t len) {
    for (size_t k = pos; k < pos + len; ++k) {
      if (!is_digit(v[k])) return -1;
    }
    return number(v.substr(pos, len));
  };
  DateTime d;
  d.day = v[0] == ' ' ? digits(1, 1) : digits(0, 2);
  d.month = month_of(v.substr(3, 3));
  d.year = digits(7, 4);
  d.hour = digits(12, 2);
  d.minute = digits(15, 2);
  d.second = digits(18, 2);
  d.offset_hours = digits(22, 2);
  d.offset_minutes = digits(24, 2);
  if (v[2] != '-' || v[6] != '-' || v[11] != ' ' || v[14] != ':' || v[17] != ':' || v[20] != ' ' ||
      (v[21] != '+' && v[21] != '-') || d.month == 0) {
    return std::nullopt;
  }
  d.west = v[21] == '-';
  if (d.day < 0 || d.year < 0 || d.hour < 0 || d.minute < 0 || d.second < 0 || d.offset_hours < 0 ||
      d.offset_minutes < 0) {
    return std::nullopt;
  }
  // The same ranges as a Date header, but the offset keeps its sign even when zero.
  auto text = rfc3339(DateTime{d.year, d.month, d.day, d.hour, d.minute, d.second, 1, 0, false});
  if (!text || d.offset_hours > 23 || d.offset_minutes > 59) return std::nullopt;
  text->resize(19);
  char buf[16];
  const bool minus = d.west && (d.offset_hours != 0 || d.offset_minutes != 0);
  const int n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", minus ? '-' : '+', d.offset_hours, d.offset_minutes);
  text->append(buf, static_cast<size_t>(n));
  return text;
}

}  // namespace pelora::mail::mime
