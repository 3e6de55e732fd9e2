/*
 * Builds the Content-Security-Policy texts for pages and worker scripts, and the hash sources that
 * allow single scripts. For a page, csp_digests gathers the digests from the asset table and
 * page_policy inserts them into the text from base_policy; worker scripts get one fixed policy.
 */
#include "security/csp.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "app/build_settings.h"
#include "assets/asset_table.h"

namespace pelora {

PolicyOrigins build_origins() { return {build::kServerOrigin, build::kSiteOrigin, build::kDohOrigin}; }

std::string base_policy(const PolicyOrigins& o) {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https:; font-src 'self' data:; frame-src 'self' blob:; "
         "connect-src 'self' " +
         o.server + " " + o.site + " " + o.doh;
}

std::string page_policy(std::string_view base, std::span<const std::string> digests) {
  std::string policy(base);
  if (digests.empty()) return policy;
  // Extend script-src: the directive ends at the next ";" or the end of the text.
  size_t at = policy.find("script-src");
  // A base without script-src comes back unchanged, with the digests left out.
  if (at == std::string::npos) return policy;
  size_t end = policy.find(';', at);
  if (end == std::string::npos) end = policy.size();
  std::string extra;
  for (const auto& d : digests) {
    extra.push_back(' ');
    extra += d;
  }
  // Each digest brings its own leading space, so inserting just before the ";" turns "script-src
  // 'self';" into "script-src 'self' 'sha256-...';".
  policy.insert(end, extra);
  return policy;
}

std::string_view worker_policy() { return "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'"; }

bool is_worker_script(std::string_view key) {
  constexpr std::string_view suffix = ".worker.min.js";
  // Something other than "/" must precede the suffix: "js/a.worker.min.js" counts,
  // "js/.worker.min.js" does not.
  return key.size() > suffix.size() && key.substr(key.size() - suffix.size()) == suffix &&
         key[key.size() - suffix.size() - 1] != '/';
}

std::vector<std::string> csp_digests(const AssetTable& table, std::string_view page) {
  std::vector<std::string> out;
  for (auto d : table.script_digests()) out.emplace_back(d);
  for (auto d : table.inline_digests(page)) out.emplace_back(d);
  return out;
}

std::string script_digest_source(std::span<const uint8_t> content) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(content.data(), content.size(), md);
  // For 32 digest bytes this is 4 * 11 + 1 = 45: 44 base64 characters and the NUL that
  // EVP_EncodeBlock adds but leaves out of `n`.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, md, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

}  // namespace pelora
