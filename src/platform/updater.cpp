#include "platform/updater.h"

#include <libsoup/soup.h>

#include <array>
#include <functional>
#include <vector>

#include "platform/application.h"
#include "platform/async_runtime.h"
#include "platform/gobject_ptr.h"

namespace qm::platform {
namespace {

constexpr int kMaxRedirects = 5;
// Large pieces keep the count of main-context iterations per package low; two of them let one be
// read into while the other is hashed and written.
constexpr std::size_t kReadPiece = 1024 * 1024;

// Cancels a transfer when its time is up. Made and dropped on the thread whose main context runs
// the transfer.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds limit)
      : cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
        source_(g_timeout_source_new_seconds(static_cast<guint>(limit.count()))),
        limit_(limit) {
    g_source_set_callback(source_, on_expired, this, nullptr);
    g_source_attach(source_, g_main_context_get_thread_default());
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }

  GCancellable* cancellable() const { return cancellable_.get(); }
  // A transfer error, in words that say when the deadline ended it.
  Error error(const GErrorPtr& error) const {
    if (expired_) return Error{"the transfer took longer than " + std::to_string(limit_.count()) + " s"};
    return Error{error.message()};
  }

 private:
  static gboolean on_expired(gpointer data) {
    auto* self = static_cast<Deadline*>(data);
    self->expired_ = true;
    g_cancellable_cancel(self->cancellable_.get());
    return G_SOURCE_REMOVE;
  }

  GObjectPtr<GCancellable> cancellable_;
  GSource* source_;
  std::chrono::seconds limit_;
  bool expired_ = false;
};

// The GIO calls that a transfer waits for, each as a Completion that its callback completes.

struct Sent {
  GErrorPtr error;
  GObjectPtr<GInputStream> body;
};

void on_sent(GObject* session, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Completion<std::shared_ptr<Sent>>> done(
      static_cast<Completion<std::shared_ptr<Sent>>*>(data));
  auto sent = std::make_shared<Sent>();
  sent->body = GObjectPtr<GInputStream>::adopt(
      soup_session_send_finish(SOUP_SESSION(session), result, sent->error.out()));
  done->complete(std::move(sent));
}

Completion<std::shared_ptr<Sent>> send(SoupSession* session, SoupMessage* message,
                                       GCancellable* cancellable) {
  Completion<std::shared_ptr<Sent>> done;
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, on_sent,
                          new Completion<std::shared_ptr<Sent>>(done));
  return done;
}

struct Read {
  GErrorPtr error;
  gssize size = 0;
};

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Completion<std::shared_ptr<Read>>> done(
      static_cast<Completion<std::shared_ptr<Read>>*>(data));
  auto read = std::make_shared<Read>();
  read->size = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, read->error.out());
  done->complete(std::move(read));
}

Completion<std::shared_ptr<Read>> read_some(GInputStream* stream, std::vector<std::uint8_t>& buffer,
                                            GCancellable* cancellable) {
  Completion<std::shared_ptr<Read>> done;
  g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable, on_read,
                            new Completion<std::shared_ptr<Read>>(done));
  return done;
}

void run_work(GTask* task, gpointer, gpointer data, GCancellable*) {
  (*static_cast<std::function<void()>*>(data))();
  g_task_return_boolean(task, TRUE);
}

void on_work_done(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<Completion<>> done(static_cast<Completion<>*>(data));
  done->complete(Done{});
}

void delete_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs `work` on a GIO pool thread, off the transfer's thread; completes on the calling thread's
// main context once it has run. Not cancellable: the caller waits for it before it lets go of
// anything `work` touches.
Completion<> run_on_pool(std::function<void()> work) {
  Completion<> done;
  auto task = GObjectPtr<GTask>::adopt(g_task_new(nullptr, nullptr, on_work_done, new Completion<>(done)));
  g_task_set_task_data(task.get(), new std::function<void()>(std::move(work)), delete_work);
  g_task_run_in_thread(task.get(), run_work);
  return done;
}

struct Response {
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
};

