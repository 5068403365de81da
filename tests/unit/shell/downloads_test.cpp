/*
 * Tests for download handling: cleaning and capping suggested names, numbering taken names,
 * picking a suggestion from the proposed path or the URL, finding the download folder from XDG
 * user dirs, checking whether a path exists, and building the finished notice.
 * choose_download_path takes a FileExists callback. Most tests pass FakeFolder's set-backed
 * callback or a counting lambda, so no real files are needed. The DownloadFiles fixture gives the
 * folder and existence tests a real temporary home. handle_download ties these steps together
 * through the three callbacks of DownloadDesktop.
 */
#include "shell/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace qm::shell {
namespace {

namespace fs = std::filesystem;

// Adds a non-fatal failure naming the text when the URL does not parse.
Url parse(const std::string& text) {
  Result<Url> url = Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return std::move(url).value();
}

// Joins `times` copies of `piece`, giving an empty string for zero or a negative count. The tables
// use it to build long names with an exact character count.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A download folder whose files are the names in the set.
struct FakeFolder {
  fs::path folder = "/home/ada/Downloads";
  std::set<std::string> names;

  // A path counts as existing only when it sits directly in the folder and its filename is in
  // names. Anything elsewhere is treated as free. The lambda captures this, so the callback must
  // not outlive the fixture.
  FileExists exists() const {
    return [this](const fs::path& path) {
      return path.parent_path() == folder && names.contains(path.filename().string());
    };
  }
  // Proposes folder/suggested with a fixed URL, checks that the chosen path lies directly in the
  // folder, and returns only the filename.
  std::string choose(const std::string& suggested) const {
    const fs::path chosen =
        choose_download_path((folder / suggested).string(), parse("https://h.test/x"), folder, exists());
    EXPECT_EQ(chosen.parent_path(), folder) << suggested;
    return chosen.filename().string();
  }
};

struct NameCase {
  std::string suggested;
  std::string cleaned;
};

TEST(DownloadName, SanitisesTrimsAndCaps) {
  std::vector<NameCase> cases = {
      {"q3:report?.pdf", "q3_report_.pdf"},
      {"a\\b/c:d*e?f\"g<h>i|j.txt", "a_b_c_d_e_f_g_h_i_j.txt"},
      {"tab\there.txt", "tab_here.txt"},
      {"nul" + std::string(1, '\0') + "del\x7f.txt", "nul_del_.txt"},
      {"line\nbreak\r.txt", "line_break_.txt"},
      // Controls become "_" before trimming, so a leading tab stays as "_".
      {"\tindented.txt", "_indented.txt"},
      {"Größe résumé – Ærø.pdf", "Größe résumé – Ærø.pdf"},
      {"請求書 2024.pdf", "請求書 2024.pdf"},
      {"  ..notes.txt  ", "notes.txt"},
      {"\u00a0\u3000\u2003 spaced.txt \u2029", "spaced.txt"},
      {"...", "download"},
      {".", "download"},
      {"..", "download"},
      {" . ", "download"},
      {"   ", "download"},
      {"\u00a0\u3000", "download"},
      {"", "download"},
      {".hidden", "hidden"},
      {"report.", "report."},
      {"report.pdf. ", "report.pdf."},
      // The cap counts characters, and the extension goes with whatever is cut.
      {repeat("a", 196) + ".pdf", repeat("a", 180)},
      {repeat("é", 50) + repeat("a", 146) + ".txt", repeat("é", 50) + repeat("a", 130)},
      // Longer multi-byte names are cut further, to whole characters within 238 bytes.
      {repeat("é", 180), repeat("é", 119)},
      {repeat("日", 179) + "本.txt", repeat("日", 79)},
      {repeat("😀", 181), repeat("😀", 59)},
      // Invalid UTF-8 is read as U+FFFD.
      {"bad\xff.bin", "bad\uFFFD.bin"},
  };
  // Every C1 control.
  for (char32_t c = 0x80; c <= 0x9F; ++c) {
    // Encodes c as two-byte UTF-8: the lead byte is 0xC0 | (c >> 6) and the continuation byte is
    // 0x80 | (c & 0x3F). For 0x85, that gives 0xC2 0x85. Each of the 32 names must clean to "x_y".
    std::string name = "x";
    name += static_cast<char>(0xC0 | (c >> 6));
    name += static_cast<char>(0x80 | (c & 0x3F));
    cases.push_back({name + "y", "x_y"});
  }
  for (const NameCase& c : cases) {
    EXPECT_EQ(clean_download_name(c.suggested), c.cleaned) << "suggested: " << c.suggested;
  }
}

// A file system takes at most 255 bytes in a name, and WebKit writes a download to
// "<name>.wkdownload" first.
constexpr std::size_t kMaxNameBytes = 255 - std::string_view(".wkdownload").size();

TEST(DownloadName, KeepsWholeCharactersWithinTheFileSystemsBytes) {
  // Cuts keep the largest run of whole characters within 238 bytes. "ab" plus 79 日 is 239 bytes,
  // so one 日 goes. 118 é's plus 日 is 239 bytes, so the 日 goes. 79 日 plus ".pdf" is 241 bytes, so
  // the cut keeps 237 + 1 bytes and ends at the dot. The 100 invalid bytes become 100 three-byte
  // U+FFFD characters, and 79 of them fit.
  const std::vector<NameCase> cases = {
      {repeat("日", 180), repeat("日", 79)},
      {repeat("😀", 60), repeat("😀", 59)},
      // Exactly 238 bytes: kept whole.
      {repeat("é", 119), repeat("é", 119)},
      {"a" + repeat("日", 79), "a" + repeat("日", 79)},
      {repeat("日", 78) + ".pdf", repeat("日", 78) + ".pdf"},
      // One byte more: the character across the limit goes whole, never part of it.
      {"ab" + repeat("日", 79), "ab" + repeat("日", 78)},
      {repeat("é", 118) + "日", repeat("é", 118)},
      // The extension goes with whatever is cut, as with the character cap.
      {repeat("日", 79) + ".pdf", repeat("日", 79) + "."},
      // Trimmed white space does not count; invalid bytes count as the U+FFFD that replaces them.
      {"　 " + repeat("日", 79) + "a 　", repeat("日", 79) + "a"},
      {repeat("\xff", 100), repeat("\uFFFD", 79)},
  };
  for (const NameCase& c : cases) {
    const std::string cleaned = clean_download_name(c.suggested);
    EXPECT_EQ(cleaned, c.cleaned) << "suggested: " << c.suggested;
    // 238 is kMaxNameBytes (244) less 6 bytes, which leaves room for a " (999)" suffix.
    EXPECT_LE(cleaned.size(), 238u) << "suggested: " << c.suggested;
  }
}

TEST(DownloadName, NumberedNamesFitTheFileSystemsBytesToo) {
  FakeFolder folder;
  // 78 three-byte characters plus ".pdf" is 234 + 4 = 238 bytes.
  const std::string at_limit = repeat("日", 78) + ".pdf";  // 238 bytes
  folder.names = {at_limit};
  EXPECT_EQ(folder.choose(at_limit), repeat("日", 78) + " (2).pdf");
  for (int n = 2; n <= 998; ++n) folder.names.insert(repeat("日", 78) + " (" + std::to_string(n) + ").pdf");
  const std::string last = folder.choose(at_limit);
  // Adding " (999)" brings the name to 244 bytes, exactly kMaxNameBytes.
  EXPECT_EQ(last, repeat("日", 78) + " (999).pdf");
  EXPECT_EQ(last.size(), kMaxNameBytes);

  // A name cut to fit is numbered from its cut form.
  folder.names = {repeat("日", 79)};
  // 180 日 plus ".txt" cleans to 79 日 (237 bytes). That name is taken, so " (2)" is appended with
  // no extension, making 241 bytes.
  const std::string numbered = folder.choose(repeat("日", 180) + ".txt");
  EXPECT_EQ(numbered, repeat("日", 79) + " (2)");
  EXPECT_LE(numbered.size(), kMaxNameBytes);
}

TEST(DownloadName, NumbersTakenNamesFromTwoToNineHundredNinetyNine) {
  // The number goes before the last dot ("archive.tar (2).gz"), at the end when there is no dot,
  // and before a trailing dot. Cleaning happens before the taken check, so "q3:report?.pdf"
  // collides with "q3_report_.pdf". The lowest free number from 2 up is chosen, filling any gap.
  FakeFolder folder;
  EXPECT_EQ(folder.choose("report.pdf"), "report.pdf");
  folder.names = {"report.pdf"};
  EXPECT_EQ(folder.choose("report.pdf"), "report (2).pdf");
  folder.names.insert("report (2).pdf");
  EXPECT_EQ(folder.choose("report.pdf"), "report (3).pdf");
  // A gap is filled first.
  folder.names = {"report.pdf", "report (3).pdf"};
  EXPECT_EQ(folder.choose("report.pdf"), "report (2).pdf");

  folder.names = {"archive.tar.gz", "README", "report.", "q3_report_.pdf"};
  EXPECT_EQ(folder.choose("archive.tar.gz"), "archive.tar (2).gz");
  EXPECT_EQ(folder.choose("README"), "README (2)");
  EXPECT_EQ(folder.choose("report."), "report (2).");
  EXPECT_EQ(folder.choose("q3:report?.pdf"), "q3_report_ (2).pdf");

  folder.names = {"report.pdf"};
  for (int n = 2; n <= 998; ++n) folder.names.insert("report (" + std::to_string(n) + ").pdf");
  EXPECT_EQ(folder.choose("report.pdf"), "report (999).pdf");
  folder.names.insert("report (999).pdf");
  // All 998 taken: the plain name, which exists, so the download fails rather than overwrite it.
  EXPECT_EQ(folder.choose("report.pdf"), "report.pdf");
}

TEST(DownloadName, ChecksEachCandidateInOrderOnce) {
  std::vector<fs::path> asked;
  // The first three lookups report taken, so " (4)" is the first free candidate.
  const FileExists exists = [&](const fs::path& path) {
    asked.push_back(path);
    return asked.size() < 4;
  };
  EXPECT_EQ(choose_download_path("/p/a.txt", parse("https://h.test/"), "/d", exists),
            fs::path("/d/a (4).txt"));
  // A name that is free is checked for a download in progress under it too.
  EXPECT_EQ(asked, (std::vector<fs::path>{"/d/a.txt", "/d/a (2).txt", "/d/a (3).txt", "/d/a (4).txt",
                                          "/d/a (4).txt.wkdownload"}));

  asked.clear();
  const FileExists always = [&](const fs::path& path) {
    asked.push_back(path);
    return true;
  };
  // With every path taken, the plain name and numbers 2 through 999 are checked, 999 lookups in
  // all. The plain name comes back, and no partial name is asked for because no candidate is ever
  // free.
  EXPECT_EQ(choose_download_path("/p/a.txt", parse("https://h.test/"), "/d", always), fs::path("/d/a.txt"));
  ASSERT_EQ(asked.size(), 999u);
  EXPECT_EQ(asked.back(), fs::path("/d/a (999).txt"));
}

// A partial file named after the candidate plus ".wkdownload" makes that candidate taken, for
// names with or without an extension.
TEST(DownloadName, ADownloadInProgressUnderANameTakesIt) {
  FakeFolder folder;
  folder.names = {"report.pdf.wkdownload"};
  EXPECT_EQ(folder.choose("report.pdf"), "report (2).pdf");
  folder.names = {"report.pdf", "report (2).pdf.wkdownload", "README.wkdownload"};
  EXPECT_EQ(folder.choose("report.pdf"), "report (3).pdf");
  EXPECT_EQ(folder.choose("README"), "README (2)");
  // Only the partial name of the name itself counts.
  folder.names = {"report.wkdownload", "report.pdf.wkdownload~", "report.pdf.part"};
  EXPECT_EQ(folder.choose("report.pdf"), "report.pdf");
}

struct SuggestionCase {
  std::string proposed;
  std::string url;
  std::string suggested;
};

TEST(DownloadName, SuggestionFromTheProposedDestinationElseTheUrl) {
  // The suggestion is the final component of the proposed path, with invalid bytes read as U+FFFD.
  // Without one, it falls back to the URL's last path segment, without query or fragment and with
  // escapes unchanged. It is empty when that segment is empty and for data: and blob: URLs.
  const std::vector<SuggestionCase> cases = {
      {"/home/ada/Downloads/q3:report?.pdf", "https://h.test/x", "q3:report?.pdf"},
      {"/home/ada/Downloads/Résumé.pdf", "https://h.test/x", "Résumé.pdf"},
      {"/home/ada/Downloads/a\xff.pdf", "https://h.test/x", "a\uFFFD.pdf"},
      {"relative.txt", "https://h.test/x", "relative.txt"},
      // A trailing "/" or "/." adds no component.
      {"/home/ada/notes.txt/", "https://h.test/x", "notes.txt"},
      {"/home/ada/notes.txt/.", "https://h.test/x", "notes.txt"},
      // No final component: the URL's last path segment, escapes kept as the URL holds them.
      {"", "https://h.test/files/report%20v2.pdf", "report%20v2.pdf"},
      {"/home/ada/..", "https://h.test/files/report%20v2.pdf?download=1#top", "report%20v2.pdf"},
      {"/", "https://h.test/files/a.bin", "a.bin"},
      {".", "https://h.test/files/a.bin", "a.bin"},
      {"", "https://h.test/files/", ""},
      {"", "https://h.test", ""},
      {"", "data:text/plain,hello", ""},
      {"", "blob:https://h.test/5b1f4c6e-0000-4000-8000-000000000000", ""},
  };
  for (const SuggestionCase& c : cases) {
    EXPECT_EQ(suggested_download_name(c.proposed, parse(c.url)), c.suggested)
        << "proposed \"" << c.proposed << "\", url " << c.url;
  }
  // An empty suggestion cleans to "download", as the last two checks show.
  const FileExists none = [](const fs::path&) { return false; };
  EXPECT_EQ(choose_download_path("", parse("https://h.test/files/report%20v2.pdf"), "/d", none),
            fs::path("/d/report%20v2.pdf"));
  EXPECT_EQ(choose_download_path("", parse("https://h.test/files/"), "/d", none), fs::path("/d/download"));
  EXPECT_EQ(choose_download_path("", parse("data:,x"), "/d", none), fs::path("/d/download"));
}

// Every result must lie directly in the folder and must never be "." or "..". The `taken` callback
// marks "download" as existing, so the numbered form of the fallback name is checked too. The URL
// has an escaped segment, so the URL fallback is also exercised.
TEST(DownloadName, TheFileIsAlwaysDirectlyInsideTheFolder) {
  const fs::path folder = "/home/ada/Downloads";
  const FileExists taken = [](const fs::path& path) { return path.filename() == "download"; };
  const FileExists none = [](const fs::path&) { return false; };
  const std::vector<std::string> hostile = {
      "..",       ".",         "../../.bashrc",      "..\\..\\x", "/etc/passwd", " .. ",   "\u00a0..\u00a0",
      "..\u0085", "a/../../b", std::string(1, '\0'), "~",         "$HOME",       "%2e%2e",
  };
  for (const std::string& name : hostile) {
    for (const FileExists* exists : {&none, &taken}) {
      const fs::path chosen = choose_download_path(folder.string() + "/" + name,
                                                   parse("https://h.test/%2e%2e/"), folder, *exists);
      EXPECT_EQ(chosen.parent_path(), folder) << name;
      EXPECT_NE(chosen.filename(), "..") << name;
      EXPECT_NE(chosen.filename(), ".") << name;
    }
  }
}

TEST(DownloadName, FinalPathComponent) {
  // Trailing slashes, repeated slashes and "." components are skipped. A final ".." or no
  // component at all gives nullopt. "/a/../b" gives "b" without resolving the "..". A single space
  // is a valid component.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/a/b.txt", "b.txt"},
      {"/a/b/", "b"},
      {"/a//b//", "b"},
      {"/a/./b/.", "b"},
      {"b", "b"},
      {"./b", "b"},
      {"/a/..", {}},
      {"..", {}},
      {"/", {}},
      {"", {}},
      {".", {}},
      {"./", {}},
      {"/.", {}},
      {"/a/../b", "b"},
      {"//", {}},
      {" ", " "},
  };
  for (const auto& [path, component] : cases) {
    EXPECT_EQ(final_path_component(path), component) << "\"" << path << "\"";
  }
}

