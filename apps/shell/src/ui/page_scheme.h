#pragma once
#include <webkit2/webkit2.h>

#include "assets/asset_table.h"

namespace pelora {

// Registers the shell's page scheme on `context` as a secure scheme whose requests are answered from
// `table` under `policy`. Both must outlive the context.
void register_page_scheme(WebKitWebContext* context, const AssetTable& table, const std::string& policy);

}  // namespace pelora
