// Signatures made by the minisign tool itself, so that the checks are held against an independent
// implementation of the format.
#include "base/minisign.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/digest.h"
#include "required_under_ci.h"

namespace qm::minisign {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so signature text and package bytes come back exactly.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of the statement, and trunc replaces any
  // earlier content.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// std::system returns 0 only when the tool ran and exited with success; its output is discarded.
bool have_minisign() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

class MinisignFiles : public ::testing::Test {
 public:
  // Each run makes a fresh folder, two key pairs named "a" and "b", and a 70000-byte package to
  // sign.
  void SetUp() override {
    if (!have_minisign()) QM_SKIP_OUTSIDE_CI("the minisign tool is not installed");
    char pattern[] = "/tmp/qm-minisign-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    make_key("a");
    make_key("b");
    package_ = dir_ / "package";
    std::string bytes;
    // The bytes follow i * 7 mod 251, for example i = 36 gives 252 mod 251 = 1, so the package is
    // not plain text and spans many pieces of the streaming test.
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7 % 251);
    write_text(package_, bytes);
  }
  void TearDown() override {
    // dir_ stays empty when SetUp skipped before making the folder, and then nothing is removed.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void make_key(const std::string& name) {
    // -W makes a key without a password, so no prompt blocks the test, and -f lets the key files
    // be overwritten when SetUp runs again.
    const std::string command = "minisign -G -f -W -p " + (dir_ / (name + ".pub")).string() + " -s " +
                                (dir_ / (name + ".key")).string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // The signature file's text for the package, made with key `name`.
  std::string sign(const std::string& name, bool legacy,
                   const std::string& trusted = "timestamp:1 file:package") {
    const fs::path signature = dir_ / "package.minisig";
    // -l asks for the legacy signature over the raw file, -t sets the trusted comment and -x the
    // signature file; the comment is single-quoted for the shell, so it must not hold a single
    // quote.
    const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                (dir_ / (name + ".key")).string() + " -t '" + trusted + "' -x " +
                                signature.string() + " -m " + package_.string() + " >/dev/null 2>&1";
    // EXPECT rather than ASSERT because the function returns a value; after a failure the text
    // read may be stale or empty.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_text(signature);
  }

  PublicKey key(const std::string& name) {
    Result<PublicKey> key = parse_public_key_file(read_text(dir_ / (name + ".pub")));
    EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error().message);
    // After a recorded failure, a default key lets the test go on; it will not verify anything.
    return key.ok() ? *key : PublicKey{};
  }

  // Parses and checks against the package file, reporting the first refusal.
  Status check(const PublicKey& key, const std::string& signature_text) {
    // A parse refusal comes back as a Status too, so a case may be refused at either step and
    // still be judged by its message.
    Result<Signature> signature = parse_signature(signature_text);
    if (!signature.ok()) return signature.error();
    return verify_file(key, *signature, package_);
  }

  fs::path dir_;
  fs::path package_;
};

TEST_F(MinisignFiles, AcceptsBothAlgorithmsFromFileAndMemory) {
  // false is the prehashed form, traced as "ED", and true the legacy one, traced as "Ed".
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    const std::string text = sign("a", legacy);
    Result<Signature> signature = parse_signature(text);
    ASSERT_TRUE(signature.ok()) << signature.error().message;
    EXPECT_EQ(signature->algorithm, legacy ? Algorithm::kLegacy : Algorithm::kPrehashed);
    EXPECT_EQ(signature->trusted_comment, "timestamp:1 file:package");
    EXPECT_TRUE(verify_file(key("a"), *signature, package_).ok());
    const std::string bytes = read_text(package_);
    // Checking the same bytes from memory must agree with the check that reads the file.
    Status in_memory = verify_message(
        key("a"), *signature, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(in_memory.ok()) << in_memory.error().message;
  }
}

TEST_F(MinisignFiles, StreamedDigestMatchesTheSignedOne) {
  Result<Signature> signature = parse_signature(sign("a", false));
  ASSERT_TRUE(signature.ok());
  const std::string bytes = read_text(package_);
  Prehash hash;
  // Pieces of awkward sizes, as a download delivers them.
  for (std::size_t at = 0; at < bytes.size(); at += 4093) {
    const std::size_t size = std::min<std::size_t>(4093, bytes.size() - at);
    hash.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, size));
  }
  EXPECT_TRUE(verify_prehashed(key("a"), *signature, hash.finish()).ok());
}

