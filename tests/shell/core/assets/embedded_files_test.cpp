#include "shell/core/assets/embedded_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/base64.h"
#include "html_scripts.h"
#include "shell/core/assets/brotli_fixture.h"
#include "shell/core/assets/interface_assets.h"

namespace murmurscope::shell {
namespace {

namespace fs = std::filesystem;
using test_support::bytes_of;
using test_support::TableBuilder;

constexpr bool kInterfaceBuilt = MURMURSCOPE_INTERFACE_BUILT != 0;

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr),
            1);
  digest.resize(length);
  return digest;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (const std::uint8_t byte : bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::json manifest() {
  std::ifstream in(MURMURSCOPE_ASSETS_MANIFEST);
  EXPECT_TRUE(in) << "manifest missing: " << MURMURSCOPE_ASSETS_MANIFEST;
  return nlohmann::json::parse(in);
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

static_assert(!std::is_copy_constructible_v<EmbeddedFiles>);
static_assert(!std::is_copy_assignable_v<EmbeddedFiles>);
static_assert(std::is_nothrow_move_constructible_v<EmbeddedFiles>);

TEST(EmbeddedInterfaceFiles, EveryFileMatchesWhatWasEmbeddedByteForByte) {
  const EmbeddedFiles files = embedded_interface_files();
  const nlohmann::json wanted = manifest();
  const fs::path input = MURMURSCOPE_ASSETS_INPUT;

  ASSERT_FALSE(wanted["files"].empty());
  ASSERT_EQ(files.size(), wanted["files"].size());
  auto entry = files.begin();
  for (const nlohmann::json& file : wanted["files"]) {
    const std::string path = file["path"];
    SCOPED_TRACE(path);
    EXPECT_EQ(entry->path, path) << "table order differs from the manifest";
    ++entry;

    const std::optional<std::vector<std::uint8_t>> bytes = files.get(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), file["size"].get<std::size_t>());
    EXPECT_EQ(hex(sha256(*bytes)), file["sha256"].get<std::string>());
    EXPECT_EQ(*bytes, read_file(input / path.substr(1)));
  }
}

TEST(EmbeddedInterfaceFiles, EmbedsEveryFileOfTheInputFolder) {
  const EmbeddedFiles files = embedded_interface_files();
  std::size_t on_disk = 0;
  for (const auto& item : fs::recursive_directory_iterator(MURMURSCOPE_ASSETS_INPUT)) {
    if (!item.is_regular_file()) continue;
    ++on_disk;
    const std::string path =
        "/" + fs::relative(item.path(), MURMURSCOPE_ASSETS_INPUT).generic_string();
    EXPECT_TRUE(files.contains(path)) << path;
  }
  EXPECT_EQ(files.size(), on_disk);
}

TEST(EmbeddedInterfaceFiles, ScriptHashesAreThoseOfTheInlineScripts) {
  const EmbeddedFiles files = embedded_interface_files();
  std::set<std::string> expected;
  for (const EmbeddedFile& file : files) {
    if (!file.path.ends_with(".html")) continue;
    const std::vector<std::uint8_t> page = files.get(file.path).value();
    for (const std::string_view script : tools::inline_scripts(as_text(page))) {
      const auto digest =
          sha256({reinterpret_cast<const std::uint8_t*>(script.data()), script.size()});
      expected.insert("'sha256-" + base::base64_encode(digest) + "'");
    }
  }
  ASSERT_FALSE(expected.empty());

  const std::regex form("'sha256-[A-Za-z0-9+/]{43}='");
  const std::vector<std::string> hashes = files.script_hashes("/index.html");
  for (const std::string& hash : hashes) {
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_TRUE(std::regex_match(hash, form)) << hash;
  }
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected);
  EXPECT_EQ(hashes.size(), expected.size()) << "a hash is listed twice";
  EXPECT_EQ(hashes, manifest()["script_hashes"].get<std::vector<std::string>>());
  EXPECT_EQ(files.script_hashes("/update-manager.html"), hashes);
}

TEST(EmbeddedInterfaceFiles, IndexIsFoundWithOrWithoutTheLeadingSlash) {
  const EmbeddedFiles files = embedded_interface_files();
  const auto with_slash = files.get("/index.html");
  ASSERT_TRUE(with_slash.has_value());
  EXPECT_EQ(files.get("index.html"), with_slash);
  EXPECT_NE(as_text(*with_slash).find("<html"), std::string_view::npos);
}

TEST(EmbeddedInterfaceFiles, UnknownPathsGiveNothing) {
  const EmbeddedFiles files = embedded_interface_files();
  for (const std::string_view path :
       {"/missing.html", "", "/", "/INDEX.HTML", "/index.html/", "/assets"}) {
    EXPECT_FALSE(files.get(path).has_value()) << path;
    EXPECT_EQ(files.find(path), nullptr) << path;
  }
}

