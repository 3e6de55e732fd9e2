#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pelora::assetpack {

// What in an HTML page would need an inline-script digest or 'unsafe-inline' to run: a <script>
// element without a src attribute, an on* event-handler attribute, or a javascript: URL. Each
// finding is described in one line.
std::vector<std::string> inline_script_problems(std::string_view html);

}  // namespace pelora::assetpack
