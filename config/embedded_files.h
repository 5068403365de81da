// The welcome page's files, built into the program as Brotli streams.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::config {

// A content-security-policy source that allows one file by its SHA-256 digest: 'sha256-<base64>'.
struct ScriptHash {
  enum class Kind { kScript, kStyle };
  Kind kind = Kind::kScript;
  std::string source;
};

// One stored file as the build generated it.
struct StoredFile {
  std::string_view path;               // exact key, beginning with "/"
  const std::uint8_t* data = nullptr;  // Brotli stream of the whole file
  std::size_t size = 0;
};

class EmbeddedFileTable {
 public:
  // The table generated from web/ at build time.
  static EmbeddedFileTable built_in();

  // Called once while the application is set up; does nothing.
  void setup_embedded_files() const {}

  // The plain bytes of the file stored under exactly `path`, or nothing (also for a damaged stream).
  std::optional<std::vector<std::uint8_t>> get_embedded_file(std::string_view path) const;

  // Every stored file once, with its stored (compressed) bytes.
  void list_embedded_files(const std::function<void(const StoredFile&)>& visit) const;

  // The global hashes in order, then those stored for `page_path`.
  std::vector<ScriptHash> page_script_hashes(std::string_view page_path) const;

  // A table over the given streams: the generated built_in() makes the program's one, tests others.
  EmbeddedFileTable(std::vector<StoredFile> files, std::vector<ScriptHash> global_hashes,
                    std::vector<std::pair<std::string, std::vector<ScriptHash>>> per_page_hashes);

 private:
  std::vector<StoredFile> files_;
  std::vector<ScriptHash> global_hashes_;
  std::vector<std::pair<std::string, std::vector<ScriptHash>>> per_page_hashes_;
};

}  // namespace qm::config
