# Writes a C++ source that embeds PEM certificates as a RootSet.
#   cmake -DOUT=<file.cpp> -DSYMBOL=<function> -DSOURCE=<text> -DFILES=<a;b;...> -P embed_pem.cmake
# Each input file may hold one or more certificates.
if(NOT OUT OR NOT SYMBOL OR NOT FILES)
  message(FATAL_ERROR "embed_pem.cmake: OUT, SYMBOL and FILES are required")
endif()
set(entries "")
set(count 0)
foreach(f IN LISTS FILES)
  file(READ "${f}" text)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certs "${text}")
  foreach(cert IN LISTS certs)
    string(APPEND entries "    R\"PEM(${cert}\n)PEM\",\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "embed_pem.cmake: no certificate found in ${FILES}")
endif()
file(WRITE "${OUT}.tmp" "// Generated at build time by embed_pem.cmake. Do not edit.
// ${count} certificates from ${SOURCE}
#include \"mail/net/trust_anchors.h\"

namespace pelora::mail {
namespace {
constexpr std::string_view kCertificates[] = {
${entries}};
}  // namespace

const RootSet& ${SYMBOL}() {
  static const RootSet set{kCertificates, \"${SOURCE}\"};
  return set;
}

}  // namespace pelora::mail
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
