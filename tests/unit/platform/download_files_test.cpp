#include "platform/download_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/descriptor.h"
#include "read_only_folder.h"
#include "required_under_ci.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class DownloadSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-claim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A slot for `name` in the folder whose working file holds `bytes`, as WebKit leaves it.
  DownloadSlot finished_slot(const std::string& name, const std::string& bytes) {
    Result<DownloadSlot> slot = downloads_->claim(folder_ / name);
    EXPECT_TRUE(slot.ok()) << slot.error().message;
    write(slot->working_file(), bytes);
    return std::move(slot).value();
  }

  fs::path folder_;
  std::shared_ptr<DownloadsInProgress> downloads_ = DownloadsInProgress::create();
};

TEST_F(DownloadSlotTest, ClaimsTheNameAndGivesWebKitAFreshPrivateFolder) {
  Result<DownloadSlot> slot = downloads_->claim(folder_ / "report.pdf");
  ASSERT_TRUE(slot.ok()) << slot.error().message;
  EXPECT_EQ(slot->destination(), folder_ / "report.pdf");
  EXPECT_TRUE(fs::is_regular_file(folder_ / "report.pdf"));
  EXPECT_EQ(fs::file_size(folder_ / "report.pdf"), 0u);

  // WebKit writes alone in a folder of its own beside the destination, which records the claim.
  const fs::path workspace = slot->working_file().parent_path();
  EXPECT_EQ(workspace.parent_path(), folder_);
  EXPECT_TRUE(workspace.filename().string().starts_with(".quillmarsh-download-")) << workspace;
  EXPECT_EQ(names_in(workspace), (std::set<std::string>{"claim"}));
  EXPECT_EQ(contents(workspace / "claim"), "report.pdf\n");
  EXPECT_EQ(fs::status(workspace).permissions() & fs::perms::all, fs::perms::owner_all);

  // The second claim of the same name fails.
  EXPECT_FALSE(downloads_->claim(folder_ / "report.pdf").ok());
}

TEST_F(DownloadSlotTest, ClaimLeavesWhateverIsThereUntouched) {
  write(folder_ / "kept.txt", "the user's own bytes");
  fs::create_directory(folder_ / "folder");
  fs::create_symlink(folder_ / "kept.txt", folder_ / "link.txt");
  fs::create_symlink(folder_ / "elsewhere.txt", folder_ / "dangling.txt");
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  const std::set<std::string> before = names_in(folder_);

  for (const char* name : {"kept.txt", "folder", "link.txt", "dangling.txt", "fifo"}) {
    EXPECT_FALSE(downloads_->claim(folder_ / name).ok()) << name;
  }
  EXPECT_EQ(contents(folder_ / "kept.txt"), "the user's own bytes");
  EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
  // The dangling link did not lead to a file being made where it points, and no private folder stayed.
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere.txt"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.txt"));
  EXPECT_EQ(names_in(folder_), before);
}

TEST_F(DownloadSlotTest, ClaimFailsInAMissingFolderWithoutMakingIt) {
  const Result<DownloadSlot> missing = downloads_->claim(folder_ / "missing" / "a.pdf");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(DownloadSlotTest, ClaimFailsInAReadOnlyFolder) {
  const fs::path locked = folder_ / "locked";
  fs::create_directory(locked);
  // Others may pass through the test's folder, so that the attempt can be made as another user.
  fs::permissions(folder_, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  const test_support::ReadOnlyRun run =
      test_support::run_where_folder_is_read_only(locked, [&]() -> std::string {
        return downloads_->claim(locked / "a.pdf").ok() ? "the name was claimed" : "";
      });
  if (!run.ran) QM_SKIP_OUTSIDE_CI(run.unavailable);
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(names_in(locked).empty());
}

TEST_F(DownloadSlotTest, SettlePutsTheFinishedFileInPlaceAndLeavesNothingElse) {
  DownloadSlot slot = finished_slot("report.pdf", "the downloaded bytes");
  ASSERT_TRUE(slot.settle().ok());
  EXPECT_EQ(contents(folder_ / "report.pdf"), "the downloaded bytes");
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"report.pdf"}));
  // A settled slot stays settled: abandoning it, or its end, removes nothing.
  slot.abandon();
  EXPECT_FALSE(slot.settle().ok());
  EXPECT_EQ(contents(folder_ / "report.pdf"), "the downloaded bytes");
}

TEST_F(DownloadSlotTest, AbandonRemovesTheClaimAndTheWorkingFiles) {
  {
    DownloadSlot slot = finished_slot("a.pdf", "part");
    write(slot.working_file().string() + ".wkdownload", "more");
    slot.abandon();
    EXPECT_TRUE(names_in(folder_).empty());
  }
  {
    // A slot that goes away unsettled is abandoned, also after it was moved.
    DownloadSlot first = finished_slot("b.pdf", "part");
    DownloadSlot second = std::move(first);
    EXPECT_EQ(names_in(folder_).size(), 2u);
  }
  EXPECT_TRUE(names_in(folder_).empty());

  // Without a finished working file, settling fails and cleans up too.
  Result<DownloadSlot> unfinished = downloads_->claim(folder_ / "c.pdf");
  ASSERT_TRUE(unfinished.ok());
  EXPECT_FALSE(unfinished->settle().ok());
  EXPECT_TRUE(names_in(folder_).empty());
}