TEST_F(MinisignFiles, RefusesEverythingThatDoesNotVerify) {
  struct Case {
    const char* name;
    bool legacy;
    std::function<std::string(std::string)> alter_signature;  // over the signature file's text
    std::function<void()> alter_package;
    // A plain function pointer, so that nullptr can mean "key b under key a's id" in the loop
    // below.
    PublicKey (*key)(MinisignFiles&);
    const char* refusal;  // part of the error message
  };
  auto keep = [](std::string text) { return text; };
  auto key_a = [](MinisignFiles& t) { return t.key("a"); };
  auto key_b = [](MinisignFiles& t) { return t.key("b"); };
  // Flipping the lowest bit of the last byte keeps the file's length, so only the signature check
  // can notice.
  const auto flip_last_byte = [this] {
    std::string bytes = read_text(package_);
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    write_text(package_, bytes);
  };
  const auto append_byte = [this] { write_text(package_, read_text(package_) + "x"); };
  const auto change_comment = [](std::string text) {
    const std::size_t at = text.find("file:package");
    // 12 is the length of "file:package", and the new text has the same length, so only the
    // comment's content changes; this needs the default trusted comment.
    text.replace(at, 12, "file:pockage");
    return text;
  };
  const auto drop_last_line = [](std::string text) {
    // After dropping the final newline, cutting after the last remaining newline removes the last
    // line, the global signature, and leaves three lines.
    text.pop_back();  // the final newline
    return text.substr(0, text.rfind('\n') + 1);
  };
  const auto cut_signature_line = [](std::string text) {
    // second is where the signature line starts; 8 characters are removed 40 characters into it.
    const std::size_t second = text.find("\n") + 1;
    text.erase(second + 40, 8);
    return text;
  };
  // "ED" <-> "Ed" in the signature line: a prehashed signature must not pass as a legacy one.
  const auto switch_algorithm = [](std::string text) {
    // *bytes expects the line to decode; re-encoding the same number of bytes gives a line of the
    // same length.
    const std::size_t second = text.find('\n') + 1;
    std::string line = text.substr(second, text.find('\n', second) - second);
    Result<std::vector<std::uint8_t>> bytes = base64_decode(line);
    (*bytes)[1] = (*bytes)[1] == 'D' ? 'd' : 'D';
    return text.replace(second, line.size(), base64_encode(*bytes));
  };
  const Case cases[] = {
      {"wrong key id", false, keep, nullptr, key_b, "not with the key"},
      {"wrong key id, legacy", true, keep, nullptr, key_b, "not with the key"},
      {"wrong key under the right id", false, keep, nullptr, nullptr, "signature does not verify"},
      {"altered file", false, keep, flip_last_byte, key_a, "signature does not verify"},
      {"altered file, legacy", true, keep, flip_last_byte, key_a, "signature does not verify"},
      {"longer file", false, keep, append_byte, key_a, "signature does not verify"},
      {"altered trusted comment", false, change_comment, nullptr, key_a, "trusted comment"},
      {"altered trusted comment, legacy", true, change_comment, nullptr, key_a, "trusted comment"},
      {"global signature missing", false, drop_last_line, nullptr, key_a, "four lines"},
      {"truncated signature line", false, cut_signature_line, nullptr, key_a, "signature"},
      {"prehashed read as legacy", false, switch_algorithm, nullptr, key_a, "does not verify"},
      {"legacy read as prehashed", true, switch_algorithm, nullptr, key_a, "does not verify"},
      {"empty text", false, [](std::string) { return std::string(); }, nullptr, key_a, "four lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // dir_ is reassigned by SetUp, so every case signs with new keys a and b.
    TearDown();  // a fresh package and fresh keys each time
    SetUp();
    // The signature is always made with key a, then altered as the case asks.
    const std::string signature = c.alter_signature(sign("a", c.legacy));
    if (c.alter_package) c.alter_package();
    // Without a key of its own, a case uses another key under the signing key's id: only the Ed25519
    // check can tell them apart.
    PublicKey key = c.key != nullptr ? c.key(*this) : this->key("b");
    if (c.key == nullptr) key.key_id = this->key("a").key_id;
    Status checked = check(key, signature);
    ASSERT_FALSE(checked.ok());
    // Only a part of the message is matched, so each refusal can be told apart without depending
    // on its whole wording.
    EXPECT_NE(checked.error().message.find(c.refusal), std::string::npos) << checked.error().message;
  }
}

// The trusted comment alone, before the file it covers is at hand: it must be intact and made with
// the key, whatever the file holds.
TEST_F(MinisignFiles, TheTrustedCommentVerifiesWithoutTheFile) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    // A custom trusted comment, which also shows that parsing keeps it as it was signed.
    const std::string text = sign("a", legacy, "quillmarsh 1.0.3");
    Result<Signature> signature = parse_signature(text);
    ASSERT_TRUE(signature.ok());
    EXPECT_EQ(signature->trusted_comment, "quillmarsh 1.0.3");
    Status intact = verify_trusted_comment(key("a"), *signature);
    EXPECT_TRUE(intact.ok()) << intact.error().message;

    // Changing only the comment in a copy must break the check, without the file being read.
    Signature altered = *signature;
    altered.trusted_comment = "quillmarsh 9.9.9";
    Status refused = verify_trusted_comment(key("a"), altered);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("trusted comment"), std::string::npos) << refused.error().message;

    // Key b has its own id, so the id check refuses first; the impostor below passes that check
    // and must fail on the signature itself.
    Status other_key = verify_trusted_comment(key("b"), *signature);
    ASSERT_FALSE(other_key.ok());
    EXPECT_NE(other_key.error().message.find("not with the key"), std::string::npos);
    PublicKey impostor = key("b");
    impostor.key_id = key("a").key_id;
    EXPECT_FALSE(verify_trusted_comment(impostor, *signature).ok());
  }
}

