#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One parsed IMAP server response.
namespace pelora::mail::imap {

// A value inside a response: NIL, an atom (flags, section names and plain words included), a
// number, a string (quoted or literal; bytes), or a parenthesised list.
struct Value {
  enum class Type { Nil, Atom, Number, String, List };
  Type type = Type::Nil;
  std::string text;  // the atom, the string's bytes, or a number's digits
  uint64_t number = 0;
  std::vector<Value> list;

  bool is_nil() const { return type == Type::Nil; }
  bool is_list() const { return type == Type::List; }
  bool is_number() const { return type == Type::Number; }
  // Atoms, numbers and strings: what IMAP calls an astring.
  bool is_textual() const { return type == Type::Atom || type == Type::Number || type == Type::String; }
  std::optional<uint32_t> as_u32() const;
  // A string, or NIL as none.
  std::optional<std::string> as_nstring() const;
};

enum class ResponseType { Tagged, Untagged, Continuation };
enum class Status { Ok, No, Bad, Preauth, Bye };

// A bracketed response code such as [UIDVALIDITY 3857529045] or [APPENDUID 38505 3955].
struct ResponseCode {
  std::string name;  // upper case
  std::vector<Value> args;
};

struct Response {
  ResponseType type = ResponseType::Untagged;
  std::string tag;  // tagged responses only

  // Status responses (tagged, or untagged OK/NO/BAD/PREAUTH/BYE):
  std::optional<Status> status;
  std::optional<ResponseCode> code;
  // The human-readable text (status responses) or the text of a continuation request.
  std::string text;

  // Untagged data responses: "* 12 EXISTS" has number 12 and name EXISTS; "* LIST ..." has the
  // name LIST and the values after it in `data`.
  std::optional<uint32_t> number;
  std::string name;  // upper case
  std::vector<Value> data;
  // A SEARCH response too long for one line, read as it came: its numbers (`data` is empty).
  std::vector<uint32_t> numbers;

  bool is_status() const { return status.has_value(); }
};

const char* status_word(Status s);  // "OK", "NO", ...

}  // namespace pelora::mail::imap
