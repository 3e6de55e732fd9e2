#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace pelora {

// The indicator library the tray needs, by its file names in the order they are tried.
inline constexpr std::array<std::string_view, 2> kTrayLibraryNames = {"libayatana-appindicator3.so.1",
                                                                      "libappindicator3.so.1"};

// The directories searched for it, in order.
inline constexpr std::array<std::string_view, 5> kTrayLibraryDirs = {
    "/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/usr/lib/aarch64-linux-gnu", "/lib/x86_64-linux-gnu"};

// The first path, directory by directory and within a directory name by name, whose metadata can
// be read (links followed): a missing file, a broken link or any other failure to read it counts
// as absent. Nothing when every path is absent.
std::optional<std::filesystem::path> find_tray_library(std::span<const std::string_view> dirs,
                                                       std::span<const std::string_view> names);

}  // namespace pelora
