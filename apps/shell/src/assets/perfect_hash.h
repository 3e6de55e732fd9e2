#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Hash-and-displace perfect hashing shared by the asset packer (which chooses the seeds) and the
// shell (which looks keys up): bucket = hash(key, 0) % buckets, slot = hash(key, seed[bucket]) % n.
namespace pelora::perfect_hash {

inline uint64_t hash(std::string_view key, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // splitmix64 finaliser: spreads the FNV state over all bits
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

inline size_t bucket_of(std::string_view key, size_t bucket_count) {
  return static_cast<size_t>(hash(key, 0) % bucket_count);
}

inline size_t slot_of(std::string_view key, uint32_t seed, size_t slot_count) {
  return static_cast<size_t>(hash(key, seed) % slot_count);
}

}  // namespace pelora::perfect_hash
