/*
 * Checks the search for the tray library over a list of directories and a list of file names, on
 * real files below a temporary root. The search finishes one directory, trying the names in order,
 * before it goes to the next, and answers the full path or nothing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tray_library.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pelora-tray-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// Opening the stream creates the file, and the temporary closes it again at the end of the
// statement.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Five directories standing in for the real ones, in the same order.
TEST(TrayLibrarySearch, DirectoriesFirstThenNamesAndOnlyReadableFilesCount) {
  struct Case {
    const char* what;
    // Both numbers count from 0: {4, 1} is the second entry of kTrayLibraryNames in the last of
    // the five directories.
    std::vector<std::pair<int, int>> files;         // (directory, name) of plain files
    std::vector<std::pair<int, int>> broken_links;  // (directory, name) of links to nothing
    std::optional<std::pair<int, int>> expected;
  } cases[] = {
      {"nothing anywhere", {}, {}, std::nullopt},
      {"only the second name in the last directory", {{4, 1}}, {}, std::pair{4, 1}},
      {"the first name wins within a directory", {{2, 0}, {2, 1}}, {}, std::pair{2, 0}},
      {"an earlier directory wins over the first name", {{1, 1}, {3, 0}}, {}, std::pair{1, 1}},
      {"a broken link counts as absent", {{3, 1}}, {{0, 0}, {3, 0}}, std::pair{3, 1}},
      {"only broken links", {}, {{0, 0}, {4, 1}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the row's description to a failure reported below, which would otherwise show only
    // paths.
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::vector<std::string> dir_texts;
    for (int i = 0; i < 5; ++i) {
      fs::create_directory(tmp.path / std::to_string(i));
      dir_texts.push_back((tmp.path / std::to_string(i)).string());
    }
    auto at = [&](std::pair<int, int> f) {
      return tmp.path / std::to_string(f.first) / pelora::kTrayLibraryNames[f.second];
    };
    for (auto f : c.files) touch(at(f));
    // The target is never created, so the link is listed in its directory but cannot be opened. A
    // search that looked only at directory entries would stop at it.
    for (auto f : c.broken_links) fs::create_symlink(tmp.path / "nowhere", at(f));
    // The views point into dir_texts, so it must be complete before they are made; adding to it
    // later could move the strings.
    std::vector<std::string_view> dirs(dir_texts.begin(), dir_texts.end());
    auto found = pelora::find_tray_library(dirs, pelora::kTrayLibraryNames);
    if (c.expected) {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, at(*c.expected));
    } else {
      EXPECT_FALSE(found) << *found;
    }
  }
}

// The first directory does not exist, which must not end the search before it gets to the second.
TEST(TrayLibrarySearch, AMissingDirectoryIsSkipped) {
  TempDir tmp;
  fs::create_directory(tmp.path / "b");
  touch(tmp.path / "b" / "libappindicator3.so.1");
  std::string missing = (tmp.path / "a").string(), present = (tmp.path / "b").string();
  std::vector<std::string_view> dirs{missing, present};
  EXPECT_EQ(pelora::find_tray_library(dirs, pelora::kTrayLibraryNames), tmp.path / "b" / "libappindicator3.so.1");
}

}  // namespace
