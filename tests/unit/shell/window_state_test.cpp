/*
 * Checks the text form of saved window states, a map from window label to geometry. Serialising is
 * pinned to the exact text, a round trip shows that parsing undoes it, and a table of bad inputs
 * separates a document that cannot be used at all from one in which a single window is dropped.
 */
#include <gtest/gtest.h>

#include "app/window_state.h"

namespace {

TEST(WindowState, WritesMembersInTheirFixedOrder) {
  // Position and previous position differ, so swapped members would show in the text.
  pelora::WindowStates states{{"main", {1200, 800, 40, -20, 10, 5, false, true, true, false}}};
  EXPECT_EQ(pelora::serialise_window_states(states),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1200,\n"
            "    \"height\": 800,\n"
            "    \"x\": 40,\n"
            "    \"y\": -20,\n"
            "    \"prev_x\": 10,\n"
            "    \"prev_y\": 5,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

TEST(WindowState, RoundTrips) {
  // Negative coordinates must survive, and the four flags are the opposite of those in the test
  // above, so a parser that fell back to fixed flag values would fail.
  pelora::WindowStates states{{"main", {360, 520, -1, 2, 3, -4, true, false, false, true}}};
  auto back = pelora::parse_window_states(pelora::serialise_window_states(states));
  // Stops the test here on a failed parse, because the next line dereferences the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, states);
}

// Two levels of failure: text that is not a complete JSON object gives no result, while a bad
// window inside a good object is just left out. A width of -5 cannot be unsigned, and 9999999999
// exceeds the 32-bit maximum of 2147483647. Unknown members such as "extra" are ignored.
TEST(WindowState, BrokenOrIncompleteFilesGiveNoSavedState) {
  struct {
    const char* text;
    bool document_ok;
    size_t windows;
  } cases[] = {
      {"", false, 0},
      {"{", false, 0},
      {"[]", false, 0},
      {"{}", true, 0},
      {"{\"main\": 3}", true, 0},
      // a member missing, mistyped or out of range leaves the window out
      {"{\"main\": {\"width\": 1, \"height\": 1, \"x\": 0, \"y\": 0, \"prev_x\": 0, \"maximized\": false, "
       "\"visible\": true, \"decorated\": true, \"fullscreen\": false}}",
       true, 0},
      {"{\"main\": {\"width\": -5, \"height\": 1, \"x\": 0, \"y\": 0, \"prev_x\": 0, \"prev_y\": 0, \"maximized\": "
       "false, \"visible\": true, \"decorated\": true, \"fullscreen\": false}}",
       true, 0},
      {"{\"main\": {\"width\": 5, \"height\": 1, \"x\": 0, \"y\": 0, \"prev_x\": 0, \"prev_y\": 0, \"maximized\": "
       "\"no\", \"visible\": true, \"decorated\": true, \"fullscreen\": false}}",
       true, 0},
      {"{\"main\": {\"width\": 5, \"height\": 1, \"x\": 9999999999, \"y\": 0, \"prev_x\": 0, \"prev_y\": 0, "
       "\"maximized\": false, \"visible\": true, \"decorated\": true, \"fullscreen\": false}}",
       true, 0},
      {"{\"main\": {\"width\": 5, \"height\": 1, \"x\": 0, \"y\": 0, \"prev_x\": 0, \"prev_y\": 0, \"maximized\": "
       "false, \"visible\": true, \"decorated\": true, \"fullscreen\": false, \"extra\": 1}}",
       true, 1},
  };
  for (const auto& c : cases) {
    auto s = pelora::parse_window_states(c.text);
    EXPECT_EQ(s.has_value(), c.document_ok) << c.text;
    // The window count has meaning only for a parsed document; rejected rows carry an unused 0.
    if (s) {
      EXPECT_EQ(s->size(), c.windows) << c.text;
    }
  }
}

}  // namespace
