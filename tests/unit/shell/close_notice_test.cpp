/*
 * Checks when the notice about closing the window is due, which depends on a marker file alone.
 * The first question finds no marker, answers yes and writes one; later questions find it and
 * answer no. Each test works in a temporary directory that is removed at its end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/close_notice.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    // mkdtemp writes the final name over the six X characters, so it needs a buffer it may change.
    std::string pattern = (fs::temp_directory_path() / "pelora-notice-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::string content(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  // The mask drops the file type and keeps the permission bits: a plain file with st_mode 0100600
  // gives 0600.
  return st.st_mode & 07777;
}

TEST(CloseNotice, ShownOnceAndRememberedByTheMarker) {
  TempDir tmp;
  // The application data directory does not exist yet: it is made with the marker.
  fs::path marker = tmp.path / "share" / "vur.ovazizozor.eva" / pelora::kCloseNoticeMarker;
  EXPECT_TRUE(pelora::close_notice_due(marker));
  EXPECT_EQ(content(marker), "1");
  EXPECT_EQ(mode_of(marker.parent_path()), 0700u);
  EXPECT_EQ(mode_of(marker), 0600u);
  EXPECT_FALSE(pelora::close_notice_due(marker)) << "second close";
  EXPECT_FALSE(pelora::close_notice_due(marker)) << "third close";
}

TEST(CloseNotice, OnlyTheMarkersExistenceCounts) {
  TempDir tmp;
  fs::path marker = tmp.path / pelora::kCloseNoticeMarker;
  std::ofstream(marker) << "anything else";
  EXPECT_FALSE(pelora::close_notice_due(marker));
  EXPECT_EQ(content(marker), "anything else");
}

TEST(CloseNotice, NoMarkerPathMeansNeverAndAnUnwritableMarkerMeansEveryTime) {
  EXPECT_FALSE(pelora::close_notice_due(std::nullopt));

  // The data directory's place is taken by a plain file: the marker can never be written.
  TempDir tmp;
  // A file in the directory's place stops the write even for root, whom permission bits would not
  // hold back.
  std::ofstream(tmp.path / "vur.ovazizozor.eva") << "";
  fs::path marker = tmp.path / "vur.ovazizozor.eva" / pelora::kCloseNoticeMarker;
  EXPECT_TRUE(pelora::close_notice_due(marker));
  EXPECT_TRUE(pelora::close_notice_due(marker));
}

}  // namespace
