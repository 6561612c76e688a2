// Asset lookup: the web folder with its cleaning and containment check, then the embedded table.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "assets.h"

namespace fs = std::filesystem;
using veltra::AssetSource;
using veltra::EmbeddedAsset;
using veltra::serve_asset;

namespace {

// Produces the Brotli bytes that an embedded entry stores. n goes in as the buffer's capacity and
// comes back as the length written, to which the string is then cut.
std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Gives each test its own web folder and an embedded table with one damaged entry. The table
// points into blobs_, so those strings must not change or move after SetUp.
class AssetLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and different tests out of each other's
    // folders.
    tmp_ = fs::temp_directory_path() / ("veltra-assets-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    web_ = tmp_ / "web";
    fs::create_directories(web_);
    add("/console.html", "text/html", "<p>embedded console</p>");
    add("/rc/remote.js", "text/javascript", "remote();");
    add("/manifest.webmanifest", "application/manifest+json", "{\"name\":\"stage\"}");
    add("/broken.js", "text/javascript", "never served");
    // The path, type and raw size stay valid, so look-up finds the entry and only decoding can
    // fail.
    blobs_.back().first = "not brotli at all";  // damaged entry
    // The table is built after the last add because a growing vector may move its strings and
    // leave earlier data pointers dangling.
    for (size_t i = 0; i < blobs_.size(); ++i)
      table_.push_back({paths_[i], types_[i], reinterpret_cast<const unsigned char*>(blobs_[i].first.data()),
                        blobs_[i].first.size(), blobs_[i].second});
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // The three vectors grow in step, so one index describes one asset.
  void add(std::string path, std::string type, const std::string& raw) {
    paths_.push_back(std::move(path));
    types_.push_back(std::move(type));
    blobs_.push_back({compress(raw), raw.size()});
  }
  AssetSource src(bool with_web = true) const {
    return {with_web ? std::optional<fs::path>(web_) : std::nullopt, table_};
  }

  fs::path tmp_, web_;
  std::vector<std::string> paths_, types_;
  std::vector<std::pair<std::string, size_t>> blobs_;
  std::vector<EmbeddedAsset> table_;
};

// A trailing slash is ignored, a missing ".html" is supplied and %2E decodes to a dot, but letter
// case must match. A folder name and a damaged entry both give 404.
TEST_F(AssetLookup, EmbeddedPathsAndFallbacks) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"", 404, "text/plain", "not found"},
      {"/", 404, "text/plain", "not found"},
      {"/console", 200, "text/html", "<p>embedded console</p>"},
      {"/console.html/", 200, "text/html", "<p>embedded console</p>"},
      {"/rc/remote%2Ejs", 200, "text/javascript", "remote();"},
      {"/Console.html", 404, "text/plain", "not found"},
      {"/broken.js", 404, "text/plain", "not found"},
      {"/rc", 404, "text/plain", "not found"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(src(), c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

// The origin is removed and the path ends at the first "?" or "#", so a fragment right after the
// origin leaves an empty path.
TEST_F(AssetLookup, RequestPathCutsQueryAndFragment) {
  EXPECT_EQ(veltra::request_path("veltra://app/rc/remote.js?code=1#top", "veltra://app"), "/rc/remote.js");
  EXPECT_EQ(veltra::request_path("veltra://app#x", "veltra://app"), "");
  EXPECT_EQ(veltra::request_path("veltra://app", "veltra://app"), "");
  auto r = serve_asset(src(), veltra::request_path("veltra://app/rc/remote.js?a=b#c", "veltra://app"));
  EXPECT_EQ(r.body, "remote();");
}

// A file in the web folder wins over the embedded asset of the same path but keeps the embedded
// type. The manifest shows this: by extension alone it would be application/json, as the helper
// test expects.
TEST_F(AssetLookup, WebFolderFirstWithEmbeddedType) {
  write(web_ / "console.html", "<p>hot console</p>");
  write(web_ / "extra.JS", "extra();");
  write(web_ / "manifest.webmanifest", "{\"name\":\"hot\"}");
  write(web_ / "data.bin", "xx");
  struct Case {
    const char* path;
    const char* type;
    const char* body;
  } cases[] = {
      {"/console.html", "text/html", "<p>hot console</p>"},
      {"/extra.JS", "text/javascript", "extra();"},  // web-only: extension table, case-folded
      {"/manifest.webmanifest", "application/manifest+json", "{\"name\":\"hot\"}"},
      {"/data.bin", "application/octet-stream", "xx"},
      {"/../../console.html", "text/html", "<p>hot console</p>"},  // ".." segments are dropped
      {"//./console.html", "text/html", "<p>hot console</p>"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(src(), c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // "/console" is not a web-folder file: the embedded ".html" fallback answers.
  EXPECT_EQ(serve_asset(src(), "/console").body, "<p>embedded console</p>");
  // Without a data root only the embedded table answers.
  EXPECT_EQ(serve_asset(src(false), "/console.html").body, "<p>embedded console</p>");
  EXPECT_EQ(serve_asset(src(false), "/extra.JS").status, 404);
}

// The links sit inside the web folder but lead outside it, so look-up has to judge the resolved
// target; the path text alone looks contained.
TEST_F(AssetLookup, NothingEscapesTheWebFolder) {
  write(tmp_ / "outside" / "secret.js", "secret();");
  write(tmp_ / "outside" / "remote.js", "outside remote");
  fs::create_symlink(tmp_ / "outside" / "secret.js", web_ / "secret.js");
  fs::create_directories(web_ / "rc");
  // This link shares its path with an embedded entry of different content, so the body reveals
  // which source answered.
  fs::create_symlink(tmp_ / "outside" / "remote.js", web_ / "rc" / "remote.js");
  fs::create_directory_symlink(tmp_ / "outside", web_ / "linked");
  EXPECT_EQ(serve_asset(src(), "/secret.js").status, 404);
  EXPECT_EQ(serve_asset(src(), "/linked/secret.js").status, 404);
  // An escaping link falls back to the embedded twin.
  EXPECT_EQ(serve_asset(src(), "/rc/remote.js").body, "remote();");
  // Each %2F decodes to a slash, giving "/../../outside/secret.js". Without its ".." segments that
  // names no file in the web folder.
  EXPECT_EQ(serve_asset(src(), "/..%2F..%2Foutside%2Fsecret.js").status, 404);
  // A web folder that is itself missing serves the embedded table.
  fs::remove_all(web_);
  EXPECT_EQ(serve_asset(src(), "/console.html").body, "<p>embedded console</p>");
}

TEST(AssetHelpers, ExtensionTypeAndPercentDecoding) {
  EXPECT_EQ(veltra::extension_type("a/b/app.MJS"), "text/javascript");
  EXPECT_EQ(veltra::extension_type("x.woff2"), "font/woff2");
  EXPECT_EQ(veltra::extension_type("engine.wasm"), "application/wasm");
  EXPECT_EQ(veltra::extension_type("rc.webmanifest"), "application/json");
  EXPECT_EQ(veltra::extension_type("README"), "application/octet-stream");
  // The dot belongs to the folder, so the file has no extension.
  EXPECT_EQ(veltra::extension_type("dir.d/file"), "application/octet-stream");
  EXPECT_EQ(veltra::percent_decode("/%E6%8F%90%E8%AF%8D"), "/提词");
  // An incomplete escape stays as written.
  EXPECT_EQ(veltra::percent_decode("/a%2"), "/a%2");
  // The byte FF is never valid UTF-8 and becomes U+FFFD, while %41 still decodes to A. The
  // expected literal is split because the A would otherwise be read as part of the hex escape.
  EXPECT_EQ(veltra::percent_decode("/%FF%41"),
            "/\xEF\xBF\xBD"
            "A");
}

}  // namespace

namespace {

// Decoded assets are cached: a buffer reused at the same address for other bytes of the same
// sizes must still be served as it now is, and a repeated request as it was.
TEST(AssetCache, ServesWhatTheTableHoldsNow) {
  // The texts differ in a single digit near the end, which makes equal compressed sizes likely;
  // the assertion below confirms it.
  const std::string one = "<p>第一版 " + std::string(4000, 'a') + "1</p>",
                    two = "<p>第一版 " + std::string(4000, 'a') + "2</p>";
  const std::string c1 = compress(one), c2 = compress(two);
  ASSERT_EQ(c1.size(), c2.size());  // the same sizes: only the bytes tell them apart
  std::vector<unsigned char> buf(c1.begin(), c1.end());
  // The entry points at buf, so overwriting buf changes the asset while its address and sizes stay
  // the same.
  EmbeddedAsset table[] = {{"/x.html", "text/html", buf.data(), buf.size(), one.size()}};
  AssetSource src{std::nullopt, table};
  // The second round repeats the request with unchanged bytes, where a cached decode may answer.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(serve_asset(src, "/x.html").body, one);
  std::copy(c2.begin(), c2.end(), buf.begin());
  EXPECT_EQ(serve_asset(src, "/x.html").body, two);
  buf[buf.size() / 2] ^= 0xff;  // damaged bytes are not served from an older decode either
  EXPECT_EQ(serve_asset(src, "/x.html").status, 404);
}

}  // namespace
