#pragma once
#include <string>
#include <string_view>

// Small text helpers shared by the mail engine.
namespace pelora::mail {

// True for the code points of Unicode's White_Space property.
bool is_white_space(char32_t c);

// `s` without White_Space code points at both ends. Bytes that are not valid UTF-8 count as
// ordinary characters.
std::string_view trim_white_space(std::string_view s);

// True when `s` holds at least one White_Space code point anywhere.
bool contains_white_space(std::string_view s);

// ASCII letters A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view s);
// ASCII letters a-z raised; every other byte unchanged.
std::string ascii_upper(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Decodes one UTF-8 sequence at s[i]. On success returns its length and sets `out`; returns 0
// for an invalid or cut sequence.
size_t decode_utf8(std::string_view s, size_t i, char32_t& out);

// Appends the UTF-8 encoding of the code point `c` (which the caller has checked is one).
void append_utf8(std::string& out, char32_t c);

}  // namespace pelora::mail
