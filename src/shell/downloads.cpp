#include "shell/downloads.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/url_encoding.h"
#include "platform/download_files.h"

namespace qm::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kForbidden = "\\/:*?\"<>|";
constexpr char32_t kReplacement = U'_';
constexpr std::size_t kNameCap = 180;
// Most Linux file systems allow at most 255 bytes in one name; a WebKit browser keeps a download in
// progress under "<name>.wkdownload", which the choice of a name looks at, and the numbering of a
// taken name adds up to " (999)". A name of at most 255 - 11 - 6 = 238 bytes therefore fits in every
// one of those forms.
constexpr std::size_t kFileNameMaxBytes = 255;
constexpr std::string_view kWidestNumbering = " (999)";
constexpr std::size_t kNameByteCap =
    kFileNameMaxBytes - platform::kPartialDownloadSuffix.size() - kWidestNumbering.size();
static_assert(kNameByteCap == 238);
constexpr std::string_view kDefaultName = "download";
constexpr int kFirstNumber = 2;
constexpr int kLastNumber = 999;

// Decodes UTF-8 that repair_utf8 has made valid.
std::u32string decode(std::string_view valid_utf8) {
  std::u32string out;
  out.reserve(valid_utf8.size());
  for (std::size_t i = 0; i < valid_utf8.size();) {
    const auto lead = static_cast<unsigned char>(valid_utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length && i + k < valid_utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(valid_utf8[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// How many of the first characters of `text` fit in `max_bytes` bytes of UTF-8.
std::size_t characters_within(std::u32string_view text, std::size_t max_bytes) {
  std::size_t count = 0;
  for (std::size_t bytes = 0; count < text.size(); ++count) {
    bytes += utf8_length(text[count]);
    if (bytes > max_bytes) break;
  }
  return count;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// A name that, joined to a folder, names a file directly inside it. Cleaning never produces anything
// else; this holds the line should that ever change.
bool stays_in_folder(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

fs::path in_folder(const fs::path& folder, const std::string& name) {
  return folder / (stays_in_folder(name) ? name : std::string(kDefaultName));
}

// A name is taken by anything at it, and by a download in progress under it: a WebKit browser keeps
// that at "<name>.wkdownload" and renames it to the name once complete.
bool taken(const fs::path& candidate, const FileExists& exists) {
  fs::path partial = candidate;
  partial += platform::kPartialDownloadSuffix;
  return exists(candidate) || exists(partial);
}

}  // namespace

std::optional<std::string> final_path_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Empty parts (doubled or trailing slashes) and "." after the first part are not components; a
    // leading "." is the current folder, which has no name.
    if (!part.empty() && (part != "." || first)) last = part;
    if (!part.empty() || end != 0) first = false;
    start = end + 1;
  }
  if (!last || *last == "." || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::string suggested_download_name(std::string_view proposed_destination, const Url& url) {
  if (std::optional<std::string> name = final_path_component(proposed_destination)) {
    return url_detail::repair_utf8(*name);
  }
  const std::vector<std::string_view> segments = url.path_segments();
  if (url.has_opaque_path() || segments.empty()) return "";
  return std::string(segments.back());
}

std::string clean_download_name(std::string_view suggested) {
  std::u32string name = decode(url_detail::repair_utf8(suggested));
  for (char32_t& c : name) {
    if (is_control(c) || (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos)) {
      c = kReplacement;
    }
  }
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && is_white_space(name[begin])) ++begin;
  while (end > begin && is_white_space(name[end - 1])) --end;
  while (begin < end && name[begin] == U'.') ++begin;
  if (begin == end) return std::string(kDefaultName);
  const std::u32string_view kept = std::u32string_view(name).substr(begin, std::min(end - begin, kNameCap));
  return encode(kept.substr(0, characters_within(kept, kNameByteCap)));
}

fs::path download_folder(const xdg::Environment& env) {
  if (std::optional<fs::path> downloads = xdg::download_dir(env)) return *downloads;
  if (std::optional<fs::path> home = xdg::home_dir(env)) return *home;
  return xdg::temp_dir(env);
}

fs::path choose_download_path(std::string_view proposed_destination, const Url& url, const fs::path& folder,
                              const FileExists& exists) {
  const std::string name = clean_download_name(suggested_download_name(proposed_destination, url));
  const fs::path plain = in_folder(folder, name);
  if (!taken(plain, exists)) return plain;

  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = kFirstNumber; n <= kLastNumber; ++n) {
    const fs::path candidate = in_folder(folder, stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken(candidate, exists)) return candidate;
  }
  // Every numbered name is taken. The plain one is too, and the download may not replace what is
  // there, so it fails and says so.
  return plain;
}

DownloadNotice download_finished_notice(const std::optional<std::string>& path, bool success,
                                        const FileExists& exists) {
  const bool saved = success || (path && exists(fs::path(*path)));
  if (!saved) return {"Download failed", "The file could not be saved. Try again."};
  std::optional<std::string> name = path ? final_path_component(*path) : std::nullopt;
  return {"Download complete", (name ? url_detail::repair_utf8(*name) : std::string("The file")) +
                                   " is in your Downloads folder."};
}

bool handle_download(platform::DownloadEvent& event, const DownloadDesktop& desktop) {
  if (auto* requested = std::get_if<platform::DownloadRequested>(&event)) {
    requested->destination = choose_download_path(requested->destination, requested->url,
                                                  desktop.download_folder(), desktop.exists)
                                 .string();
    return true;
  }
  const auto& finished = std::get<platform::DownloadFinished>(event);
  desktop.notify(download_finished_notice(finished.path, finished.success, desktop.exists));
  return true;
}

bool file_exists(const fs::path& path) {
  // lstat: a symbolic link is something at the path, whether or not it points anywhere.
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace qm::shell