TEST_F(MinisignFiles, PublicKeySettingIsTheBase64OfTheWholeFile) {
  // The whole public-key file, comment line included, is what the setting holds in Base64.
  const std::string file = read_text(dir_ / "a.pub");
  const std::string setting = base64_encode(file);
  // 152 Base64 characters carry 152 / 4 * 3 = 114 bytes, and 114 is a multiple of 3, so there is
  // no padding.
  EXPECT_EQ(setting.size(), 152u);
  Result<PublicKey> parsed = parse_public_key_setting(setting);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->key, key("a").key);
  // The id in the file's comment is the one minisign prints.
  EXPECT_NE(file.find(key_id_text(parsed->key_id)), std::string::npos) << file;
}

TEST(MinisignKeys, RefusesMalformedPublicKeys) {
  // A well-formed key line; the cases below cut, replace or prefix it.
  const std::string good_line = "RWS+dOm0fNcv4DsylWxdSsbGKXO2a1RyEEvPjk6LyaxSsiAwex6SRNih";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"one line", good_line + "\n"},
      {"no comment prefix", "minisign public key\n" + good_line + "\n"},
      {"short key", "untrusted comment: k\n" + good_line.substr(0, 52) + "\n"},
      {"not Base64", "untrusted comment: k\n" + std::string(56, '*') + "\n"},
      // "RWS" starts "Ed"; "RUS" starts "Ee".
      {"other algorithm", "untrusted comment: k\nRUS" + good_line.substr(3) + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_public_key_file(c.text).ok()) << c.name;
  }
  EXPECT_FALSE(parse_public_key_setting("not base64!").ok());
  Result<PublicKey> production =
      parse_public_key_file("untrusted comment: minisign public key E02FD77CB4E974BE\n" + good_line + "\n");
  ASSERT_TRUE(production.ok());
  EXPECT_EQ(key_id_text(production->key_id), "E02FD77CB4E974BE");
  // The id is printed last byte first in uppercase hex with leading zeros dropped: the bytes in
  // reverse order read 01 b1 64 09 cc 93 2d 25, which gives "1B16409CC932D25".
  EXPECT_EQ(key_id_text({0x25, 0x2d, 0x93, 0xcc, 0x09, 0x64, 0xb1, 0x01}), "1B16409CC932D25");
  EXPECT_EQ(key_id_text({}), "0");
}

}  // namespace
}  // namespace qm::minisign
