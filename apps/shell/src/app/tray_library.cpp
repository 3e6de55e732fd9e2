/*
 * Tries all names in one directory before moving to the next, so directory order outranks name
 * order; a match is neither loaded nor checked for its file type.
 */
#include "app/tray_library.h"

#include <sys/stat.h>

namespace pelora {

std::optional<std::filesystem::path> find_tray_library(std::span<const std::string_view> dirs,
                                                       std::span<const std::string_view> names) {
  for (std::string_view dir : dirs) {
    for (std::string_view name : names) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace pelora
