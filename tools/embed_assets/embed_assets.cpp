// Build-time generator: compresses every file of a built interface folder with Brotli and
// writes a C++ source that defines murmurscope::shell::embedded_interface_files(), plus a
// JSON manifest (path, size and SHA-256 of each uncompressed file, the script hashes) that
// the tests compare the embedded table with.
//
//   embed_assets --input <dir> --output <file.cpp> --manifest <file.json>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "html_scripts.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path input;
  fs::path output;
  fs::path manifest;
};

struct Entry {
  std::string path;  // "/assets/x.js"
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> compressed;
  std::string sha256_hex;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--input") {
      options.input = argv[i + 1];
    } else if (flag == "--output") {
      options.output = argv[i + 1];
    } else if (flag == "--manifest") {
      options.manifest = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.input.empty() || options.output.empty() ||
      options.manifest.empty()) {
    return std::nullopt;
  }
  return options;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), bytes.data(), &size, out.data())) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> sha256(std::string_view bytes) {
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  digest.resize(length);
  return digest;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<Entry> collect(const fs::path& root) {
  if (!fs::is_directory(root)) throw std::runtime_error(root.string() + " is not a folder");
  std::vector<Entry> entries;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    Entry entry;
    // Appended rather than "/" + …: GCC 12 at -O3 warns falsely (-Wrestrict) on the concatenation.
    entry.path = "/";
    entry.path += fs::relative(item.path(), root).generic_string();
    entry.bytes = read_file(item.path());
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

// Quality 11 is slow on large source maps, so files are compressed a few at a time.
void compress_all(std::vector<Entry>& entries) {
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  for (std::size_t start = 0; start < entries.size(); start += workers) {
    std::vector<std::future<void>> batch;
    for (std::size_t i = start; i < std::min(entries.size(), start + workers); ++i) {
      batch.push_back(std::async(std::launch::async, [&entry = entries[i]] {
        entry.compressed = compress(entry.bytes);
        entry.sha256_hex = hex(sha256(as_text(entry.bytes)));
      }));
    }
    for (auto& job : batch) job.get();
  }
}

std::vector<std::string> script_hashes(const std::vector<Entry>& entries) {
  std::vector<std::string> hashes;
  for (const Entry& entry : entries) {
    if (!entry.path.ends_with(".html")) continue;
    for (const std::string_view script : murmurscope::tools::inline_scripts(as_text(entry.bytes))) {
      std::string hash = "'sha256-" + base64(sha256(script)) + "'";
      if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(hash);
    }
  }
  return hashes;
}

// Three-digit octal escapes never swallow the character after them, unlike hex escapes.
void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t kBytesPerLine = 96;
  out << '"';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && i % kBytesPerLine == 0) out << "\"\n    \"";
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
      out << static_cast<char>(byte);
    } else {
      out << '\\' << static_cast<char>('0' + ((byte >> 6) & 7))
          << static_cast<char>('0' + ((byte >> 3) & 7)) << static_cast<char>('0' + (byte & 7));
    }
  }
  out << '"';
}

std::string generate_source(const std::vector<Entry>& entries,
                            const std::vector<std::string>& hashes) {
  std::ostringstream out;
  out << "// Generated by embed_assets at build time; do not edit.\n"
         "#include \"shell/core/assets/interface_assets.h\"\n\n"
         "#include <cstdint>\n\n"
         "namespace murmurscope::shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].path << " (" << entries[i].bytes.size() << " bytes)\n"
        << "constexpr std::uint8_t kFile" << i << "[] =\n    ";
    write_literal(out, as_text(entries[i].compressed));
    out << ";\n\n";
  }
  out << "}  // namespace\n\nEmbeddedFiles embedded_interface_files() {\n  return EmbeddedFiles(\n "
         "     {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "          EmbeddedFile{";
    write_literal(out, entries[i].path);
    out << ", {kFile" << i << ", sizeof(kFile" << i << ") - 1}},\n";
  }
  out << "      },\n      {\n";
  for (const std::string& hash : hashes) {
    out << "          ";
    write_literal(out, hash);
    out << ",\n";
  }
  out << "      });\n}\n\n}  // namespace murmurscope::shell\n";
  return out.str();
}

std::string generate_manifest(const std::vector<Entry>& entries,
                              const std::vector<std::string>& hashes) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const Entry& entry : entries) {
    files.push_back(
        {{"path", entry.path}, {"size", entry.bytes.size()}, {"sha256", entry.sha256_hex}});
  }
  nlohmann::ordered_json manifest = {{"files", files}, {"script_hashes", hashes}};
  return manifest.dump(2) + "\n";
}

// Rewrites a file only when its content changes, so an unchanged interface compiles nothing.
void write_if_changed(const fs::path& path, const std::string& content) {
  if (fs::exists(path)) {
    const std::vector<std::uint8_t> old = read_file(path);
    if (as_text(old) == content) return;
  }
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: embed_assets --input <dir> --output <file.cpp> --manifest <file.json>\n";
    return 2;
  }
  try {
    std::vector<Entry> entries = collect(options->input);
    compress_all(entries);
    const std::vector<std::string> hashes = script_hashes(entries);
    write_if_changed(options->output, generate_source(entries, hashes));
    write_if_changed(options->manifest, generate_manifest(entries, hashes));
    std::cout << "embed_assets: " << entries.size() << " files, " << hashes.size()
              << " inline script hashes from " << options->input.string() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
}
