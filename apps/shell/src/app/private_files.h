#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// Creates `dir` and every missing parent with mode 0700 (the program's directories hold the
// user's data: saved window state, page storage, password fallback files). Existing directories
// keep their mode. True when `dir` is a directory afterwards.
bool make_private_dirs(const std::filesystem::path& dir);

// Replaces `path` with `content` in one step: writes a temporary file (mode 0600) beside it and
// renames it over the old file, so a crash never leaves half a file. False on any failure, with
// the old file untouched.
bool replace_file(const std::filesystem::path& path, std::string_view content);

// The whole file, or nothing when it is missing, unreadable, not a regular file or larger than
// `max_size` bytes.
std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t max_size);

}  // namespace pelora
