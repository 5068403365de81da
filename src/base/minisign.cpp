/*
 * Parses minisign public-key files (two lines) and signature files (four lines), checks their
 * comment lines and decodes their Base64 lines to fixed sizes. Each verifier compares key ids
 * before any signature check. It then checks the signature over either the message itself (Ed) or
 * its BLAKE2b-512 hash (ED), and last the global signature over the signature plus the trusted
 * comment. verify_file maps the file for Ed and streams it through Prehash for ED.
 */
#include "base/minisign.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/descriptor.h"
#include "base/digest.h"
#include "base/fatal.h"

namespace qm::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// minisign writes comments of at most this many bytes; longer lines are not its files.
constexpr std::size_t kMaxCommentBytes = 1024;

// sodium_init returns 1 instead of failing when the library is already initialised, so running it
// here and in the digest code works.
void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) fatal("libsodium could not be initialised");
    return true;
  }();
  (void)ready;
}

// Splits into lines at "\n", dropping a "\r" before it; a final line without "\n" counts, an empty
// remainder after the last "\n" does not.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b". "a\n\n" gives "a" and an empty line, which changes the line
  // count the parsers check.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Status check_comment(std::string_view line, std::string_view prefix, std::string_view what) {
  // substr clamps to the line's length, so a line shorter than the prefix compares unequal instead
  // of throwing.
  if (line.substr(0, prefix.size()) != prefix) {
    return Error{std::string(what) + " does not start with \"" + std::string(prefix) + "\""};
  }
  // The prefix has matched, so the subtraction cannot wrap. The limit counts only the comment text
  // after the prefix.
  if (line.size() - prefix.size() > kMaxCommentBytes) return Error{std::string(what) + " is too long"};
  return {};
}

// The Base64 line `line`, which must decode to exactly `size` bytes.
Result<std::vector<std::uint8_t>> decode_exact(std::string_view line, std::size_t size,
                                               std::string_view what) {
  Result<std::vector<std::uint8_t>> bytes = base64_decode(line);
  if (!bytes.ok()) return Error{std::string(what) + " is not Base64: " + bytes.error().message};
  if (bytes->size() != size) {
    return Error{std::string(what) + " has " + std::to_string(bytes->size()) + " bytes instead of " +
                 std::to_string(size)};
  }
  return bytes;
}

Status check_key_id(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id) {
    return Error{"the signature was made with key " + key_id_text(signature.key_id) + ", not with the key " +
                 key_id_text(key.key_id)};
  }
  return {};
}

// The global signature covers the file's signature followed by the trusted comment's text.
Status check_trusted_comment(const PublicKey& key, const Signature& signature) {
  // The covered bytes are the 64-byte signature followed by the comment text without its prefix,
  // as parse_signature stores it.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0) {
    return Error{"the trusted comment's signature does not verify"};
  }
  return {};
}

Status check_signature(const PublicKey& key, const Signature& signature,
                       std::span<const std::uint8_t> covered) {
  if (crypto_sign_verify_detached(signature.signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0) {
    return Error{"the signature does not verify"};
  }
  return check_trusted_comment(key, signature);
}

Error file_error(std::string_view what, const std::filesystem::path& path, int error) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

Result<Blake2b512> prehash_file(int fd, const std::filesystem::path& path) {
  Prehash hash;
  // A fixed 256 KiB buffer keeps memory use the same whatever the file's size.
  std::vector<std::uint8_t> buffer(256 * 1024);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_error("cannot read", path, errno);
    }
    if (n == 0) break;
    hash.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hash.finish();
}

