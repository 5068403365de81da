// The updater service: fetches the update manifest, and downloads, verifies and installs the
// package it offers in place of the program's executable.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/minisign.h"
#include "base/result.h"
#include "base/semver.h"
#include "base/url.h"
#include "platform/services.h"
#include "platform/task.h"
#include "platform/update_install.h"
#include "platform/update_manifest.h"

namespace qm::platform {

// A package larger than this is refused while it downloads.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} * 1024 * 1024;
// The longest a manifest fetch, and a whole package download, may take.
inline constexpr std::chrono::seconds kManifestTimeout{30};
inline constexpr std::chrono::seconds kDownloadTimeout{15 * 60};

// One update check's updater, used on the async runtime's worker thread.
class Updater {
 public:
  virtual ~Updater() = default;

  // Fetches and reads the manifest. Nothing when it offers no version newer than the running one.
  virtual Task<Result<std::optional<UpdateOffer>>> check() = 0;

  // Downloads the offered package beside the executable, verifies its signature against the update
  // key and puts it in place of the executable. The signature's trusted comment must name the offered
  // version (`check_signed_version`). Anything that fails leaves the executable untouched.
  virtual Task<Status> download_and_install(const UpdateOffer& offer) = 0;
};

// What every updater of the service shares.
struct UpdaterSettings {
  std::optional<Url> endpoint;  // the first of the configured endpoints
  Result<minisign::PublicKey> key{Error{"no update key is configured"}};
  Version running_version;
  std::string product_name;
  // The executable's folder, where packages are written; absent when the executable was not found
  // at start.
  std::shared_ptr<PackageFolder> packages;
  // Overlapping installs of the same update take turns.
  std::mutex install_mutex;
};

class UpdaterService : public Service {
 public:
  std::string_view name() const override { return "updater"; }
  // Reads the service's settings ("endpoints", "pubkey") from the built-in configuration.
  // Then has the packages that earlier runs left beside the executable removed, off the main thread.
  // Registered after the single-instance service, this runs only in the instance that stays: a later
  // launch has handed its arguments over and ended before.
  Status initialize(App& app, const config::Context& context) override;
  // Removes the package of every download or install still in progress.
  void on_exit(App& app) override;

  // Makes an updater. Fails when no endpoint is configured, the update key is unusable, or the
  // program's executable was not found at start. Call it on the thread whose main context the
  // updater's network calls are to report back to (the async runtime's worker).
  [[nodiscard]] Result<std::unique_ptr<Updater>> create() const;

 private:
  std::shared_ptr<UpdaterSettings> settings_ = std::make_shared<UpdaterSettings>();
};

// Makes an updater over `settings`; the service's `create` with the settings it read.
[[nodiscard]] Result<std::unique_ptr<Updater>> create_updater(std::shared_ptr<UpdaterSettings> settings);

// The settings of the service from its configuration entry: {"endpoints": [<address>, ...],
// "pubkey": <Base64 of the public-key file>, ...}. Missing or mistyped members leave the
// corresponding setting absent, which `create` then reports.
void read_updater_settings(const nlohmann::json& entry, UpdaterSettings& settings);

}  // namespace qm::platform
