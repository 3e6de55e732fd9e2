#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelora {

// One file of the embedded front end: its page path and where its Brotli stream lies in the blob.
struct AssetEntry {
  std::string_view key;  // "/index.html"
  uint32_t offset;
  uint32_t size;        // compressed
  uint32_t plain_size;  // decompressed
};

struct PageInlineDigests {
  std::string_view page;
  const std::string_view* digests;
  size_t count;
};

// The generated, read-only table. `entries` is laid out by perfect-hash slot (see perfect_hash.h).
struct AssetTableData {
  const unsigned char* blob;
  size_t blob_size;
  const AssetEntry* entries;
  size_t entry_count;
  const uint32_t* seeds;  // one per bucket
  size_t bucket_count;
  const std::string_view* script_digests;  // sorted by text
  size_t digest_count;
  const PageInlineDigests* inline_digests;
  size_t inline_count;
};

}  // namespace pelora
