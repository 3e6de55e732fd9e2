#pragma once

// GMime's one-time set-up, shared by the MIME modules (internal to them).
typedef struct _GMimeParserOptions GMimeParserOptions;

namespace pelora::mail::mime {

// Initialises GMime once (thread-safe) and answers the parser options every parse uses: header
// text in 8-bit charsets read as UTF-8 when valid, else as Windows-1252. Never freed.
GMimeParserOptions* gmime_options();

}  // namespace pelora::mail::mime
