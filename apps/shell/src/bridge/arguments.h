#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading the named arguments of a page call. A call whose arguments do not fit is rejected with a
// text of the shell that names the command and the key, before any of the command's own code runs.
namespace pelora::bridge {

// "<command>: the argument "<key>" <problem>."
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);
// "<command>: the arguments must be an object."
std::string arguments_not_an_object(std::string_view command);

enum class ArgKind {
  Text,          // a JSON string
  U32,           // a JSON integer from 0 to 4294967295
  Boolean,       // true or false
  Object,        // a JSON object (a record; its fields are read by the command)
  U32List,       // a JSON array of U32
  OneOf,         // a JSON string holding one of `values`, spelled exactly
  OptionalU32,   // absent or null (none), else U32
  OptionalText,  // absent or null (none), else Text
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  std::span<const std::string_view> values = {};  // OneOf only
};

// Checks `args` against `specs`, in order: the argument object must be an object (null counts as
// an empty one); each required key must be present and each value must read as its kind. Keys
// the specs do not list are ignored. Answers the rejection text for the first misfit, or nothing.
std::optional<std::string> check_arguments(std::string_view command, const nlohmann::json& args,
                                           std::span<const ArgSpec> specs);

// The problem text of a value that does not read as `spec`, or nothing when it does. `value` is
// null when the key is absent.
std::optional<std::string> value_problem(const ArgSpec& spec, const nlohmann::json* value);

// Takes the text argument `key` of a call, or answers its rejection text.
struct TextArgument {
  std::string value;
  std::optional<std::string> error;
};
TextArgument text_argument(std::string_view command, const nlohmann::json& args, std::string_view key);

}  // namespace pelora::bridge
