// The updater's two heavy steps, one at a time, for run.py to time against the reference tools:
//
//   bench_update verify   <public-key file> <signature file> <file>
//       checks the signature as an update is checked (minisign::verify_file); prints the seconds taken.
//   bench_update download <package url> <signature file> <public-key file> <executable>
//       downloads, verifies and installs the package over <executable> with the updater service's own
//       code (streamed libsoup download on the async runtime); prints the seconds taken and the growth
//       of the peak resident set size (VmHWM) over the whole step, in KiB.
//
// Exit status 0 only when the step succeeded.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "base/minisign.h"
#include "platform/async_runtime.h"
#include "platform/updater.h"

namespace {

using namespace qm;

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int verify(const char* key_file, const char* signature_file, const char* file) {
  const auto start = std::chrono::steady_clock::now();
  Result<minisign::PublicKey> key = minisign::parse_public_key_file(read_text(key_file));
  Result<minisign::Signature> signature = minisign::parse_signature(read_text(signature_file));
  if (!key.ok() || !signature.ok()) return 2;
  Status verified = minisign::verify_file(*key, *signature, file);
  std::printf("%.6f\n", seconds_since(start));
  if (!verified.ok()) std::fprintf(stderr, "%s\n", verified.error().message.c_str());
  return verified.ok() ? 0 : 1;
}

platform::Task<> install(std::shared_ptr<platform::UpdaterSettings> settings, platform::UpdateOffer offer,
                         std::shared_ptr<std::promise<Status>> done) {
  Result<std::unique_ptr<platform::Updater>> updater = platform::create_updater(settings);
  if (!updater.ok()) {
    done->set_value(updater.error());
    co_return;
  }
  done->set_value(co_await (*updater)->download_and_install(offer));
}

int download(const char* url, const char* signature_file, const char* key_file, const char* executable) {
  auto settings = std::make_shared<platform::UpdaterSettings>();
  Result<Url> address = Url::parse(url);
  if (!address.ok()) return 2;
  // The package comes from the endpoint's own loopback origin, as in the end-to-end build.
  settings->endpoint = *Url::parse(address->origin() + "/desktop/latest.json");
  settings->key = minisign::parse_public_key_file(read_text(key_file));
  settings->running_version = *Version::parse("1.0.2");
  settings->product_name = "Quillmarsh";
  settings->packages = platform::PackageFolder::beside(executable);
  platform::UpdateOffer offer;
  offer.version = *Version::parse("1.0.3");
  offer.version_text = "1.0.3";
  offer.package_url = *address;
  offer.signature = read_text(signature_file);

  platform::AsyncRuntime& runtime = platform::AsyncRuntime::get();
  const long peak_before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto done = std::make_shared<std::promise<Status>>();
  std::future<Status> result = done->get_future();
  runtime.spawn(install(settings, offer, done));
  Status installed = result.get();
  const double seconds = seconds_since(start);
  std::printf("%.6f %ld\n", seconds, peak_rss_kib() - peak_before);
  if (!installed.ok()) std::fprintf(stderr, "%s\n", installed.error().message.c_str());
  return installed.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 5) return verify(argv[2], argv[3], argv[4]);
  if (mode == "download" && argc == 6) return download(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: bench_update verify KEY SIG FILE | download URL SIG KEY EXECUTABLE\n");
  return 2;
}