// GETs `address`, following redirects by hand so that each one is checked like the first address.
Task<Result<Response>> open(SoupSession* session, Url address, const Url& endpoint,
                            const Deadline& deadline) {
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (!package_address_allowed(address, endpoint)) {
      co_return Error{"refused to fetch " + address.href() + ": not an HTTPS address"};
    }
    Response response;
    response.message = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", address.href().c_str()));
    if (!response.message) co_return Error{"cannot request " + address.href()};
    soup_message_set_flags(response.message.get(), SOUP_MESSAGE_NO_REDIRECT);
    std::shared_ptr<Sent> sent = co_await send(session, response.message.get(), deadline.cancellable());
    if (!sent->body) co_return deadline.error(sent->error);
    response.body = std::move(sent->body);

    const guint status = soup_message_get_status(response.message.get());
    if (SOUP_STATUS_IS_REDIRECTION(status) && status != SOUP_STATUS_NOT_MODIFIED) {
      const char* location =
          soup_message_headers_get_one(soup_message_get_response_headers(response.message.get()), "Location");
      if (location == nullptr) co_return Error{"a redirect without a destination from " + address.href()};
      Result<Url> next = Url::parse(location, &address);
      if (!next.ok()) co_return Error{"a redirect to an invalid address: " + next.error().message};
      address = *next;
      continue;
    }
    if (status != SOUP_STATUS_OK) {
      co_return Error{address.href() + " answered " + std::to_string(status)};
    }
    co_return response;
  }
  co_return Error{"too many redirects"};
}

// The length the server announced, when it announced one.
std::optional<goffset> announced_length(SoupMessage* message) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
  return soup_message_headers_get_content_length(headers);
}

class SoupUpdater final : public Updater {
 public:
  SoupUpdater(std::shared_ptr<UpdaterSettings> settings, GObjectPtr<SoupSession> session)
      : settings_(std::move(settings)), session_(std::move(session)) {}

  Task<Result<std::optional<UpdateOffer>>> check() override {
    Deadline deadline(kManifestTimeout);
    Result<Response> response =
        co_await open(session_.get(), *settings_->endpoint, *settings_->endpoint, deadline);
    if (!response.ok()) co_return response.error();
    Result<std::string> text = co_await read_manifest(*response, deadline);
    if (!text.ok()) co_return text.error();
    Result<UpdateOffer> offer = read_update_manifest(*text, *settings_->endpoint);
    if (!offer.ok()) co_return offer.error();
    if (!is_newer(offer->version, settings_->running_version)) co_return std::optional<UpdateOffer>();
    co_return std::optional<UpdateOffer>(std::move(offer).value());
  }

  Task<Status> download_and_install(const UpdateOffer& offer) override {
    // The signature is read before anything is downloaded: a malformed one fails at once.
    Result<minisign::Signature> signature = minisign::parse_signature(offer.signature);
    if (!signature.ok()) co_return signature.error();
    const minisign::PublicKey& key = *settings_->key;
    // The trusted comment is signed on its own, so it can be verified now and must name the offered
    // version: an old build signed for another version is refused before it is fetched. The check
    // after the download verifies the same comment again, together with the package.
    if (Status comment = minisign::verify_trusted_comment(key, *signature); !comment.ok()) co_return comment;
    if (Status bound = check_signed_version(signature->trusted_comment, offer, settings_->running_version);
        !bound.ok()) {
      co_return bound;
    }
    Result<PackageFile> package = settings_->packages->create_package();
    if (!package.ok()) co_return package.error();

    Result<minisign::Blake2b512> digest = co_await download(offer.package_url, *package);
    if (!digest.ok()) co_return digest.error();
    // A prehashed signature covers the digest taken while the bytes were written; a legacy one covers
    // the written file itself.
    Status verified = signature->algorithm == minisign::Algorithm::kPrehashed
                          ? minisign::verify_prehashed(key, *signature, *digest)
                          : minisign::verify_file(key, *signature, package->path());
    if (!verified.ok()) co_return verified;

    std::lock_guard turn(settings_->install_mutex);
    co_return package->install();
  }

