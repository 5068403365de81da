/*
 * Serves the update checks of the tests: copies of the program to be updated, minisign signatures,
 * and JSON manifests that point at packages on the local update server. offer and offer_slowly set
 * the package's route first and the manifest's second on the underlying FakeWebApp, so a manifest
 * is never served naming a package path that is not served yet. The request counters then sort
 * what the server recorded by path prefix.
 */
#include "fake_update_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;

// Every package route starts with this, so package_requests counts the downloads of all versions
// together.
constexpr const char* kPackagePrefix = "/packages/";

// mkdtemp replaces the six X in the pattern's own buffer, so the pattern then names the folder
// made; on failure the result is an empty path.
fs::path make_temp_folder(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void write_file(const fs::path& path, const std::string& bytes) {
  // A file that cannot be opened is left unwritten without any report; the temporary stream is
  // flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::size_t count_requests(const std::vector<ReceivedRequest>& requests, const std::string& prefix) {
  // rfind from position 0 can only match at the start, so this is a prefix test:
  // /packages/quillmarsh-1.0.3 counts for /packages/.
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(),
                    [&](const ReceivedRequest& r) { return r.path.rfind(prefix, 0) == 0; }));
}

}  // namespace

ProgramCopy::ProgramCopy() : folder_(make_temp_folder("qm-program-")) {
  path_ = folder_ / "quillmarsh-e2e";
  std::error_code ignored;
  // Copy errors are ignored; original_ then holds whatever read_file finds at path_.
  fs::copy_file(program_path(), path_, fs::copy_options::overwrite_existing, ignored);
  ::chmod(path_.c_str(), 0755);
  original_ = read_file(path_);
}

ProgramCopy::~ProgramCopy() {
  std::error_code ignored;
  // folder_ is empty only when mkdtemp failed, and then there is nothing to remove.
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::string sign_package(const std::string& bytes, const std::optional<std::string>& trusted_comment,
                         SigningKey key) {
  const fs::path folder = make_temp_folder("qm-sign-");
  fs::path secret = QM_E2E_UPDATE_SECRET_KEY;
  // kOther makes a fresh key pair in the scratch folder, without a password (-W) and overwriting
  // (-f), so that signing with it below needs no input.
  if (key == SigningKey::kOther) {
    secret = folder / "other.key";
    run_command({"minisign", "-G", "-f", "-W", "-p", (folder / "other.pub").string(), "-s", secret.string()},
                {}, 20s);
  }
  // minisign writes the signature beside the signed file as package.minisig, which is read back
  // below.
  write_file(folder / "package", bytes);
  std::vector<std::string> command = {"minisign",      "-S", "-s",
                                      secret.string(), "-m", (folder / "package").string()};
  if (trusted_comment) {
    command.push_back("-t");
    command.push_back(*trusted_comment);
  }
  run_command(command, {}, 60s);
  std::string signature = read_file(folder / "package.minisig");
  std::error_code ignored;
  // The scratch folder goes before returning, with any other key made in it.
  fs::remove_all(folder, ignored);
  return signature;
}

std::string update_manifest(const std::string& version, const std::string& package_path,
                            const std::string& signature) {
  // The package URL is absolute on the loopback update port, so package_path must begin with a
  // slash, as the paths built from kPackagePrefix do.
  nlohmann::json manifest = {{"version", version},
                             {"notes", "Fixes and improvements."},
                             {"pub_date", "2026-12-01T10:00:00Z"},
                             {"platforms",
                              {{"linux-x86_64",
                                {{"url", "http://127.0.0.1:" + std::to_string(kUpdatePort) + package_path},
                                 {"signature", signature}}}}}};
  return manifest.dump();
}

void FakeUpdateServer::offer(const std::string& version, const std::string& package,
                             const std::string& signature) {
  // For example, version 1.0.3 gives the path /packages/quillmarsh-1.0.3.
  const std::string package_path = std::string(kPackagePrefix) + "quillmarsh-" + version;
  server_.serve(package_path, {200, "application/octet-stream", package});
  server_.serve(kManifestPath, {200, "application/json", update_manifest(version, package_path, signature)});
}

void FakeUpdateServer::offer_slowly(const std::string& version, const std::string& package,
                                    const std::string& signature) {
  const std::string package_path = std::string(kPackagePrefix) + "quillmarsh-" + version;
  server_.serve_slowly(package_path, {200, "application/octet-stream", package}, 64 * 1024, 50ms);
  server_.serve(kManifestPath, {200, "application/json", update_manifest(version, package_path, signature)});
}

void FakeUpdateServer::offer_nothing_new() {
  // The package path and signature named here are never served: a request for /packages/none gets
  // the server's 404 answer.
  server_.serve(kManifestPath, {200, "application/json", update_manifest("1.0.2", "/packages/none", "none")});
}

// Only the manifest route changes; a package served before stays served.
void FakeUpdateServer::refuse() { server_.serve(kManifestPath, {503, "text/plain", "down for maintenance"}); }

std::size_t FakeUpdateServer::manifest_requests() const {
  return count_requests(server_.requests(), kManifestPath);
}

std::size_t FakeUpdateServer::package_requests() const {
  return count_requests(server_.requests(), kPackagePrefix);
}

bool FakeUpdateServer::wait_for_manifest_requests(std::size_t count, std::chrono::milliseconds timeout) {
  return wait_until(timeout, [&] { return manifest_requests() >= count; });
}

}  // namespace qm::e2e