// A temporary home folder, removed afterwards.
class DownloadFiles : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place and creates a unique directory, so pattern then holds its
  // path. ASSERT stops SetUp if that fails. .config is created so write_user_dirs has a place to
  // write.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-downloads-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / ".config");
  }
  // Removes the whole temporary tree, including anything the tests created.
  void TearDown() override { fs::remove_all(home_); }
  // Each call rewrites the file, since an ofstream truncates by default, so every step of a test
  // sees only the text just written.
  void write_user_dirs(const std::string& text) { std::ofstream(home_ / ".config/user-dirs.dirs") << text; }

  fs::path home_;
};

TEST_F(DownloadFiles, FolderFallsBackToHomeThenTemp) {
  // The environment is built from an explicit map rather than the process environment, so only
  // HOME is set here.
  const xdg::Environment env = xdg::Environment::from({{"HOME", home_.string()}});
  // No user-dirs.dirs yet: the home folder.
  EXPECT_EQ(download_folder(env), home_);

  // The file is read again on every call, and the folder is not created.
  write_user_dirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  // $HOME in the value is replaced with the environment's HOME.
  EXPECT_EQ(download_folder(env), home_ / "Incoming");
  EXPECT_FALSE(fs::exists(home_ / "Incoming"));
  write_user_dirs("XDG_DOWNLOAD_DIR=\"/srv/shared downloads\"\n");
  // An absolute path is taken as written, spaces included.
  EXPECT_EQ(download_folder(env), fs::path("/srv/shared downloads"));
  write_user_dirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  EXPECT_EQ(download_folder(env), home_);
  write_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  // A value that is just "$HOME/" resolves to the home folder itself.
  EXPECT_EQ(download_folder(env), home_);

  // Without a home folder, the temporary folder.
  EXPECT_EQ(download_folder(xdg::Environment::from({{"TMPDIR", "/var/tmp/ada"}})), fs::path("/var/tmp/ada"));
  // Empty HOME and TMPDIR values are treated as unset, so the result falls back to /tmp.
  EXPECT_EQ(download_folder(xdg::Environment::from({{"HOME", ""}, {"TMPDIR", ""}})), fs::path("/tmp"));
  EXPECT_EQ(download_folder(xdg::Environment::from({})), fs::path("/tmp"));
}

