#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // after "-", empty when absent
  std::string build;  // after "+", empty when absent
  bool operator==(const SemVer&) const = default;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]": decimal numbers without leading zeros; the optional
// parts are dot-separated identifiers of [0-9A-Za-z-], numeric pre-release identifiers without
// leading zeros. Anything else gives nothing.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace pelora
