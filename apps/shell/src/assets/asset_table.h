#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_data.h"

namespace pelora {

class AssetTable {
 public:
  explicit AssetTable(const AssetTableData& data) : data_(data) {}

  // The entry stored under `key`, or nullptr.
  const AssetEntry* find(std::string_view key) const;

  // The file's plain bytes in a fresh buffer; nothing when the key is absent or its data does not
  // decompress to the recorded size.
  std::optional<std::vector<uint8_t>> lookup(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return {data_.entries, data_.entry_count}; }
  std::span<const std::string_view> script_digests() const { return {data_.script_digests, data_.digest_count}; }
  std::span<const std::string_view> inline_digests(std::string_view page) const;

  const AssetTableData& data() const { return data_; }

 private:
  const AssetTableData& data_;
};

// Brotli stream -> exactly `plain_size` bytes, or nothing.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream, size_t plain_size);

}  // namespace pelora