// Symlinks, dangling symlinks, directories and FIFOs all count as existing. A missing name, or a
// path below a regular file, does not. The dangling link counts even though its target is gone,
// because the link itself is not followed.
TEST_F(DownloadFiles, ExistsCountsAnythingAtThePathWithoutFollowingLinks) {
  std::ofstream(home_ / "real.txt") << "x";
  fs::create_symlink(home_ / "real.txt", home_ / "link.txt");
  fs::create_symlink(home_ / "gone.txt", home_ / "dangling.txt");
  ASSERT_EQ(::mkfifo((home_ / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(file_exists(home_ / "real.txt"));
  EXPECT_TRUE(file_exists(home_ / "link.txt"));
  EXPECT_TRUE(file_exists(home_));
  EXPECT_TRUE(file_exists(home_ / "fifo"));
  EXPECT_TRUE(file_exists(home_ / "dangling.txt"));
  EXPECT_FALSE(file_exists(home_ / "gone.txt"));
  EXPECT_FALSE(file_exists(home_ / "missing.txt"));
  EXPECT_FALSE(file_exists(home_ / "real.txt/below"));
}

struct NoticeCase {
  std::optional<std::string> path;
  bool success;
  bool path_exists;
  std::string title;
  std::string body;
};

TEST(DownloadNotice, SavedWhenTheFileExistsOrTheWebviewSaysSo) {
  const std::string failed = "The file could not be saved. Try again.";
  // A download counts as complete when the webview reports success or when the file exists. The
  // body names the file by its final component, with invalid bytes shown as U+FFFD. With no path,
  // or a path of "/", the body falls back to generic text. Only when neither condition holds is
  // the failure notice given.
  const std::vector<NoticeCase> cases = {
      {"/home/ada/Downloads/q3_report_.pdf", true, true, "Download complete",
       "q3_report_.pdf is in your Downloads folder."},
      {"/home/ada/Downloads/q3_report_.pdf", false, true, "Download complete",
       "q3_report_.pdf is in your Downloads folder."},
      {"/home/ada/Downloads/q3_report_.pdf", true, false, "Download complete",
       "q3_report_.pdf is in your Downloads folder."},
      {std::nullopt, true, false, "Download complete", "The file is in your Downloads folder."},
      {"/", true, true, "Download complete", "The file is in your Downloads folder."},
      {"/home/ada/R\xe9sum\xe9.pdf", true, true, "Download complete",
       "R\uFFFDsum\uFFFD.pdf is in your Downloads folder."},
      {"/home/ada/Downloads/q3_report_.pdf", false, false, "Download failed", failed},
      {std::nullopt, false, false, "Download failed", failed},
  };
  for (const NoticeCase& c : cases) {
    const FileExists exists = [&](const fs::path&) { return c.path_exists; };
    const DownloadNotice notice = download_finished_notice(c.path, c.success, exists);
    EXPECT_EQ(notice.title, c.title) << c.path.value_or("(no path)") << " success " << c.success;
    EXPECT_EQ(notice.body, c.body) << c.path.value_or("(no path)") << " success " << c.success;
  }
}

TEST(HandleDownload, ChoosesTheDestinationOnRequestAndNotifiesOnFinish) {
  int folder_lookups = 0;
  std::set<fs::path> files = {"/dl/report.pdf"};
  std::vector<DownloadNotice> notices;
  // The three callbacks, in order, look up the folder, check whether a path exists and deliver a
  // notice. Each one is instrumented so the test can count lookups and collect notices.
  const DownloadDesktop desktop{
      [&] {
        ++folder_lookups;
        return fs::path("/dl");
      },
      [&](const fs::path& path) { return files.contains(path); },
      [&](const DownloadNotice& notice) { notices.push_back(notice); },
  };

  platform::DownloadEvent requested =
      platform::DownloadRequested{parse("https://h.test/r"), "/tmp/x/report.pdf"};
  EXPECT_TRUE(handle_download(requested, desktop));
  EXPECT_EQ(std::get<platform::DownloadRequested>(requested).destination, "/dl/report (2).pdf");
  platform::DownloadEvent again = platform::DownloadRequested{parse("https://h.test/r"), "/tmp/x/report.pdf"};
  EXPECT_TRUE(handle_download(again, desktop));
  // The folder is looked up for each request; nothing is notified before a download ends.
  EXPECT_EQ(folder_lookups, 2);
  EXPECT_TRUE(notices.empty());

  // The finished file now exists, so the first finish reports complete with that file's name. The
  // second finish has no path and no success, so it reports failed.
  files.insert("/dl/report (2).pdf");
  platform::DownloadEvent finished =
      platform::DownloadFinished{parse("https://h.test/r"), "/dl/report (2).pdf", true};
  EXPECT_TRUE(handle_download(finished, desktop));
  platform::DownloadEvent lost = platform::DownloadFinished{parse("https://h.test/r"), std::nullopt, false};
  EXPECT_TRUE(handle_download(lost, desktop));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].title, "Download complete");
  EXPECT_EQ(notices[0].body, "report (2).pdf is in your Downloads folder.");
  EXPECT_EQ(notices[1].title, "Download failed");
  // The count is still 2, so finish events never look up the download folder.
  EXPECT_EQ(folder_lookups, 2);
}

}  // namespace
}  // namespace qm::shell
