/*
 * Builds GMime's parser options on the first call and hands later callers the same pointer, so
 * initialisation comes before any parse that gets its options here.
 */
#include "mail/mime/gmime_setup.h"

#include <gmime/gmime.h>

#include <mutex>

namespace pelora::mail::mime {

GMimeParserOptions* gmime_options() {
  static std::once_flag once;
  static GMimeParserOptions* options = nullptr;
  std::call_once(once, [] {
    g_mime_init();
    options = g_mime_parser_options_new();
    // The null ends the list. UTF-8 has to come first, because windows-1252 accepts nearly any
    // byte.
    const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options, fallback);
    g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
  });
  return options;
}

}  // namespace pelora::mail::mime
