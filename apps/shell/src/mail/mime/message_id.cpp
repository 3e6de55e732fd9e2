/*
 * Makes the two sides of a Message-ID: a left part hashed from the clock and a domain taken from
 * the sender's address. For the left part, new_message_id_part runs time_hash twice; each run
 * takes a key from next_key, lays the index and the time out as 17 bytes, and hands both to
 * siphash. The key is the one state kept between calls, and it is thread-local, so threads need no
 * lock.
 */
#include "mail/mime/message_id.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <optional>

namespace pelora::mail::mime {

namespace {

// `b` must lie between 1 and 63: at 0 the right shift would be by 64, which C++ leaves undefined.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Reads exactly eight bytes, so the caller checks the length first. Going from the last byte down
// gives the same number on any machine: 01 02 and six zeros read as 0x0201.
uint64_t read_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The key of the thread's next hash.
std::array<uint64_t, 2> next_key() {
  thread_local std::optional<std::array<uint64_t, 2>> key;
  if (!key) {
    std::array<uint64_t, 2> fresh{};
    auto* bytes = reinterpret_cast<unsigned char*>(fresh.data());
    size_t have = 0;
    while (have < sizeof fresh) {
      // The call may give fewer bytes than asked for, or fail; the loop then asks for the rest, so
      // a key is never made from a half-filled array.
      const ssize_t n = ::getrandom(bytes + have, sizeof fresh - have, 0);
      if (n > 0) have += static_cast<size_t>(n);
    }
    key = fresh;
  }
  const auto out = *key;
  (*key)[0] += 1;
  return out;
}

uint64_t time_hash(uint8_t index) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 counts as zero; the values still differ through their index and key.
  const uint64_t low = nanos > 0 ? static_cast<uint64_t>(nanos) : 0;
  unsigned char data[17] = {};
  data[0] = index;
  for (int i = 0; i < 8; ++i) data[1 + i] = static_cast<unsigned char>(low >> (8 * i));
  // The upper 64 bits of the 128-bit time stay zero for the next few centuries.
  const auto key = next_key();
  return siphash(1, 3, key[0], key[1], std::string_view(reinterpret_cast<const char*>(data), sizeof data));
}

void append_hex16(std::string& out, uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Leading zeros are kept, so each value fills 16 digits and two of them fill the 32 reserved.
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 15]);
}

}  // namespace

uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t m = read_le64(p + i);
    s.v3 ^= m;
    for (int r = 0; r < c; ++r) s.round();
    s.v0 ^= m;
  }
  // The last block holds the 0 to 7 bytes left over, with the length modulo 256 in its top byte.
  // For the 17 bytes of time_hash, two full blocks go first, then this one is 17 << 56 plus the
  // last byte.
  uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
  for (size_t k = 0; i + k < n; ++k) last |= static_cast<uint64_t>(p[i + k]) << (8 * k);
  s.v3 ^= last;
  for (int r = 0; r < c; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < d; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string new_message_id_part() {
  std::string out;
  out.reserve(32);
  append_hex16(out, time_hash(0));
  append_hex16(out, time_hash(1));
  return out;
}

std::string message_id_domain(std::string_view sender) {
  const size_t at = sender.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? std::string_view() : sender.substr(at + 1);
  if (domain.empty()) return "localhost";
  for (char c : domain) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return "localhost";
  }
  return std::string(domain);
}

}  // namespace pelora::mail::mime