 private:
  Task<Result<std::string>> read_manifest(Response& response, const Deadline& deadline) {
    if (std::optional<goffset> length = announced_length(response.message.get());
        length && *length > static_cast<goffset>(kMaxManifestBytes)) {
      co_return Error{"the update manifest is larger than 1 MiB"};
    }
    std::string text;
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (true) {
      std::shared_ptr<Read> read = co_await read_some(response.body.get(), buffer, deadline.cancellable());
      if (read->size < 0) co_return deadline.error(read->error);
      if (read->size == 0) break;
      text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(read->size));
      // One byte over the bound is enough for the manifest reader to refuse it.
      if (text.size() > kMaxManifestBytes) break;
    }
    co_return text;
  }

  // Streams the package into `package`, bounded in size and time, and answers the BLAKE2b-512
  // digest of what was written.
  Task<Result<minisign::Blake2b512>> download(const Url& address, PackageFile& package) {
    Deadline deadline(kDownloadTimeout);
    Result<Response> response = co_await open(session_.get(), address, *settings_->endpoint, deadline);
    if (!response.ok()) co_return response.error();
    if (std::optional<goffset> length = announced_length(response->message.get());
        length && *length > static_cast<goffset>(kMaxPackageBytes)) {
      co_return Error{"the update package is larger than 512 MiB"};
    }
    minisign::Prehash hash;
    Status written;
    std::size_t total = 0;
    std::array<std::vector<std::uint8_t>, 2> buffers{std::vector<std::uint8_t>(kReadPiece),
                                                     std::vector<std::uint8_t>(kReadPiece)};
    // While the next piece is read into one buffer, the last one is hashed and written from the other
    // on pool threads. Every return below comes after both have finished with it.
    Completion<> hashing, writing;
    bool busy = false;
    for (std::size_t next = 0;; next ^= 1) {
      std::shared_ptr<Read> read =
          co_await read_some(response->body.get(), buffers[next], deadline.cancellable());
      if (busy) {
        co_await hashing;
        co_await writing;
        busy = false;
        if (!written.ok()) co_return written.error();
      }
      if (read->size < 0) co_return deadline.error(read->error);
      if (read->size == 0) break;
      const auto size = static_cast<std::size_t>(read->size);
      total += size;
      if (total > kMaxPackageBytes) co_return Error{"the update package is larger than 512 MiB"};
      const std::span<const std::uint8_t> piece(buffers[next].data(), size);
      hashing = run_on_pool([&hash, piece] { hash.update(piece); });
      writing = run_on_pool([&package, &written, piece] { written = package.append(piece); });
      busy = true;
    }
    co_return hash.finish();
  }

  std::shared_ptr<UpdaterSettings> settings_;
  GObjectPtr<SoupSession> session_;
};

Task<> remove_leftover_packages(std::shared_ptr<PackageFolder> packages) {
  packages->remove_leftovers();
  co_return;
}

}  // namespace

void read_updater_settings(const nlohmann::json& entry, UpdaterSettings& settings) {
  if (!entry.is_object()) return;
  auto endpoints = entry.find("endpoints");
  if (endpoints != entry.end() && endpoints->is_array() && !endpoints->empty() &&
      (*endpoints)[0].is_string()) {
    Result<Url> endpoint = Url::parse((*endpoints)[0].get<std::string>());
    if (endpoint.ok()) settings.endpoint = *endpoint;
  }
  auto pubkey = entry.find("pubkey");
  if (pubkey != entry.end() && pubkey->is_string()) {
    settings.key = minisign::parse_public_key_setting(pubkey->get<std::string>());
  }
}

Status UpdaterService::initialize(App& app, const config::Context& context) {
  auto entry = context.config.plugin_settings.find("updater");
  if (entry != context.config.plugin_settings.end()) read_updater_settings(entry->second, *settings_);
  settings_->running_version = context.package_identity.version;
  settings_->product_name = context.package_identity.name;
  if (!app.executable_path().empty()) {
    settings_->packages = PackageFolder::beside(app.executable_path());
    // On the async runtime's worker: start-up does not wait for the folder's listing. Packages that
    // this run starts meanwhile are known to the folder and left alone.
    AsyncRuntime::get().spawn(remove_leftover_packages(settings_->packages));
  }
  return {};
}

void UpdaterService::on_exit(App&) {
  if (settings_->packages) settings_->packages->remove_in_progress();
}

Result<std::unique_ptr<Updater>> UpdaterService::create() const { return create_updater(settings_); }

Result<std::unique_ptr<Updater>> create_updater(std::shared_ptr<UpdaterSettings> settings) {
  if (!settings->endpoint) return Error{"no update endpoint is configured"};
  if (!settings->key.ok()) return Error{"the update key is unusable: " + settings->key.error().message};
  if (!settings->packages) return Error{"the program's executable was not found at start"};
  const std::string user_agent = settings->product_name + "/" + settings->running_version.to_string();
  auto session = GObjectPtr<SoupSession>::adopt(
      soup_session_new_with_options("user-agent", user_agent.c_str(), nullptr));
  return std::unique_ptr<Updater>(std::make_unique<SoupUpdater>(std::move(settings), std::move(session)));
}

}  // namespace qm::platform
