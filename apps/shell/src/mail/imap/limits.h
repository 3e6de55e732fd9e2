#pragma once
#include <cstddef>
#include <cstdint>

namespace pelora::mail::imap {

// Hard limits on what a server may send. Going past one ends the connection as a lost
// connection: a broken or hostile server can never make the program use unbounded memory.
struct Limits {
  size_t max_line = 1u << 20;              // one line outside literals
  uint64_t max_literal = 512ull << 20;     // one literal
  uint64_t max_response = 512ull << 20;    // one whole response, literals included
  uint64_t max_command = 768ull << 20;     // every response of one command together
  size_t max_depth = 64;                   // nesting of parenthesised lists
};

}  // namespace pelora::mail::imap
