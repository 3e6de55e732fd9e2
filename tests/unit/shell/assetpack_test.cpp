// Runs the asset packer on small trees made by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test gets a directory of its own. The packer reads dir_/tree, while its outputs and
// messages go beside the tree, so a second run does not pack the results of the first. The
// starting tree has three files, two of them scripts, and the counts in the tests (2 digests, 3
// files) rest on that.
class PackerTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("pelora-assetpack-" + std::to_string(rd()));
    fs::create_directories(dir_ / "tree");
    write("index.html", "<!doctype html><script type=\"module\" src=\"app.js\"></script>\n");
    write("app.js", "import './b.js';\nconst origin = 'https://mail.default.test';\n");
    write("b.js", "export const b = 1;\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& rel, const std::string& text) {
    fs::path p = dir_ / "tree" / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed when this statement ends, so the packer sees the whole text.
    std::ofstream(p, std::ios::binary) << text;
  }

  // Runs the packer; returns its exit status and leaves the policy in policy_.
  int pack(const std::string& extra = "") {
    // extra goes in unquoted, so one string can carry an option and its value as two arguments.
    std::string cmd = std::string(PELORA_ASSETPACK) + " --root " + (dir_ / "tree").string() +
                      " --symbol t --out-blob " + (dir_ / "t.bin").string() + " --out-source " +
                      (dir_ / "t.cpp").string() + " --out-policy " + (dir_ / "p.json").string() + " " + extra +
                      " >/dev/null 2>" + (dir_ / "err.txt").string();
    int rc = std::system(cmd.c_str());
    // After a failed run policy_ keeps what the last good run left, so a test must see 0 from
    // pack() before it reads digests().
    if (rc == 0) {
      std::ifstream in(dir_ / "p.json");
      policy_ = nlohmann::json::parse(in);
    }
    // On POSIX this is a wait status, where exit code 1 shows as 256, so callers compare it with 0
    // and nothing else.
    return rc;
  }

  std::vector<std::string> digests() const { return policy_["scriptDigests"].get<std::vector<std::string>>(); }
  std::string errors() const {
    std::ifstream in(dir_ / "err.txt");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
  nlohmann::json policy_;
};

TEST_F(PackerTree, ChangingOneByteOfAScriptChangesExactlyOneDigest) {
  ASSERT_EQ(pack(), 0);
  auto before = digests();
  ASSERT_EQ(before.size(), 2u);
  write("b.js", "export const b = 2;\n");
  ASSERT_EQ(pack(), 0);
  auto after = digests();
  ASSERT_EQ(after.size(), 2u);
  // app.js imports b.js, but its digest covers its own text alone: it is found once, the new
  // digest of b.js not at all, and the sum is 1.
  int same = 0;
  for (const auto& d : after) same += std::count(before.begin(), before.end(), d);
  EXPECT_EQ(same, 1);
}

TEST_F(PackerTree, PagesAreServedWithTheDigestsInTheirPolicy) {
  ASSERT_EQ(pack(), 0);
  std::string page = policy_["pages"]["/index.html"];
  for (const auto& d : digests()) EXPECT_NE(page.find(d), std::string::npos);
  EXPECT_EQ(policy_["files"], 3);
}

TEST_F(PackerTree, PagesWithInlineScriptsFailTheBuild) {
  const char* pages[] = {
      "<script>alert(1)</script>",
      "<SCRIPT type=module>import './app.js'</SCRIPT>",
      "<script src=\"app.js\">console.log(1)</script>",
      "<button onclick=\"go()\">x</button>",
      "<a href=\" javascript:go()\">x</a>",
  };
  for (const char* html : pages) {
    write("bad.html", html);
    EXPECT_NE(pack(), 0) << html;
    EXPECT_NE(errors().find("bad.html"), std::string::npos) << errors();
  }
  // Overwriting the last bad page lets the build pass again, and shows that comments, attributes
  // such as data-on and plain text are not taken for code.
  write("bad.html", "<!-- <script>not code</script> --><p data-on=\"x\">onclick is text here</p>");
  EXPECT_EQ(pack(), 0) << errors();
}

TEST_F(PackerTree, ReplacementsRewriteScriptsBeforeTheyAreDigested) {
  ASSERT_EQ(pack(), 0);
  auto plain = digests();
  ASSERT_EQ(pack("--replace https://mail.default.test=https://mail.other.test"), 0);
  auto replaced = digests();
  EXPECT_NE(plain, replaced);
  // A text that no script holds is a mistake in the build settings.
  EXPECT_NE(pack("--replace https://absent.test=https://x.test"), 0);
}

TEST_F(PackerTree, LinksOutOfTheTreeAreRefused) {
  std::ofstream(dir_ / "outside.txt") << "secret";
  // The target exists, so a dangling link cannot be the cause of the failure.
  fs::create_symlink(dir_ / "outside.txt", dir_ / "tree" / "link.txt");
  EXPECT_NE(pack(), 0);
  EXPECT_NE(errors().find("leaves the tree"), std::string::npos);
}

}  // namespace
