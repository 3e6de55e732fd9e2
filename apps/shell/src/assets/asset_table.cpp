/*
 * Finds embedded files by perfect hash and unpacks them on request. lookup gets the entry from
 * find, checks its range against the blob and passes that slice to brotli_decompress. The table
 * object holds only a reference to its data, which must outlive it.
 */
#include "assets/asset_table.h"

#include <brotli/decode.h>

#include "assets/perfect_hash.h"

namespace pelora {

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (data_.entry_count == 0 || data_.bucket_count == 0) return nullptr;
  size_t bucket = perfect_hash::bucket_of(key, data_.bucket_count);
  size_t slot = perfect_hash::slot_of(key, data_.seeds[bucket], data_.entry_count);
  const AssetEntry& e = data_.entries[slot];
  // An unknown key also hashes to some slot, so only this comparison tells whether it is present.
  return e.key == key ? &e : nullptr;
}

std::optional<std::vector<uint8_t>> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  if (static_cast<size_t>(e->offset) + e->size > data_.blob_size) return std::nullopt;
  return brotli_decompress({data_.blob + e->offset, e->size}, e->plain_size);
}

std::span<const std::string_view> AssetTable::inline_digests(std::string_view page) const {
  for (size_t i = 0; i < data_.inline_count; ++i)
    if (data_.inline_digests[i].page == page) return {data_.inline_digests[i].digests, data_.inline_digests[i].count};
  return {};
}

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream, size_t plain_size) {
  // One spare byte tells a stream that decodes to more than the recorded size.
  std::vector<uint8_t> out(plain_size + 1);
  size_t out_size = out.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &out_size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  // For a recorded size of 100 the buffer holds 101 bytes, so results of 99 and 101 are both
  // refused here.
  if (out_size != plain_size) return std::nullopt;
  out.resize(plain_size);
  return out;
}

}  // namespace pelora
