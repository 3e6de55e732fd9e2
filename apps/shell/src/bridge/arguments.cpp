/*
 * Checks a call's JSON arguments against a list of specs and words the rejection. check_arguments
 * walks the specs in order, asks value_problem what is wrong with each value, and has
 * argument_error wrap that short text into a sentence naming the command and the key. It stops at
 * the first misfit. text_argument runs the same check with a single spec and then takes the value
 * out.
 */
#include "bridge/arguments.h"

#include <limits>

namespace pelora::bridge {
namespace {

constexpr char kU32Problem[] = "must be a whole number from 0 to 4294967295";

// nlohmann keeps a parsed non-negative integer as unsigned and a negative one as signed, so both
// forms are tested. A float fails even when it is whole: 5 passes, 5.0 does not.
bool is_u32(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max();
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    return n >= 0 && n <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max());
  }
  return false;
}

// Three values read as: must be "seen", "flagged" or "answered".
std::string one_of_problem(std::span<const std::string_view> values) {
  std::string text = "must be ";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += i + 1 == values.size() ? " or " : ", ";
    text += "\"" + std::string(values[i]) + "\"";
  }
  return text;
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
  return std::string(command) + ": the argument \"" + std::string(key) + "\" " + std::string(problem) + ".";
}

std::string arguments_not_an_object(std::string_view command) {
  return std::string(command) + ": the arguments must be an object.";
}

std::optional<std::string> value_problem(const ArgSpec& spec, const nlohmann::json* value) {
  bool optional = spec.kind == ArgKind::OptionalU32 || spec.kind == ArgKind::OptionalText;
  if (!value) {
    if (optional) return std::nullopt;
    return "is missing";
  }
  const nlohmann::json& v = *value;
  switch (spec.kind) {
    case ArgKind::Text:
      if (!v.is_string()) return "must be text";
      break;
    case ArgKind::OptionalText:
      if (!v.is_null() && !v.is_string()) return "must be text or null";
      break;
    case ArgKind::U32:
      if (!is_u32(v)) return kU32Problem;
      break;
    case ArgKind::OptionalU32:
      if (!v.is_null() && !is_u32(v)) return std::string(kU32Problem) + ", or null";
      break;
    case ArgKind::Boolean:
      if (!v.is_boolean()) return "must be true or false";
      break;
    case ArgKind::Object:
      if (!v.is_object()) return "must be an object";
      break;
    case ArgKind::U32List:
      // Only the outer type is tested here; check_arguments goes through the items, so that its
      // text can name the bad one.
      if (!v.is_array()) return "must be a list of whole numbers from 0 to 4294967295";
      break;
    case ArgKind::OneOf: {
      if (!v.is_string()) return one_of_problem(spec.values);
      const auto& s = v.get_ref<const std::string&>();
      for (auto allowed : spec.values)
        if (s == allowed) return std::nullopt;
      return one_of_problem(spec.values);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_arguments(std::string_view command, const nlohmann::json& args,
                                           std::span<const ArgSpec> specs) {
  // Null args are read as this empty object, so a required key is then reported as missing.
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& object = args.is_null() ? empty : args;
  if (!object.is_object()) return arguments_not_an_object(command);
  for (const ArgSpec& spec : specs) {
    auto it = object.find(spec.key);
    const nlohmann::json* value = it == object.end() ? nullptr : &*it;
    if (auto problem = value_problem(spec, value)) return argument_error(command, spec.key, *problem);
    if (spec.kind == ArgKind::U32List) {
      // value is not null here, since value_problem has already reported an absent list. A bad
      // third item of uids is named as uids[2].
      for (size_t i = 0; i < value->size(); ++i)
        if (!is_u32((*value)[i]))
          return argument_error(command, std::string(spec.key) + "[" + std::to_string(i) + "]", kU32Problem);
    }
  }
  return std::nullopt;
}

TextArgument text_argument(std::string_view command, const nlohmann::json& args, std::string_view key) {
  static constexpr ArgKind kind = ArgKind::Text;
  ArgSpec spec{key, kind};
  if (auto error = check_arguments(command, args, std::span(&spec, 1))) return {{}, std::move(error)};
  // The key is there and holds a string, as the check has just shown; null args would have failed
  // it as a missing key.
  return {args.at(std::string(key)).get<std::string>(), std::nullopt};
}

}  // namespace pelora::bridge
