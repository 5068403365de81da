/*
 * Keeps the welcome page's files as Brotli streams and decodes one only when it is asked for by
 * exact path, returning a fresh byte vector on each call. The decoder is fed 4096-byte pieces and
 * writes into a fixed window, and an error or an early end counts as no file. The hash lookup
 * joins the global hashes with those stored for one page.
 */
#include "config/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace qm::config {
namespace {

// Input is fed and output collected in pieces of this size, so a damaged stream can neither make one
// step run away nor write past a fixed window.
constexpr std::size_t kChunk = 4096;

// Lets unique_ptr destroy the decoder on every return path.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::vector<std::uint8_t>> decompress(const StoredFile& file) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  // The compressed size is only a starting capacity; the output grows past it as needed.
  out.reserve(file.size);
  std::array<std::uint8_t, kChunk> window{};

  std::size_t consumed = 0;  // bytes of the stream handed to the decoder so far
  std::size_t available_in = 0;
  const std::uint8_t* next_in = file.data;
  while (true) {
    // Input is refilled only after the decoder has taken all of the previous piece, so a
    // 10000-byte stream goes in as 4096, 4096 and 1808 bytes.
    if (available_in == 0 && consumed < file.size) {
      available_in = std::min(kChunk, file.size - consumed);
      next_in = file.data + consumed;
      consumed += available_in;
    }
    std::size_t available_out = window.size();
    std::uint8_t* next_out = window.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    // The window is drained after every step, before the result is examined, so a
    // NEEDS_MORE_OUTPUT pass can reuse it.
    out.insert(out.end(), window.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // When the decoder wants more input and stream bytes remain, the loop goes back to the
        // refill.
        if (consumed < file.size) {
          continue;
        }
        return std::nullopt;  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    // Any result value not listed above counts as a failure.
    return std::nullopt;
  }
}

}  // namespace

EmbeddedFileTable::EmbeddedFileTable(
    std::vector<StoredFile> files, std::vector<ScriptHash> global_hashes,
    std::vector<std::pair<std::string, std::vector<ScriptHash>>> per_page_hashes)
    : files_(std::move(files)),
      global_hashes_(std::move(global_hashes)),
      per_page_hashes_(std::move(per_page_hashes)) {}

std::optional<std::vector<std::uint8_t>> EmbeddedFileTable::get_embedded_file(std::string_view path) const {
  for (const StoredFile& file : files_) {
    // The first file with exactly this path wins, and it is decompressed anew on every call.
    if (file.path == path) {
      return decompress(file);
    }
  }
  return std::nullopt;
}

void EmbeddedFileTable::list_embedded_files(const std::function<void(const StoredFile&)>& visit) const {
  for (const StoredFile& file : files_) {
    visit(file);
  }
}

std::vector<ScriptHash> EmbeddedFileTable::page_script_hashes(std::string_view page_path) const {
  std::vector<ScriptHash> hashes = global_hashes_;
  for (const auto& [page, own] : per_page_hashes_) {
    if (page == page_path) {
      hashes.insert(hashes.end(), own.begin(), own.end());
      // Only the first entry for the page is used; with no entry, only the global hashes are
      // returned.
      break;
    }
  }
  return hashes;
}

}  // namespace qm::config
