#pragma once
#include <span>
#include <string_view>

// The certificates a server's chain must lead to. They are built into the program: the system's
// certificate store and certificate files are never read.
namespace pelora::mail {

struct RootSet {
  std::span<const std::string_view> certificates;  // PEM
  std::string_view source;                         // where the set was taken from, for diagnostics
};

// The set this build trusts: Mozilla's roots for server authentication in the product; in test
// builds, the test certificate authority made for that build instead. The choice is made when the
// program is linked; nothing at run time can change it.
const RootSet& trust_anchors();

// Mozilla's roots for TLS server authentication, taken from Debian's ca-certificates package when
// the program is built.
const RootSet& mozilla_root_set();

}  // namespace pelora::mail
