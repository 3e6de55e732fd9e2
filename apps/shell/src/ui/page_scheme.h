#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "assets/asset_table.h"

namespace pelora {

// Takes a request of the page scheme before it is served as a page: true when it took it.
using SchemeRequestHook = std::function<bool(WebKitURISchemeRequest*)>;

// Registers the shell's page scheme on `context` as a secure scheme whose requests are answered from
// `table` under `policy`, after `hook` (when given) had its look. Both must outlive the context.
void register_page_scheme(WebKitWebContext* context, const AssetTable& table, const std::string& policy,
                          SchemeRequestHook hook = {});

}  // namespace pelora