// The pages of the real interface: skipped when the build embeds the placeholder.
TEST(EmbeddedInterfaceFiles, BuiltInterfaceHasBothPagesAndEveryAssetTheyLink) {
  if (!kInterfaceBuilt) {
    GTEST_SKIP() << "MURMURSCOPE_BUILD_INTERFACE is OFF: the placeholder page is embedded, "
                    "not interface/dist";
  }
  const EmbeddedFiles files = embedded_interface_files();
  const std::regex link(R"re((?:src|href)="(/[^"]*)")re");
  for (const std::string_view page : {"/index.html", "/update-manager.html"}) {
    SCOPED_TRACE(page);
    const auto html = files.get(page);
    ASSERT_TRUE(html.has_value());
    const std::string text(as_text(*html));
    std::size_t links = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it) {
      ++links;
      EXPECT_TRUE(files.contains((*it)[1].str())) << "links a missing file: " << (*it)[1];
    }
    EXPECT_GT(links, 0u);
    EXPECT_FALSE(files.script_hashes(page).empty());
  }
  const std::string index(as_text(files.get("/index.html").value()));
  EXPECT_NE(index.find("<title>Lumivex</title>"), std::string::npos);
  EXPECT_NE(index.find("id=\"root\""), std::string::npos);
}

TEST(EmbeddedFiles, DamagedEntriesGiveNothing) {
  const std::string page = "<!doctype html><title>ok</title>";
  std::vector<std::uint8_t> good = test_support::brotli_compress(page);
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x00);
  std::vector<std::uint8_t> flipped = good;
  flipped[flipped.size() / 2] ^= 0xff;

  TableBuilder builder;
  builder.raw("/good.html", good)
      .raw("/truncated.html", truncated)
      .raw("/trailing.html", trailing)
      .raw("/empty.html", {})
      .raw("/garbage.bin", bytes_of("this is not brotli at all, not even close"));
  const EmbeddedFiles files = builder.build();

  EXPECT_EQ(files.get("/good.html"), bytes_of(page));
  for (const std::string_view path :
       {"/truncated.html", "/trailing.html", "/empty.html", "/garbage.bin"}) {
    EXPECT_TRUE(files.contains(path)) << path;
    EXPECT_FALSE(files.get(path).has_value()) << path;
  }
  // A flipped byte may still decode, but it must never decode to the original.
  TableBuilder flip_builder;
  const EmbeddedFiles with_flip = flip_builder.raw("/flipped.html", flipped).build();
  const auto decoded = with_flip.get("/flipped.html");
  if (decoded) {
    EXPECT_NE(*decoded, bytes_of(page));
  }
}

TEST(EmbeddedFiles, DecodesFilesLargerThanItsBuffers) {
  std::mt19937 random(7);
  std::string content;
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + random() % 26);
  TableBuilder builder;
  const EmbeddedFiles files = builder.file("/big.js", content).build();
  ASSERT_GT(files.find("/big.js")->stored.size(), 4096u * 3);
  EXPECT_EQ(files.get("/big.js"), bytes_of(content));
}

TEST(EmbeddedFiles, IteratesInPathOrderWhateverTheInputOrder) {
  TableBuilder builder;
  const EmbeddedFiles files =
      builder.file("/z.js", "z").file("/assets/b.css", "b").file("/a.html", "a").build();
  std::vector<std::string> paths;
  for (const EmbeddedFile& file : files) paths.emplace_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a.html", "/assets/b.css", "/z.js"}));
  EXPECT_EQ(files.get("assets/b.css"), bytes_of("b"));
}

TEST(EmbeddedFiles, ScriptHashesAddThePagesOwnToTheGlobalOnes) {
  TableBuilder builder;
  const EmbeddedFiles files =
      builder.file("/index.html", "x")
          .build({"'sha256-global1'", "'sha256-global2'"}, {{"/index.html", {"'sha256-own'"}}});
  EXPECT_EQ(files.script_hashes("/index.html"),
            (std::vector<std::string>{"'sha256-global1'", "'sha256-global2'", "'sha256-own'"}));
  EXPECT_EQ(files.script_hashes("index.html"), files.script_hashes("/index.html"));
  EXPECT_EQ(files.script_hashes("/other.html"),
            (std::vector<std::string>{"'sha256-global1'", "'sha256-global2'"}));
}

TEST(EmbeddedFiles, AMovedValueKeepsItsTable) {
  TableBuilder builder;
  EmbeddedFiles original = builder.file("/index.html", "page").build({"'sha256-h'"});
  EmbeddedFiles moved = std::move(original);
  EXPECT_EQ(moved.get("/index.html"), bytes_of("page"));
  EXPECT_EQ(moved.script_hashes("/index.html").size(), 1u);
  const EmbeddedFiles empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.get("/index.html").has_value());
}

}  // namespace
}  // namespace murmurscope::shell
