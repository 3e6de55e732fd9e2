/*
 * Turns a page URL into a list of table keys and answers with the first one the asset table holds.
 * serve_page takes the keys from page_candidate_keys, which gets its path from page_request_path.
 * Since the last key is /index.html, a path with no asset of its own gets the index page with
 * status 200.
 */
#include "assets/page_server.h"

#include "assets/content_type.h"
#include "security/csp.h"

namespace pelora {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is kept as it stands: "a%20b" gives "a b", while "50%" and
// "%zz" come back unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string page_request_path(std::string_view url) {
  // Drop the scheme and authority when a whole URL is given.
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    auto after = url.substr(scheme_end + 3);
    auto path_start = after.find_first_of("/?#");
    url = path_start == std::string_view::npos ? std::string_view{} : after.substr(path_start);
  }
  if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  // This runs before decoding, so "/docs/" becomes "/docs" but a final "%2F" is not cut.
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return percent_decode(url);
}

std::vector<std::string> page_candidate_keys(std::string_view url) {
  std::string path = page_request_path(url);
  if (path.empty()) return {"/index.html"};
  // "docs" and "/docs" both end up as the key "/docs".
  if (path[0] == '/') path.erase(0, 1);
  std::string key = "/" + path;
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

PageAnswer serve_page(const AssetTable& table, std::string_view policy, std::string_view url) {
  for (const auto& key : page_candidate_keys(url)) {
    auto bytes = table.lookup(key);
    if (!bytes) continue;
    PageAnswer a;
    a.status = 200;
    a.resolved_key = key;
    // The type follows the key that matched, not the URL, and has to be worked out before the
    // bytes are moved into the body.
    a.content_type = std::string(content_type_for(key, *bytes));
    a.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
    a.headers.emplace_back("Content-Type", a.content_type);
    if (ends_with(key, ".html"))
      a.headers.emplace_back("Content-Security-Policy", page_policy(policy, csp_digests(table, key)));
    else if (is_worker_script(key))
      a.headers.emplace_back("Content-Security-Policy", std::string(worker_policy()));
    a.body = std::move(*bytes);
    return a;
  }
  PageAnswer missing;
  // Reached only when the table lacks /index.html too.
  missing.status = 500;
  missing.content_type = "text/plain";
  return missing;
}

}  // namespace pelora
