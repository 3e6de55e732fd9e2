/*
 * Tests the table of compressed page assets against the directory it was packed from, and then
 * with damaged, mis-sized and empty data. lookup finds an entry and decompresses it, while find
 * only locates it; serve_page builds on the table and falls back to the main page.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "assets/page_server.h"
#include "assets/perfect_hash.h"

const pelora::AssetTableData& pelora_fixture_assets();

namespace fs = std::filesystem;

namespace {

TEST(AssetTable, HoldsEveryFileOfTheTreeByteForByte) {
  pelora::AssetTable table(pelora_fixture_assets());
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(PELORA_FIXTURE_DIR)) {
    if (!e.is_regular_file()) continue;
    // Keys are the relative path with forward slashes and a leading slash, so lib/a.js becomes
    // "/lib/a.js".
    std::string key = "/" + e.path().lexically_relative(PELORA_FIXTURE_DIR).generic_string();
    on_disk.insert(key);
    // Binary mode keeps line ends untranslated, as the comparison is byte for byte.
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto got = table.lookup(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, bytes) << key;
  }
  std::set<std::string> in_table;
  for (const auto& e : table.entries()) in_table.insert(std::string(e.key));
  // The loop above proves that no file is missing; equal sets also prove that the table holds
  // nothing extra.
  EXPECT_EQ(in_table, on_disk);
}

TEST(AssetTable, UnknownKeysAreAbsent) {
  pelora::AssetTable table(pelora_fixture_assets());
  // Keys match exactly, by case too. The table does not map "/" to the main page.
  for (const char* key : {"index.html", "/INDEX.HTML", "/index.htm", "", "/", "/lib", "/lib/"})
    EXPECT_FALSE(table.lookup(key)) << key;
}

// A hand-made table whose main page decompresses but whose other entry is damaged.
struct DamagedTable {
  std::vector<unsigned char> blob;
  std::vector<pelora::AssetEntry> entries;
  std::vector<uint32_t> seeds;
  // Points into the vectors above, so they must not grow after construction, and a copied object
  // would still point into the original.
  pelora::AssetTableData data{};

  DamagedTable() {
    // Brotli for "<p>main</p>": produced once with the packer's settings.
    pelora::AssetTable fixture(pelora_fixture_assets());
    const pelora::AssetEntry* index = fixture.find("/index.html");
    // Takes the compressed main page from the fixture and puts it at offset 0.
    blob.assign(fixture.data().blob + index->offset, fixture.data().blob + index->offset + index->size);
    const uint32_t damaged_offset = static_cast<uint32_t>(blob.size());
    for (unsigned char c : std::string("this is not a brotli stream at all")) blob.push_back(c);
    std::vector<std::string_view> keys = {"/index.html", "/broken.js"};
    // Find seeds by brute force: two keys, one bucket.
    seeds = {1};
    // Two keys must land in two different slots, or the second entry would overwrite the first.
    // Seeds are tried from 1 until they do.
    for (uint32_t s = 1;; ++s) {
      if (pelora::perfect_hash::slot_of(keys[0], s, 2) != pelora::perfect_hash::slot_of(keys[1], s, 2)) {
        seeds[0] = s;
        break;
      }
    }
    entries.resize(2);
    entries[pelora::perfect_hash::slot_of(keys[0], seeds[0], 2)] = {keys[0], 0, index->size, index->plain_size};
    // The damaged text is 34 bytes long; the plain size of 100 is made up.
    entries[pelora::perfect_hash::slot_of(keys[1], seeds[0], 2)] = {keys[1], damaged_offset, 34, 100};
    // Filled last, when the vectors have their final addresses.
    data = {blob.data(), blob.size(), entries.data(), 2, seeds.data(), 1, nullptr, 0, nullptr, 0};
  }
};

TEST(AssetTable, AnEntryThatDoesNotDecompressCountsAsAbsent) {
  DamagedTable damaged;
  pelora::AssetTable table(damaged.data);
  // The entry is present, so the failed lookup below comes from decompression and not from a
  // missing key.
  ASSERT_NE(table.find("/broken.js"), nullptr);
  EXPECT_FALSE(table.lookup("/broken.js"));
  auto a = pelora::serve_page(table, "default-src 'self'", "/broken.js");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.resolved_key, "/index.html");
  EXPECT_EQ(a.content_type, "text/html");
}

TEST(AssetTable, WrongRecordedSizeCountsAsAbsent) {
  pelora::AssetTable fixture(pelora_fixture_assets());
  const pelora::AssetEntry* e = fixture.find("/app.js");
  ASSERT_NE(e, nullptr);
  std::span<const uint8_t> stream(fixture.data().blob + e->offset, e->size);
  EXPECT_TRUE(pelora::brotli_decompress(stream, e->plain_size));
  // The plain size must match exactly: one byte less, one byte more and a stream cut in half are
  // all refused.
  EXPECT_FALSE(pelora::brotli_decompress(stream, e->plain_size - 1));
  EXPECT_FALSE(pelora::brotli_decompress(stream, e->plain_size + 1));
  EXPECT_FALSE(pelora::brotli_decompress(stream.first(stream.size() / 2), e->plain_size));
}

TEST(AssetTable, WithoutAMainPageTheAnswerIsAnErrorStatus) {
  // With no entries there is no main page to fall back to, so even "/" cannot be answered with
  // 200.
  pelora::AssetTableData empty{nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
  pelora::AssetTable table(empty);
  auto a = pelora::serve_page(table, "default-src 'self'", "/");
  EXPECT_NE(a.status, 200);
  EXPECT_TRUE(a.body.empty());
}

}  // namespace
