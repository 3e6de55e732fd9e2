#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelora {

class AssetTable;

// The three origins the page may contact besides its own (build settings).
struct PolicyOrigins {
  std::string server;  // the hosted mail service
  std::string site;    // the public web site (update feed)
  std::string doh;     // the DNS-over-HTTPS resolver
};

PolicyOrigins build_origins();

// The seven directives, before any page's digests are added.
std::string base_policy(const PolicyOrigins& origins);

// The policy sent with a page: `base` with script-src extended by `digests`, in their order, after
// the sources it already has.
std::string page_policy(std::string_view base, std::span<const std::string> digests);

// The policy a worker script of the tree runs under (`*.worker.min.js`): its own scripts and, for
// its decoders, WebAssembly; nothing else (it fetches nothing itself).
std::string_view worker_policy();

// Whether `key` names such a worker script.
bool is_worker_script(std::string_view key);

// The script digests of the table followed by the page's inline digests.
std::vector<std::string> csp_digests(const AssetTable& table, std::string_view page);

// "'sha256-<base64>'" of `content`.
std::string script_digest_source(std::span<const uint8_t> content);

}  // namespace pelora
