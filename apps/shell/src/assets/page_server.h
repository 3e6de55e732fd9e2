#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.h"

namespace pelora {

// The page origin: the shell's own secure scheme at the host localhost.
inline constexpr char kPageScheme[] = "pelora";
inline constexpr char kPageOrigin[] = "pelora://localhost";

struct PageAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::vector<uint8_t> body;
  std::string resolved_key;  // the table key that answered, empty on failure
};

// The request path reduced as the page scheme reads it: the URL's path only (no scheme, host,
// query or fragment), one trailing "/" removed, percent-decoded.
std::string page_request_path(std::string_view url);

// The keys tried for a request, in order: the path, the path + ".html", the path + "/index.html",
// "/index.html".
std::vector<std::string> page_candidate_keys(std::string_view url);

// Answers one request of the page scheme from the table. `policy` is the base content security
// policy; pages get it with script-src extended by the table's digests.
PageAnswer serve_page(const AssetTable& table, std::string_view policy, std::string_view url);

}  // namespace pelora
