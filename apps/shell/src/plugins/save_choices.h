#pragma once
#include <set>
#include <string>

namespace pelora {

// The paths the user picked in the save dialog during this run: the only files the page may write.
// Kept as managed state; used on the main thread only.
struct SaveChoices {
  std::set<std::string> paths;
};

}  // namespace pelora