// Something that removes or replaces the claim while the transfer runs keeps its place: the
// download fails, and nothing is written where a link points.
TEST_F(DownloadSlotTest, AClaimReplacedMeanwhileIsLeftAlone) {
  const fs::path outside = folder_ / "outside";
  fs::create_directory(outside);
  write(outside / "target.txt", "not for downloads");
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> replacements = {
      {"a link", [&](const fs::path& at) { fs::create_symlink(outside / "target.txt", at); }},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(outside / "nowhere.txt", at); }},
      {"a file", [](const fs::path& at) { write(at, "someone else's"); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const auto& [what, replace] : replacements) {
    DownloadSlot slot = finished_slot("report.pdf", "the downloaded bytes");
    fs::remove(folder_ / "report.pdf");
    replace(folder_ / "report.pdf");
    EXPECT_FALSE(slot.settle().ok()) << what;
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{"outside", "report.pdf"})) << what;
    EXPECT_EQ(contents(outside / "target.txt"), "not for downloads") << what;
    EXPECT_FALSE(fs::exists(outside / "nowhere.txt")) << what;
    fs::remove_all(folder_ / "report.pdf");
  }
  // Bytes written into the claim itself make it someone else's file too.
  DownloadSlot slot = finished_slot("report.pdf", "the downloaded bytes");
  write(folder_ / "report.pdf", "typed into the empty file");
  EXPECT_FALSE(slot.settle().ok());
  EXPECT_EQ(contents(folder_ / "report.pdf"), "typed into the empty file");
}

// The way out, which runs no destructor: every download in progress goes, a claim that is no longer
// the empty file the program made stays, and nothing can be claimed or put in place afterwards.
TEST_F(DownloadSlotTest, TheExitPathRemovesEveryDownloadInProgress) {
  DownloadSlot settled = finished_slot("done.pdf", "the whole file");
  ASSERT_TRUE(settled.settle().ok());
  DownloadSlot running = finished_slot("running.pdf", "");
  fs::remove(running.working_file());
  write(running.working_file().string() + ".wkdownload", "half of it");
  DownloadSlot complete = finished_slot("complete.pdf", "all of it, not yet in place");
  Result<DownloadSlot> fresh = downloads_->claim(folder_ / "fresh.pdf");
  ASSERT_TRUE(fresh.ok());
  DownloadSlot typed_into = finished_slot("typed.pdf", "part");
  write(folder_ / "typed.pdf", "the user's own words");

  downloads_->remove_in_progress();

  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"done.pdf", "typed.pdf"}));
  EXPECT_EQ(contents(folder_ / "typed.pdf"), "the user's own words");
  const Result<DownloadSlot> late = downloads_->claim(folder_ / "late.pdf");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, "the program is exiting");
  // A transfer that ends after all finds nothing to put in place, and its slot removes nothing.
  EXPECT_FALSE(complete.settle().ok());
  running.abandon();
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"done.pdf", "typed.pdf"}));
}

