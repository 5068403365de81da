/*
 * Checks EmbeddedFileTable in four ways: the built-in table matches the source web folder byte for
 * byte, lookups need the exact key, every page gets the loader script hash, and damaged or
 * truncated compressed streams decode to nullopt. The helper lookup_in wraps a single stream in a
 * one-entry table, so decoding can be tested on hand-made bytes. The tests read files under
 * QM_SOURCE_DIR, so they must run against sources that match the table built into the binary.
 */
#include "config/embedded_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "base/digest.h"

namespace qm::config {
namespace {

namespace fs = std::filesystem;

const fs::path kWebFolder = fs::path(QM_SOURCE_DIR) / "web";

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files the build embeds: every regular file directly in web/ that is not hidden.
std::map<std::string, fs::path> web_files() {
  std::map<std::string, fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(kWebFolder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !name.starts_with(".")) {
      // Keys carry a leading "/" so they take the table's lookup form; for example, web/loader.js
      // becomes "/loader.js".
      files.emplace("/" + name, entry.path());
    }
  }
  return files;
}

TEST(BuiltInFiles, EveryWebFileRoundTripsByteForByte) {
  const EmbeddedFileTable table = EmbeddedFileTable::built_in();
  const std::map<std::string, fs::path> expected = web_files();
  ASSERT_TRUE(expected.contains("/index.html"));
  ASSERT_TRUE(expected.contains("/loader.js"));

  std::set<std::string> listed;
  table.list_embedded_files([&](const StoredFile& file) {
    // insert().second is false when a path was already seen, which flags a file that is listed
    // twice.
    EXPECT_TRUE(listed.insert(std::string(file.path)).second) << "listed twice: " << file.path;
    EXPECT_GT(file.size, 0u);
  });
  std::set<std::string> keys;
  for (const auto& [key, path] : expected) {
    keys.insert(key);
    std::optional<std::vector<std::uint8_t>> plain = table.get_embedded_file(key);
    ASSERT_TRUE(plain.has_value()) << key;
    // get_embedded_file returns the decompressed bytes, which must equal the source file exactly.
    EXPECT_EQ(*plain, read_bytes(path)) << key;
  }
  // Equal sets mean the table holds no files beyond those on disk and is missing none.
  EXPECT_EQ(listed, keys);
}

TEST(BuiltInFiles, LookupIsByExactKey) {
  const EmbeddedFileTable table = EmbeddedFileTable::built_in();
  // None of these near-misses may match: there is no case folding, no trimming and no slash
  // normalisation.
  for (const char* path : {"loader.js", "/LOADER.JS", "/Loader.js", "/loader.js/", "/loader.js ",
                           "//loader.js", "/loader", "", "/", "/index.htm"}) {
    EXPECT_EQ(table.get_embedded_file(path), std::nullopt) << '"' << path << '"';
  }
}

TEST(BuiltInFiles, EveryPageGetsTheLoaderHash) {
  const EmbeddedFileTable table = EmbeddedFileTable::built_in();
  const std::vector<std::uint8_t> loader = read_bytes(kWebFolder / "loader.js");
  const std::string want = "'sha256-" + base64_encode(sha256(loader)) + "'";
  // 53 = 8 characters for "'sha256-" + 44 Base64 characters for a 32-byte digest + 1 closing
  // quote.
  ASSERT_EQ(want.size(), 53u);
  // Even a non-page key and the empty string get exactly the one global loader hash.
  for (const char* page : {"/index.html", "/other.html", "/loader.js", ""}) {
    const std::vector<ScriptHash> hashes = table.page_script_hashes(page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0].kind, ScriptHash::Kind::kScript);
    EXPECT_EQ(hashes[0].source, want);
  }
}

// Streams made with the brotli command-line tool: "hello", and an empty file.
const std::uint8_t kHello[] = {0x0f, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
const std::uint8_t kEmpty[] = {0x3f};

// The stream is taken by value so its buffer outlives the table, whose StoredFile only points at
// stream.data(). The global and per-page hash lists are left empty.
std::optional<std::vector<std::uint8_t>> lookup_in(std::vector<std::uint8_t> stream) {
  const EmbeddedFileTable table({StoredFile{"/f", stream.data(), stream.size()}}, {}, {});
  return table.get_embedded_file("/f");
}

TEST(EmbeddedFileTable, DamagedStreamsGiveNothing) {
  const std::vector<std::uint8_t> hello(std::begin(kHello), std::end(kHello));
  // Asserting that the intact stream decodes first shows that the nullopt results below come from
  // the damage alone.
  ASSERT_EQ(lookup_in(hello), std::vector<std::uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  // An empty file decodes to an empty vector, not nullopt, so an empty file is distinguishable
  // from a decoding failure.
  EXPECT_EQ(lookup_in({std::begin(kEmpty), std::end(kEmpty)}), std::vector<std::uint8_t>());

  // Every truncation of a valid stream ends early.
  for (std::size_t n = 0; n < hello.size(); ++n) {
    // Every proper prefix, from zero bytes up to size − 1, has to fail.
    EXPECT_EQ(lookup_in({hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(n)}), std::nullopt) << n;
  }
  // Reserved or impossible header bits are decoding errors.
  EXPECT_EQ(lookup_in({0xff, 0xff, 0xff, 0xff}), std::nullopt);
  EXPECT_EQ(lookup_in({0x11}), std::nullopt);
}

TEST(EmbeddedFileTable, LargeStreamsCrossEveryChunkBoundary) {
  // The stored picture is larger than one input chunk; cut it anywhere and the stream ends early.
  const EmbeddedFileTable built_in = EmbeddedFileTable::built_in();
  std::vector<std::uint8_t> stream;
  built_in.list_embedded_files([&](const StoredFile& file) {
    // Keeps the largest stored file's stream.
    if (file.size > stream.size()) {
      stream.assign(file.data, file.data + file.size);
    }
  });
  // More than 3 × 4096 = 12288 bytes; the cuts at 4095, 4096 and 4097 fall on both sides of and
  // exactly on the 4096 mark.
  ASSERT_GT(stream.size(), 3 * 4096u);
  ASSERT_TRUE(lookup_in(stream).has_value());
  for (std::size_t cut : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                          stream.size() / 2, stream.size() - 1}) {
    EXPECT_EQ(lookup_in({stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)}), std::nullopt)
        << cut;
  }
}

// Global hashes come first, then the page's own hashes in stored order. A page whose list is empty
// ("/b.html") and a key that differs only in case ("/A.html") get just the global one.
TEST(EmbeddedFileTable, HashesAreGlobalThenPerPage) {
  // The content of the stored file is irrelevant here; only the hash lists are examined.
  const std::uint8_t none[] = {0x3f};
  const EmbeddedFileTable table(
      {StoredFile{"/a.html", none, 1}}, {{ScriptHash::Kind::kScript, "'sha256-g'"}},
      {{"/a.html", {{ScriptHash::Kind::kStyle, "'sha256-s'"}, {ScriptHash::Kind::kScript, "'sha256-t'"}}},
       {"/b.html", {}}});
  const std::vector<ScriptHash> a = table.page_script_hashes("/a.html");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].source, "'sha256-g'");
  EXPECT_EQ(a[1].source, "'sha256-s'");
  EXPECT_EQ(a[2].source, "'sha256-t'");
  EXPECT_EQ(table.page_script_hashes("/b.html").size(), 1u);
  EXPECT_EQ(table.page_script_hashes("/A.html").size(), 1u);
}

}  // namespace
}  // namespace qm::config
