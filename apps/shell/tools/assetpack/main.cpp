// Packs a front-end tree into the shell's embedded asset table.
//
//   pelora-assetpack --root DIR --symbol NAME --out-blob F.bin --out-source F.cpp --out-policy F.json
//                    [--replace FROM=TO]...
//
// Every file becomes an entry keyed by "/" + its path in the tree, compressed with Brotli; every .js
// file's SHA-256 becomes a script source of the content security policy. A page with an inline
// script fails the build. --replace rewrites a text in the scripts before they are digested (the
// build settings' origins).
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/perfect_hash.h"
#include "security/csp.h"
#include "tools/assetpack/inline_scripts.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::vector<uint8_t> plain;
  std::vector<uint8_t> packed;
  uint32_t offset = 0;
};

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "pelora-assetpack: " << msg << "\n";
  std::exit(1);
}

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& data) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + tmp.string());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& plain) {
  size_t cap = BrotliEncoderMaxCompressedSize(plain.size());
  if (cap == 0) cap = plain.size() + 1024;
  std::vector<uint8_t> out(cap);
  size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &n, out.data()))
    die("brotli compression failed");
  out.resize(n);
  return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to, size_t& hits) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
    ++hits;
  }
  return text;
}

// Seeds for a minimal perfect hash over `keys`; returns the slot of every key.
std::vector<uint32_t> build_perfect_hash(const std::vector<std::string>& keys, size_t bucket_count,
                                         std::vector<size_t>& slot_of_key) {
  using namespace pelora::perfect_hash;
  const size_t n = keys.size();
  std::vector<std::vector<size_t>> buckets(bucket_count);
  for (size_t i = 0; i < n; ++i) buckets[bucket_of(keys[i], bucket_count)].push_back(i);
  std::vector<size_t> order(bucket_count);
  for (size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<uint32_t> seeds(bucket_count, 1);
  std::vector<bool> taken(n, false);
  slot_of_key.assign(n, 0);
  for (size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (uint32_t seed = 1; seed < 50'000'000 && !placed; ++seed) {
      std::vector<size_t> slots;
      bool ok = true;
      for (size_t k : buckets[b]) {
        size_t s = slot_of(keys[k], seed, n);
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          ok = false;
          break;
        }
        slots.push_back(s);
      }
      if (!ok) continue;
      for (size_t j = 0; j < slots.size(); ++j) {
        taken[slots[j]] = true;
        slot_of_key[buckets[b][j]] = slots[j];
      }
      seeds[b] = seed;
      placed = true;
    }
    if (!placed) die("no perfect hash found");
  }
  return seeds;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root, out_blob, out_source, out_policy;
  std::string symbol;
  std::vector<std::pair<std::string, std::string>> replacements;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--root") root = next();
    else if (a == "--symbol") symbol = next();
    else if (a == "--out-blob") out_blob = next();
    else if (a == "--out-source") out_source = next();
    else if (a == "--out-policy") out_policy = next();
    else if (a == "--replace") {
      std::string r = next();
      auto eq = r.find('=');
      if (eq == std::string::npos || eq == 0) die("--replace wants FROM=TO");
      replacements.emplace_back(r.substr(0, eq), r.substr(eq + 1));
    } else die("unknown argument " + a);
  }
  if (root.empty() || symbol.empty()) die("--root and --symbol are required");
  root = fs::canonical(root);

  // 1. Walk the tree in a fixed order.
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto& entry = *it;
    if (entry.is_directory()) continue;
    fs::path target = fs::weakly_canonical(entry.path());
    auto rel_target = target.lexically_relative(root);
    if (rel_target.empty() || *rel_target.begin() == "..") die("a link leaves the tree: " + entry.path().string());
    if (!fs::is_regular_file(target)) die("not a regular file: " + entry.path().string());
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());

  std::vector<File> files;
  std::vector<std::string> digests;
  std::map<std::string, size_t> replacement_hits;
  std::vector<std::string> inline_script_pages;
  for (const auto& p : paths) {
    File f;
    f.key = "/" + p.lexically_relative(root).generic_string();
    if (f.key.rfind("/.pelora", 0) == 0) die("reserved path in the tree: " + f.key);
    f.plain = read_file(p);
    if (ends_with(f.key, ".js")) {
      if (!replacements.empty()) {
        std::string text(f.plain.begin(), f.plain.end());
        for (const auto& [from, to] : replacements) text = replace_all(text, from, to, replacement_hits[from]);
        f.plain.assign(text.begin(), text.end());
      }
      digests.push_back(pelora::script_digest_source(f.plain));
    }
    if (ends_with(f.key, ".html")) {
      std::string text(f.plain.begin(), f.plain.end());
      for (const auto& problem : pelora::assetpack::inline_script_problems(text))
        inline_script_pages.push_back(f.key + ": " + problem);
    }
    files.push_back(std::move(f));
  }
  // Only the blob needs the compressed bytes (a run for the policy alone skips the slow part); the
  // files are compressed on several threads, each taking the next file not yet taken.
  if (!out_blob.empty() || !out_source.empty()) {
    std::atomic<size_t> next_file{0};
    auto work = [&] {
      for (size_t i = next_file++; i < files.size(); i = next_file++) files[i].packed = compress(files[i].plain);
    };
    std::vector<std::thread> workers;
    size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (auto& w : workers) w.join();
  }
  if (!inline_script_pages.empty()) {
    for (const auto& line : inline_script_pages) std::cerr << "pelora-assetpack: " << line << "\n";
    die("pages must load every script from a file of the tree");
  }
  for (const auto& [from, to] : replacements)
    if (from != to && replacement_hits[from] == 0) die("the text to replace occurs in no script: " + from);
  std::sort(digests.begin(), digests.end());
  if (files.empty()) die("the tree is empty");
  if (files.size() > 0xffff'ffffu) die("too many files");

  // 2. Blob and perfect hash.
  std::string blob;
  for (auto& f : files) {
    if (blob.size() + f.packed.size() > 0xffff'ffffu) die("the tree is too large");
    f.offset = static_cast<uint32_t>(blob.size());
    blob.append(f.packed.begin(), f.packed.end());
  }
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  size_t bucket_count = std::max<size_t>(1, (files.size() + 3) / 4);
  std::vector<size_t> slot_of_key;
  auto seeds = build_perfect_hash(keys, bucket_count, slot_of_key);
  std::vector<const File*> by_slot(files.size());
  for (size_t i = 0; i < files.size(); ++i) by_slot[slot_of_key[i]] = &files[i];

  // 3. Generated source: the blob comes in through .incbin, the index as constant data.
  std::ostringstream src;
  src << "// Generated by pelora-assetpack from " << root.filename().string() << ". Do not edit.\n"
      << "#include \"assets/asset_data.h\"\n\n"
      << "using namespace std::string_view_literals;\n\n"
      << "asm(\".section .rodata\\n.balign 16\\n.global " << symbol << "_blob\\n" << symbol << "_blob:\\n"
      << ".incbin \\\"" << (out_blob.empty() ? std::string() : fs::absolute(out_blob).string()) << "\\\"\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char " << symbol << "_blob[];\n\n"
      << "namespace {\n"
      << "constexpr pelora::AssetEntry kEntries[] = {\n";
  for (const File* f : by_slot)
    src << "  {" << cpp_string(f->key) << "sv, " << f->offset << "u, " << f->packed.size() << "u, " << f->plain.size()
        << "u},\n";
  src << "};\nconstexpr uint32_t kSeeds[] = {";
  for (size_t i = 0; i < seeds.size(); ++i) src << (i ? ", " : "") << seeds[i] << "u";
  src << "};\nconstexpr std::string_view kDigests[] = {\n";
  for (const auto& d : digests) src << "  " << cpp_string(d) << "sv,\n";
  if (digests.empty()) src << "  \"\"sv,\n";
  src << "};\nconstexpr pelora::PageInlineDigests kInline[] = {\n";
  size_t pages = 0;
  for (const auto& f : files)
    if (ends_with(f.key, ".html")) {
      src << "  {" << cpp_string(f.key) << "sv, nullptr, 0},\n";
      ++pages;
    }
  if (pages == 0) src << "  {\"\"sv, nullptr, 0},\n";
  src << "};\n}  // namespace\n\n"
      << "const pelora::AssetTableData& " << symbol << "() {\n"
      << "  static const pelora::AssetTableData data{" << symbol << "_blob, " << blob.size() << "u, kEntries, "
      << files.size() << "u, kSeeds, " << seeds.size() << "u, kDigests, " << digests.size() << "u, kInline, " << pages
      << "u};\n  return data;\n}\n";

  if (!out_blob.empty()) write_file(out_blob, blob);
  if (!out_source.empty()) write_file(out_source, src.str());

  // 4. The policy each page is served with, for servers outside the shell (the browser tests).
  if (!out_policy.empty()) {
    std::string base = pelora::base_policy(pelora::build_origins());
    nlohmann::ordered_json policy;
    policy["basePolicy"] = base;
    policy["scriptDigests"] = digests;
    nlohmann::ordered_json page_headers = nlohmann::ordered_json::object();
    for (const auto& f : files)
      if (ends_with(f.key, ".html")) page_headers[f.key] = pelora::page_policy(base, digests);
    policy["pages"] = page_headers;
    policy["files"] = files.size();
    write_file(out_policy, policy.dump(2) + "\n");
  }

  std::cout << "pelora-assetpack: " << files.size() << " files, " << digests.size() << " script digests, "
            << blob.size() << " bytes packed\n";
  return 0;
}
