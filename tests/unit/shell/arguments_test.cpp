/*
 * Tests check_arguments, which compares a JSON call with a list of specs and returns nothing when
 * it fits, or else one message naming the command and the key. The tests start from a fitting call
 * and change it, so a message can be traced to a single changed key.
 */
#include <gtest/gtest.h>

#include "bridge/arguments.h"

namespace {

using pelora::bridge::ArgKind;
using pelora::bridge::ArgSpec;
using nlohmann::json;

// The order matters: the refusal text lists the allowed words in this order. The array must also
// outlive kSpecs, which refers to it.
constexpr std::string_view kFlags[] = {"seen", "flagged", "answered"};
// One key for each kind of argument. With several keys missing, the message names the first one
// here, as the null call at the end relies on.
constexpr ArgSpec kSpecs[] = {
    {"folder", ArgKind::Text},        {"uid", ArgKind::U32},           {"on", ArgKind::Boolean},
    {"config", ArgKind::Object},      {"uids", ArgKind::U32List},      {"flag", ArgKind::OneOf, kFlags},
    {"limit", ArgKind::OptionalU32},  {"search", ArgKind::OptionalText},
};

// Leaves out limit and search, which are optional, and adds the unlisted key "extra".
json good() {
  return json{{"folder", "INBOX"}, {"uid", 7},           {"on", false},     {"config", json::object()},
              {"uids", {1, 2}},     {"flag", "flagged"}, {"extra", "kept"}};
}

TEST(Arguments, AFittingCallPassesAndUnlistedKeysAreIgnored) {
  EXPECT_EQ(pelora::bridge::check_arguments("cmd", good(), kSpecs), std::nullopt);
  // For an optional key, null counts the same as leaving it out.
  json with_nulls = good();
  with_nulls["limit"] = nullptr;
  with_nulls["search"] = nullptr;
  EXPECT_EQ(pelora::bridge::check_arguments("cmd", with_nulls, kSpecs), std::nullopt);
  json with_values = good();
  // The largest 32-bit value; one more is refused below. Together with uid 0 this tests both ends
  // of the range.
  with_values["limit"] = 4294967295u;
  with_values["search"] = "";
  with_values["uid"] = 0;
  EXPECT_EQ(pelora::bridge::check_arguments("cmd", with_values, kSpecs), std::nullopt);
}

TEST(Arguments, EachMisfitIsNamedByCommandAndKey) {
  // A list that is not a list is named as a whole, but a bad element is named by its index from 0,
  // so {1, -2} gives "uids[1]".
  struct Case {
    const char* key;
    json value;  // a discarded value removes the key
    const char* text;
  } cases[] = {
      {"folder", json(json::value_t::discarded), "cmd: the argument \"folder\" is missing."},
      {"folder", nullptr, "cmd: the argument \"folder\" must be text."},
      {"folder", 5, "cmd: the argument \"folder\" must be text."},
      {"uid", -1, "cmd: the argument \"uid\" must be a whole number from 0 to 4294967295."},
      {"uid", 1.5, "cmd: the argument \"uid\" must be a whole number from 0 to 4294967295."},
      {"uid", 4294967296ull, "cmd: the argument \"uid\" must be a whole number from 0 to 4294967295."},
      {"uid", "7", "cmd: the argument \"uid\" must be a whole number from 0 to 4294967295."},
      {"on", 0, "cmd: the argument \"on\" must be true or false."},
      {"config", json::array(), "cmd: the argument \"config\" must be an object."},
      {"config", nullptr, "cmd: the argument \"config\" must be an object."},
      {"uids", nullptr, "cmd: the argument \"uids\" must be a list of whole numbers from 0 to 4294967295."},
      {"uids", json{1, -2}, "cmd: the argument \"uids[1]\" must be a whole number from 0 to 4294967295."},
      {"flag", "Seen", "cmd: the argument \"flag\" must be \"seen\", \"flagged\" or \"answered\"."},
      {"flag", json::object(), "cmd: the argument \"flag\" must be \"seen\", \"flagged\" or \"answered\"."},
      {"limit", -5, "cmd: the argument \"limit\" must be a whole number from 0 to 4294967295, or null."},
      {"search", false, "cmd: the argument \"search\" must be text or null."},
  };
  for (const auto& c : cases) {
    json args = good();
    // Null is itself a tested value, so removal needs a separate marker.
    if (c.value.is_discarded())
      args.erase(c.key);
    else
      args[c.key] = c.value;
    EXPECT_EQ(pelora::bridge::check_arguments("cmd", args, kSpecs), std::optional<std::string>(c.text))
        << c.key << " = " << c.value.dump();
  }
}

TEST(Arguments, TheArgumentsMustBeAnObjectAndNullCountsAsEmpty) {
  // The outer type is checked before any key, so no key is named here.
  EXPECT_EQ(pelora::bridge::check_arguments("cmd", json::array(), kSpecs),
            std::optional<std::string>("cmd: the arguments must be an object."));
  EXPECT_EQ(pelora::bridge::check_arguments("cmd", "x", kSpecs),
            std::optional<std::string>("cmd: the arguments must be an object."));
  // Null acts as an empty object: it passes the type check and then fails on the first required
  // key.
  EXPECT_EQ(pelora::bridge::check_arguments("cmd", nullptr, kSpecs),
            std::optional<std::string>("cmd: the argument \"folder\" is missing."));
  // Without specs nothing can be missing.
  EXPECT_EQ(pelora::bridge::check_arguments("cmd", nullptr, {}), std::nullopt);
}

}  // namespace
