#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Identifiers of the messages the program writes.
namespace pelora::mail::mime {

// SipHash with `c` compression and `d` finalisation rounds over `data`, keyed by k0 and k1 (the
// two little-endian halves of the 128-bit key).
uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::string_view data);

// 32 lower-case hexadecimal digits: two 64-bit SipHash-1-3 values, each of the value's index (one
// byte, 0 then 1) followed by the wall-clock time in nanoseconds since 1970 as a 128-bit
// little-endian number, read anew for each. Each value uses a new key of the calling thread: one
// drawn from the system's random source on the thread's first use, with its first half raised by
// one for every later value, so no two values of a thread share a key.
std::string new_message_id_part();

// The domain of a Message-ID made for `sender`: the text after its last "@" when that is made of
// letters, digits, hyphens and dots only (and is not empty); otherwise "localhost".
std::string message_id_domain(std::string_view sender);

}  // namespace pelora::mail::mime
