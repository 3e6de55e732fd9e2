/*
 * Checks the helpers that create directories and files for one user and read small files back.
 * Each test works on the real file system in a directory of its own and looks at permission bits
 * or directory entries as well as results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/private_files.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pelora-files-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  // The mask drops the file type. If stat fails, the zeroed struct gives 0, which matches none of
  // the expected modes.
  return st.st_mode & 07777;
}

TEST(PrivateFiles, MissingDirectoriesAreCreatedForTheUserOnly) {
  TempDir tmp;
  // With 022 a plain mkdir would give 0755, so the 0700 checked below must come from the helper.
  mode_t old = umask(022);
  fs::create_directory(tmp.path / "existing");
  chmod((tmp.path / "existing").c_str(), 0755);
  fs::path dir = tmp.path / "existing" / "a" / "b";
  EXPECT_TRUE(pelora::make_private_dirs(dir));
  EXPECT_TRUE(pelora::make_private_dirs(dir)) << "again: nothing to do";
  // The umask belongs to the whole process, so it is put back for the other tests.
  umask(old);
  EXPECT_EQ(mode_of(tmp.path / "existing" / "a"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(tmp.path / "existing"), 0755u) << "an existing directory keeps its mode";

  std::ofstream(tmp.path / "file") << "x";
  EXPECT_FALSE(pelora::make_private_dirs(tmp.path / "file"));
  EXPECT_FALSE(pelora::make_private_dirs(tmp.path / "file" / "below"));
}

TEST(PrivateFiles, ReplacingAFileIsAllOrNothing) {
  TempDir tmp;
  fs::path file = tmp.path / "state.json";
  ASSERT_TRUE(pelora::replace_file(file, "first"));
  ASSERT_TRUE(pelora::replace_file(file, "second, longer"));
  EXPECT_EQ(pelora::read_small_file(file, 100), "second, longer");
  EXPECT_EQ(mode_of(file), 0600u);

  // A target that cannot be replaced leaves no temporary file behind.
  fs::create_directory(tmp.path / "dir");
  std::ofstream(tmp.path / "dir" / "inside") << "x";
  EXPECT_FALSE(pelora::replace_file(tmp.path / "dir", "content"));
  EXPECT_FALSE(pelora::replace_file(tmp.path / "missing" / "state.json", "content"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path)) ++entries;
  // Only state.json and dir remain; a left-over temporary file would make it three.
  EXPECT_EQ(entries, 2u);
}

TEST(PrivateFiles, OnlySmallRegularFilesAreRead) {
  TempDir tmp;
  std::ofstream(tmp.path / "small") << "12345";
  // The limit is inclusive: five bytes fit a limit of 5.
  EXPECT_EQ(pelora::read_small_file(tmp.path / "small", 5), "12345");
  EXPECT_FALSE(pelora::read_small_file(tmp.path / "small", 4));
  EXPECT_FALSE(pelora::read_small_file(tmp.path / "missing", 100));
  EXPECT_FALSE(pelora::read_small_file(tmp.path, 100));
  // This device never reaches an end, so it cannot be treated like a file.
  EXPECT_FALSE(pelora::read_small_file("/dev/zero", 100));
}

}  // namespace
