#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace pelora {

// The count on the program's launcher icon, published with the desktop's launcher-entry signal
// (com.canonical.Unity.LauncherEntry.Update on the session bus) for the desktop file named by the
// product name followed by ".desktop". Docks and panels that show counts listen to it; where none
// does, nothing is shown. `count` none (or 0) removes the badge. False when no session bus can be
// reached.
bool set_launcher_count(const std::string& product_name, std::optional<uint64_t> count);

}  // namespace pelora