// A legacy signature covers the whole file; the file is mapped rather than copied into memory.
Status verify_mapped(const PublicKey& key, const Signature& signature, int fd,
                     const std::filesystem::path& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return file_error("cannot read", path, errno);
  const auto size = static_cast<std::size_t>(status.st_size);
  // mmap refuses a zero length, so an empty file is verified as an empty message without mapping.
  if (size == 0) return verify_message(key, signature, {});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return file_error("cannot map", path, errno);
  Status verified = verify_message(key, signature, std::span(static_cast<const std::uint8_t*>(mapped), size));
  ::munmap(mapped, size);
  return verified;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The id is stored least significant byte first.
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kHex[*byte >> 4];
    text += kHex[*byte & 0x0f];
  }
  // Leading zero digits are dropped: stored bytes 34 12 followed by six zero bytes read
  // "0000000000001234" and print as 1234.
  const std::size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() != 2) return Error{"a public-key file has two lines"};
  if (Status comment = check_comment(lines[0], kUntrustedPrefix, "the public key's first line");
      !comment.ok()) {
    return comment.error();
  }
  // 2 + 8 + 32 is the algorithm tag, the key id and the Ed25519 public key, at offsets 0, 2 and
  // 10.
  Result<std::vector<std::uint8_t>> bytes = decode_exact(lines[1], 2 + 8 + 32, "the public key");
  if (!bytes.ok()) return bytes.error();
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return Error{"the public key is not an Ed25519 key"};
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_setting(std::string_view base64_of_file) {
  // The setting is the whole two-line key file, Base64-encoded once more, so it is decoded to that
  // text and parsed as a file.
  Result<std::vector<std::uint8_t>> file = base64_decode(base64_of_file);
  if (!file.ok()) return Error{"the public key setting is not Base64: " + file.error().message};
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() != 4) return Error{"a signature file has four lines, not " + std::to_string(lines.size())};
  if (Status comment = check_comment(lines[0], kUntrustedPrefix, "the signature's first line");
      !comment.ok()) {
    return comment.error();
  }
  // 2 + 8 + 64 is the algorithm tag, the key id and the signature. "Ed" signs the content itself
  // and "ED" its BLAKE2b-512 hash.
  Result<std::vector<std::uint8_t>> bytes = decode_exact(lines[1], 2 + 8 + 64, "the signature");
  if (!bytes.ok()) return bytes.error();
  Signature signature;
  const std::string_view algorithm(reinterpret_cast<const char*>(bytes->data()), 2);
  if (algorithm == "Ed") {
    signature.algorithm = Algorithm::kLegacy;
  } else if (algorithm == "ED") {
    signature.algorithm = Algorithm::kPrehashed;
  } else {
    return Error{"the signature's algorithm is neither Ed nor ED"};
  }
  std::copy_n(bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, signature.signature.size(), signature.signature.begin());
  if (Status comment = check_comment(lines[2], kTrustedPrefix, "the signature's third line"); !comment.ok()) {
    return comment.error();
  }
  // Only the text after the prefix is kept, since check_trusted_comment appends exactly that.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  Result<std::vector<std::uint8_t>> global = decode_exact(lines[3], 64, "the global signature");
  if (!global.ok()) return global.error();
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

Prehash::Prehash() {
  ensure_sodium();
  // No key and the 64-byte maximum output give the unkeyed BLAKE2b-512 that ED signatures are made
  // over.
  crypto_generichash_blake2b_init(&state_, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

void Prehash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_blake2b_update(&state_, bytes.data(), bytes.size());
}

Blake2b512 Prehash::finish() {
  Blake2b512 digest{};
  crypto_generichash_blake2b_final(&state_, digest.data(), digest.size());
  return digest;
}

// Confirms only that the trusted comment belongs to the signature, without any file or message,
// after requiring matching key ids.
Status verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  ensure_sodium();
  if (Status id = check_key_id(key, signature); !id.ok()) return id;
  return check_trusted_comment(key, signature);
}

Status verify_prehashed(const PublicKey& key, const Signature& signature, const Blake2b512& digest) {
  ensure_sodium();
  // An Ed signature is refused here because it covers the whole message, not a hash of it.
  if (signature.algorithm != Algorithm::kPrehashed) return Error{"the signature is not a prehashed one"};
  if (Status id = check_key_id(key, signature); !id.ok()) return id;
  return check_signature(key, signature, digest);
}

Status verify_message(const PublicKey& key, const Signature& signature,
                      std::span<const std::uint8_t> message) {
  ensure_sodium();
  // ED signatures are checked by hashing the message in memory and handing the digest to
  // verify_prehashed, which does the key-id check itself.
  if (signature.algorithm == Algorithm::kPrehashed) {
    Prehash hash;
    hash.update(message);
    return verify_prehashed(key, signature, hash.finish());
  }
  if (Status id = check_key_id(key, signature); !id.ok()) return id;
  return check_signature(key, signature, message);
}

Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path) {
  ensure_sodium();
  // The key id is checked before reading anything: a package signed by another key is refused at once.
  if (Status id = check_key_id(key, signature); !id.ok()) return id;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return file_error("cannot open", path, errno);
  // The legacy check needs the whole content at once, hence the mapping. The prehashed path reads
  // the file in pieces into Prehash.
  if (signature.algorithm == Algorithm::kLegacy) return verify_mapped(key, signature, fd.get(), path);
  Result<Blake2b512> digest = prehash_file(fd.get(), path);
  if (!digest.ok()) return digest.error();
  return verify_prehashed(key, signature, *digest);
}

}  // namespace qm::minisign
