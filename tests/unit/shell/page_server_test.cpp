/*
 * Sends page requests to a table of embedded fixture assets and checks the answers: status,
 * resolved key, content type, headers and body. Bodies are compared with the files in the fixture
 * directory on disk, so the embedded table and that directory must stay in step. Further tests
 * cover the script digests in the content security policy, the policy of worker scripts, the
 * ownership of the body and the reduction of a URL to a path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assets/page_server.h"
#include "security/csp.h"

// This declaration must stay outside the unnamed namespace below, where it would name a different
// function with internal linkage.
const pelora::AssetTableData& pelora_fixture_assets();

namespace {

// One table, built on first use and then shared. The const reference keeps one test from changing
// it for the next.
const pelora::AssetTable& fixture() {
  static pelora::AssetTable table(pelora_fixture_assets());
  return table;
}

// Another directive follows script-src, so the digest test can tell digests added to script-src
// from digests added at the end of the text.
const std::string kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'";

// Compares names exactly, case included, and returns the first match. A missing header and an
// empty one both give an empty string.
std::string header(const pelora::PageAnswer& a, const std::string& name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return {};
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty, which then
// fails the comparison with a non-empty body.
std::string file_text(const std::string& rel) {
  std::ifstream in(std::filesystem::path(PELORA_FIXTURE_DIR) / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
  const char* url;
  const char* key;
  const char* type;
  bool page;  // carries the policy header
};

// GoogleTest finds this by argument-dependent lookup and names a failed row by its URL instead of
// dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class PageServing : public ::testing::TestWithParam<Case> {};

// A URL need not name its file exactly: /staff finds /staff/index.html, /index finds /index.html,
// and %6D is decoded to m. A path that names nothing still gets status 200, with the main page as
// its body.
TEST_P(PageServing, ResolvesKeyTypeAndPolicy) {
  const Case& c = GetParam();
  auto a = pelora::serve_page(fixture(), kPolicy, c.url);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.resolved_key, c.key);
  EXPECT_EQ(a.content_type, c.type);
  EXPECT_EQ(header(a, "Content-Type"), c.type);
  EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "pelora://localhost");
  EXPECT_EQ(!header(a, "Content-Security-Policy").empty(), c.page);
  EXPECT_EQ(a.headers.size(), c.page ? 3u : 2u) << "no header beyond origin, type and policy";
  // substr(1) drops the key's leading slash. Joining an absolute path to the fixture directory
  // would discard the directory.
  EXPECT_EQ(std::string(a.body.begin(), a.body.end()), file_text(std::string(c.key).substr(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, PageServing,
    ::testing::Values(
        Case{"pelora://localhost", "/index.html", "text/html", true},
        Case{"pelora://localhost/", "/index.html", "text/html", true},
        Case{"", "/index.html", "text/html", true},
        Case{"/", "/index.html", "text/html", true},
        Case{"pelora://localhost/staff", "/staff/index.html", "text/html", true},
        Case{"pelora://localhost/staff/", "/staff/index.html", "text/html", true},
        Case{"pelora://localhost/r", "/r/index.html", "text/html", true},
        Case{"pelora://localhost/index", "/index.html", "text/html", true},
        Case{"pelora://localhost/app.js?v=2#top", "/app.js", "text/javascript", false},
        Case{"pelora://localhost/app.js#only-fragment", "/app.js", "text/javascript", false},
        Case{"pelora://localhost/lib/%6Dark.js", "/lib/mark.js", "text/javascript", false},
        Case{"pelora://localhost/style.css/", "/style.css", "text/css", false},
        Case{"pelora://localhost/fonts/face.woff2", "/fonts/face.woff2", "application/font-woff", false},
        Case{"pelora://localhost/fonts/face.ttf", "/fonts/face.ttf", "application/font-sfnt", false},
        Case{"pelora://localhost/brand/favicon.svg", "/brand/favicon.svg", "image/svg+xml", false},
        Case{"pelora://localhost/brand/icon.png", "/brand/icon.png", "image/png", false},
        Case{"pelora://localhost/brand/picture.bin", "/brand/picture.bin", "image/png", false},
        Case{"pelora://localhost/brand/anim.gif", "/brand/anim.gif", "image/gif", false},
        Case{"pelora://localhost/wasm/decoder.wasm", "/wasm/decoder.wasm", "application/wasm", false},
        Case{"pelora://localhost/data.json", "/data.json", "application/json", false},
        Case{"pelora://localhost/notes.txt", "/notes.txt", "text/plain", false},
        Case{"pelora://localhost/LICENSE", "/LICENSE", "application/octet-stream", false},
        // Names no file: the main page, as a page.
        Case{"pelora://localhost/brand/missing.png", "/index.html", "text/html", true},
        Case{"pelora://localhost/no/such/dir/", "/index.html", "text/html", true},
        Case{"pelora://localhost/%zz", "/index.html", "text/html", true},
        Case{"pelora://localhost/../index.html", "/index.html", "text/html", true}));

TEST(PagePolicy, PagesListEveryScriptDigestAfterSelfInOrder) {
  auto a = pelora::serve_page(fixture(), kPolicy, "/");
  std::string csp = header(a, "Content-Security-Policy");
  auto digests = fixture().script_digests();
  // Without any digests the expected text below would equal an unchanged policy, so the test stops
  // here if the count is wrong.
  ASSERT_EQ(digests.size(), 4u);  // app.js, lib/echo.worker.min.js, lib/flag.js, lib/mark.js
  std::string expected = "default-src 'self'; script-src 'self'";
  for (auto d : digests) expected += " " + std::string(d);
  expected += "; style-src 'self'";
  EXPECT_EQ(csp, expected);
  EXPECT_TRUE(std::is_sorted(digests.begin(), digests.end()));
}

// The policy passed in is not the one that comes back. 'wasm-unsafe-eval' lets the worker compile
// WebAssembly without allowing eval of script text.
TEST(PagePolicy, WorkerScriptsRunUnderTheirOwnNarrowPolicy) {
  auto a = pelora::serve_page(fixture(), kPolicy, "pelora://localhost/lib/echo.worker.min.js");
  EXPECT_EQ(a.resolved_key, "/lib/echo.worker.min.js");
  EXPECT_EQ(a.content_type, "text/javascript");
  EXPECT_EQ(header(a, "Content-Security-Policy"), "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'");
  // The name must end in .worker.min.js with something before it: /worker.min.js.txt fails by its
  // ending, /.worker.min.js by having nothing in front.
  for (auto key : {"/app.js", "/lib/flag.js", "/index.html", "/worker.min.js.txt", "/.worker.min.js"})
    EXPECT_EQ(pelora::is_worker_script(key), false) << key;
  EXPECT_TRUE(pelora::is_worker_script("/vendor/pdfjs/pdf.worker.min.js"));
}

TEST(PageServing, EveryAnswerOwnsAFreshBuffer) {
  auto a = pelora::serve_page(fixture(), kPolicy, "/app.js");
  auto b = pelora::serve_page(fixture(), kPolicy, "/app.js");
  ASSERT_EQ(a.body, b.body);
  // Both answers are alive at once, so differing addresses mean two buffers and not the same
  // memory used again.
  EXPECT_NE(a.body.data(), b.body.data());
}

// Origin, query and fragment are removed, and then a single trailing slash, so /a// leaves /a/ and
// a bare / leaves nothing.
TEST(PageRequestPath, ReducesTheUrl) {
  struct {
    const char* url;
    const char* path;
  } cases[] = {
      {"pelora://localhost", ""},
      {"pelora://localhost/", ""},
      {"pelora://localhost/a/b/", "/a/b"},
      {"pelora://localhost/a//", "/a/"},
      {"pelora://localhost/a%20b.txt?x=%2F", "/a b.txt"},
      {"pelora://localhost?q=1", ""},
      {"/plain/path#frag", "/plain/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(pelora::page_request_path(c.url), c.path) << c.url;
}

}  // namespace