// What a start finds in the download folder after a run was killed: only this user's private folders
// that hold nothing but a download's own files go, each with the empty claim its record names.
// Everything else stays as it was, and so does whatever a running copy of the program still uses.
TEST_F(DownloadSlotTest, LeftoversOfKilledRunsAreRemovedAndNothingElse) {
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directory(elsewhere);
  write(elsewhere / "target.txt", "not ours");
  std::set<std::string> kept = {"elsewhere"};
  // A private folder as a killed run leaves it, holding `files` (name and contents).
  const auto plant = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> files) {
    fs::create_directory(folder_ / name);
    fs::permissions(folder_ / name, fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& [file, text] : files) write(folder_ / name / file, text);
  };
  struct Case {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> files;
    std::string claim;  // planted beside as an empty file unless empty
    bool claim_goes;
  };
  const std::vector<Case> removed = {
      {".quillmarsh-download-Rs9hOz",
       {{"claim", "killed.bin\n"}, {"transfer.wkdownload", "half"}},
       "killed.bin",
       true},
      {".quillmarsh-download-000000", {{"claim", "early.pdf\n"}}, "early.pdf", true},
      {".quillmarsh-download-zzzzzz",
       {{"claim", "whole.pdf\n"}, {"transfer", "all of it"}},
       "whole.pdf",
       true},
      // Killed before the record was whole: the folder goes, and no claim is guessed at.
      {".quillmarsh-download-Cut000", {{"claim", "cut.pdf"}}, "cut.pdf", false},
      {".quillmarsh-download-Empty0", {}, "", false},
      // A record that names nothing directly beside the folder.
      {".quillmarsh-download-Outer0", {{"claim", "../outer.pdf\n"}}, "", false},
      {".quillmarsh-download-Inner0", {{"claim", "elsewhere/target.txt\n"}}, "", false},
      {".quillmarsh-download-Dot000", {{"claim", "..\n"}}, "", false},
  };
  for (const Case& c : removed) {
    plant(c.folder, c.files);
    if (!c.claim.empty()) write(folder_ / c.claim, "");
    if (!c.claim.empty() && !c.claim_goes) kept.insert(c.claim);
  }
  // A record whose claim is no longer the empty file: something with data, a link, a folder.
  plant(".quillmarsh-download-Typed0", {{"claim", "typed.pdf\n"}});
  write(folder_ / "typed.pdf", "the user's own words");
  plant(".quillmarsh-download-Link00", {{"claim", "link.pdf\n"}});
  fs::create_symlink(elsewhere / "target.txt", folder_ / "link.pdf");
  plant(".quillmarsh-download-Folder", {{"claim", "folder.pdf\n"}});
  fs::create_directory(folder_ / "folder.pdf");
  kept.insert({"typed.pdf", "link.pdf", "folder.pdf"});

  // Not ours, or not what a download leaves: they stay whole.
  write(folder_ / "own-empty.txt", "");  // the user's own empty file
  plant(".quillmarsh-download-UsersA", {{"notes.txt", "the user's notes"}});
  plant(".quillmarsh-download-UsersB", {{"claim", "users.pdf\n"}, {"notes.txt", "the user's notes"}});
  write(folder_ / "users.pdf", "");
  plant(".quillmarsh-download-Nested", {{"claim", "nested.pdf\n"}});
  fs::create_directory(folder_ / ".quillmarsh-download-Nested" / "transfer");
  write(folder_ / "nested.pdf", "");
  fs::create_directory_symlink(elsewhere, folder_ / ".quillmarsh-download-LnkDir");
  fs::create_directory(folder_ / ".quillmarsh-download-abcde");
  fs::create_directory(folder_ / ".quillmarsh-download-abcdefg");
  fs::create_directory(folder_ / "quillmarsh-download-abcdef");
  write(folder_ / ".quillmarsh-download-File00", "");
  kept.insert({"own-empty.txt", ".quillmarsh-download-UsersA", ".quillmarsh-download-UsersB", "users.pdf",
               ".quillmarsh-download-Nested", "nested.pdf", ".quillmarsh-download-LnkDir",
               ".quillmarsh-download-abcde", ".quillmarsh-download-abcdefg", "quillmarsh-download-abcdef",
               ".quillmarsh-download-File00"});

  // A download that another running copy of the program holds: its folder and its claim are locked.
  plant(".quillmarsh-download-Other0", {{"claim", "other.pdf\n"}, {"transfer.wkdownload", "half"}});
  write(folder_ / "other.pdf", "");
  const Descriptor other_folder(
      ::open((folder_ / ".quillmarsh-download-Other0").c_str(), O_RDONLY | O_CLOEXEC));
  const Descriptor other_claim(::open((folder_ / "other.pdf").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(other_folder.get(), LOCK_EX), 0);
  ASSERT_EQ(::flock(other_claim.get(), LOCK_EX), 0);
  // A stale folder naming the claim of a download that runs: the claim is locked and stays.
  plant(".quillmarsh-download-Stale0", {{"claim", "running.pdf\n"}});
  kept.insert({".quillmarsh-download-Other0", "other.pdf", "running.pdf"});
  // This process's own download in progress.
  DownloadSlot own = finished_slot("running.pdf", "the downloaded bytes");
  kept.insert(own.working_file().parent_path().filename().string());

  downloads_->remove_leftovers(folder_);

  EXPECT_EQ(names_in(folder_), kept);
  EXPECT_EQ(contents(folder_ / "typed.pdf"), "the user's own words");
  EXPECT_EQ(contents(elsewhere / "target.txt"), "not ours");
  EXPECT_EQ(names_in(folder_ / ".quillmarsh-download-UsersB"), (std::set<std::string>{"claim", "notes.txt"}));
  EXPECT_EQ(names_in(elsewhere), (std::set<std::string>{"target.txt"}));
  ASSERT_TRUE(own.settle().ok());
  EXPECT_EQ(contents(folder_ / "running.pdf"), "the downloaded bytes");
}

TEST(EndedShort, OnlyAnAnnouncedUnencodedLengthCounts) {
  struct Case {
    std::uint64_t received;
    std::uint64_t announced;
    bool encoded;
    bool short_;
  };
  const Case cases[] = {
      {50'000, 100'000, false, true},
      {0, 1, false, true},
      {100'000, 100'000, false, false},
      {4096, 0, false, false},
      {50'000, 100'000, true, false},
      {0, 0, false, false},
      // More than announced is not an early end.
      {100'001, 100'000, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ended_short(c.received, c.announced, c.encoded), c.short_)
        << c.received << " of " << c.announced << (c.encoded ? " encoded" : "");
  }
}

}  // namespace
}  // namespace qm::platform
