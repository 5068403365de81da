// The update server of the end-to-end build (QM_E2E_UPDATE_ENDPOINT) and what it serves: manifests,
// packages made from a copy of the program, and signatures made by the minisign tool with the key
// pair that the build made for the tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "harness.h"

namespace qm::e2e {

// The port on 127.0.0.1 of the test build's update endpoint.
inline constexpr unsigned kUpdatePort = QM_E2E_UPDATE_PORT;
inline constexpr const char* kManifestPath = "/desktop/latest.json";
// Seconds before the test build's first background check.
inline constexpr std::chrono::seconds kFirstBackgroundCheck{QM_E2E_FIRST_UPDATE_CHECK_SECONDS};

// A copy of the end-to-end program in a temporary folder of its own, so that an installed update
// replaces the copy and never the build's own file. The folder goes with the object.
class ProgramCopy {
 public:
  ProgramCopy();
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The bytes the copy started with.
  const std::string& original() const { return original_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::string original_;
};

// The key that signs a package: the build's test key, or a key pair made on the spot, which the
// program does not trust.
enum class SigningKey { kBuild, kOther };

// The signature file's text for `bytes`, made by minisign with `trusted_comment` (minisign's own
// default comment, which names no version, when there is none).
std::string sign_package(const std::string& bytes,
                         const std::optional<std::string>& trusted_comment = "quillmarsh 1.0.3",
                         SigningKey key = SigningKey::kBuild);

// The manifest that offers `version` with the package at `package_path` on the update server.
std::string update_manifest(const std::string& version, const std::string& package_path,
                            const std::string& signature);

// The update server on the test build's endpoint.
class FakeUpdateServer {
 public:
  FakeUpdateServer() : server_(kUpdatePort) {}

  // Offers `version` with `package` and its signature.
  void offer(const std::string& version, const std::string& package, const std::string& signature);
  // The same, with the package sent in pieces of 64 KiB, one every 50 ms (about 1.3 MB/s).
  void offer_slowly(const std::string& version, const std::string& package, const std::string& signature);
  // Offers the running version: a check finds nothing newer.
  void offer_nothing_new();
  // Answers the manifest with 503 (a check fails).
  void refuse();

  std::size_t manifest_requests() const;
  std::size_t package_requests() const;
  // Whether the manifest has been asked for `count` times by the deadline.
  bool wait_for_manifest_requests(std::size_t count, std::chrono::milliseconds timeout);

 private:
  FakeWebApp server_;
};

}  // namespace qm::e2e
