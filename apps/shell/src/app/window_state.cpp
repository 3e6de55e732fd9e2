/*
 * Converts window states between JSON text and the in-memory map. Reading goes through typed
 * helpers that refuse a value rather than convert it, and an entry joins the map only when all ten
 * members were accepted. Writing uses the same ten names, so a key renamed on one side alone would
 * make the reader drop the saved entries.
 */
#include "app/window_state.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace pelora {
namespace {

// Leaves out untouched on failure. The parser stores non-negative integers as unsigned and
// negative ones as signed, so each form is fetched in its own type and range-checked before the
// cast. For uint32_t, 4294967296 is refused in the unsigned branch and -1 in the signed one.
template <typename T>
bool read_int(const nlohmann::json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  // A number written with a fraction, such as 800.0, is a float to the library and is refused.
  if (it == obj.end() || !it->is_number_integer()) return false;
  if constexpr (std::is_unsigned_v<T>) {
    if (it->is_number_unsigned()) {
      auto v = it->get<uint64_t>();
      if (v > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(v);
      return true;
    }
    auto v = it->get<int64_t>();
    if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  } else {
    if (it->is_number_unsigned()) {
      auto v = it->get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(v);
      return true;
    }
    auto v = it->get<int64_t>();
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  }
}

bool read_bool(const nlohmann::json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

std::optional<WindowStates> parse_window_states(std::string_view json) {
  auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  WindowStates states;
  for (auto& [label, value] : doc.items()) {
    if (!value.is_object()) continue;
    WindowGeometry g;
    // The chain stops at the first failure and may leave g partly filled, which is why ok guards
    // the insertion.
    bool ok = read_int(value, "width", g.width) && read_int(value, "height", g.height) &&
              read_int(value, "x", g.x) && read_int(value, "y", g.y) && read_int(value, "prev_x", g.prev_x) &&
              read_int(value, "prev_y", g.prev_y) && read_bool(value, "maximized", g.maximized) &&
              read_bool(value, "visible", g.visible) && read_bool(value, "decorated", g.decorated) &&
              read_bool(value, "fullscreen", g.fullscreen);
    if (ok) states.emplace(label, g);
  }
  return states;
}

std::string serialise_window_states(const WindowStates& states) {
  // The ordered type keeps insertion order; the plain json type would sort the members by name.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, g] : states) {
    nlohmann::ordered_json w;
    w["width"] = g.width;
    w["height"] = g.height;
    w["x"] = g.x;
    w["y"] = g.y;
    w["prev_x"] = g.prev_x;
    w["prev_y"] = g.prev_y;
    w["maximized"] = g.maximized;
    w["visible"] = g.visible;
    w["decorated"] = g.decorated;
    w["fullscreen"] = g.fullscreen;
    doc[label] = std::move(w);
  }
  return doc.dump(2);
}

}  // namespace pelora
