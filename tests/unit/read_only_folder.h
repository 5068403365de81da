// Attempts to write into a folder that cannot be written, or to read a file that cannot be read,
// whoever runs the tests. An ordinary user meets the permissions; the superuser, whom permissions do
// not stop, makes the attempt as the unprivileged user "nobody" or, where it may not change its user
// and a folder is to be unwritable, in a mount namespace of its own where the folder is a read-only
// bind mount. Each attempt runs in a child process, so nothing of it reaches the test process.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace qm::test_support {

struct ReadOnlyRun {
  // Whether the folder could be made unwritable for the attempt on this machine.
  bool ran = false;
  // When it ran: what went wrong, or "" when the attempt behaved.
  std::string failure;
  // When it did not: why not.
  std::string unavailable;
};

namespace read_only_detail {

// Exit statuses of the child.
inline constexpr int kBehaved = 0;
inline constexpr int kMisbehaved = 1;
inline constexpr int kUnavailable = 2;

// The unprivileged user and group of Debian and most distributions.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// In the child: writes `text` for the parent and ends with `status`, without running the test
// process's exit handlers (nor a leak check) a second time.
[[noreturn]] inline void finish(int fd, int status, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::_exit(status);
}

inline std::string failed(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// In the child: takes away this process's power over files by the way `method` names (the mount
// makes `folder` read-only); answers "" on success, else why it could not.
enum class Method { kPermissions, kUnprivilegedUser, kReadOnlyMount };

inline std::string arrange(Method method, const std::filesystem::path& folder) {
  switch (method) {
    case Method::kPermissions:
      break;
    case Method::kUnprivilegedUser:
      if (::setgroups(0, nullptr) != 0) return failed("setgroups");
      if (::setgid(kNogroup) != 0) return failed("setgid");
      if (::setuid(kNobody) != 0) return failed("setuid");
      if (::access(folder.c_str(), X_OK) != 0) return "nobody cannot reach " + folder.string();
      break;
    case Method::kReadOnlyMount:
      if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
      // Nothing mounted here may reach the machine's own mount namespace.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("mount --make-rprivate");
      if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failed("mount --bind");
      if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return failed("mount -o remount,ro");
      }
      break;
  }
  return "";
}

// `arranged` answers, in the child, "" when the attempt meets what it is to meet, else what is amiss.
inline ReadOnlyRun run_in_child(Method method, const std::filesystem::path& folder,
                                const std::function<std::string()>& arranged,
                                const std::function<std::string()>& attempt) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "", failed("pipe")};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string why = arrange(method, folder);
    if (why.empty()) why = arranged();
    if (!why.empty()) finish(fds[1], kUnavailable, why);
    const std::string failure = attempt();
    finish(fds[1], failure.empty() ? kBehaved : kMisbehaved, failure);
  }
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    return {false, "", failed("fork")};
  }
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return {false, "", failed("waitpid")};
  if (!WIFEXITED(status)) return {true, "the attempt ended with wait status " + std::to_string(status), ""};
  switch (WEXITSTATUS(status)) {
    case kBehaved:
      return {true, "", ""};
    case kMisbehaved:
      return {true, text, ""};
    case kUnavailable:
      return {false, "", text};
    default:
      return {true, "the attempt ended with status " + std::to_string(WEXITSTATUS(status)), ""};
  }
}

}  // namespace read_only_detail

// Runs `attempt` in a child process for which `folder` cannot be written; `attempt` answers "" when
// it behaved, else what went wrong. The folder's mode is 0555 meanwhile and restored afterwards; for
// the superuser's first way, every folder above it must let others through.
inline ReadOnlyRun run_where_folder_is_read_only(const std::filesystem::path& folder,
                                                 const std::function<std::string()>& attempt) {
  using read_only_detail::Method;
  struct stat before {};
  if (::stat(folder.c_str(), &before) != 0) return {false, "", read_only_detail::failed("stat")};
  if (::chmod(folder.c_str(), 0555) != 0) return {false, "", read_only_detail::failed("chmod")};
  const auto unwritable = [&]() -> std::string {
    return ::access(folder.c_str(), W_OK) == 0 ? folder.string() + " is still writable" : "";
  };
  ReadOnlyRun run;
  if (::geteuid() != 0) {
    run = read_only_detail::run_in_child(Method::kPermissions, folder, unwritable, attempt);
  } else {
    run = read_only_detail::run_in_child(Method::kUnprivilegedUser, folder, unwritable, attempt);
    if (!run.ran) {
      const std::string as_nobody = run.unavailable;
      run = read_only_detail::run_in_child(Method::kReadOnlyMount, folder, unwritable, attempt);
      if (!run.ran) {
        run.unavailable = "the superuser can make no folder unwritable here: as nobody, " + as_nobody +
                          "; in a mount namespace, " + run.unavailable;
      }
    }
  }
  ::chmod(folder.c_str(), before.st_mode & 07777);
  return run;
}

// Runs `attempt` in a child process with every power of this one: for an attempt whose traces (a
// library's caches, say) must not reach the test process.
inline ReadOnlyRun run_in_child_process(const std::function<std::string()>& attempt) {
  using read_only_detail::Method;
  return read_only_detail::run_in_child(
      Method::kPermissions, {}, [] { return std::string(); }, attempt);
}

// Runs `attempt` in a child process that cannot read `file` but may replace it: a user's file that a
// tool run through sudo left to the superuser with no permissions. The file's mode is 0 meanwhile;
// the superuser makes the attempt as "nobody", to whom the file's folder is given meanwhile (every
// folder above it must let others through). Both are restored afterwards. No mount makes a file
// unreadable to the superuser, so one that may not change its user cannot run it.
inline ReadOnlyRun run_where_file_is_unreadable(const std::filesystem::path& file,
                                                const std::function<std::string()>& attempt) {
  using read_only_detail::Method;
  const std::filesystem::path folder = file.parent_path();
  struct stat file_before {};
  struct stat folder_before {};
  if (::stat(file.c_str(), &file_before) != 0 || ::stat(folder.c_str(), &folder_before) != 0) {
    return {false, "", read_only_detail::failed("stat")};
  }
  const auto unreadable = [&]() -> std::string {
    if (::access(file.c_str(), R_OK) == 0) return file.string() + " is still readable";
    if (::access(folder.c_str(), W_OK) != 0) return folder.string() + " cannot be written";
    return "";
  };
  if (::chmod(file.c_str(), 0) != 0) return {false, "", read_only_detail::failed("chmod")};
  ReadOnlyRun run;
  if (::geteuid() != 0) {
    run = read_only_detail::run_in_child(Method::kPermissions, folder, unreadable, attempt);
  } else if (::chown(folder.c_str(), read_only_detail::kNobody, read_only_detail::kNogroup) != 0) {
    run = {false, "", read_only_detail::failed("chown")};
  } else {
    run = read_only_detail::run_in_child(Method::kUnprivilegedUser, folder, unreadable, attempt);
    if (::chown(folder.c_str(), folder_before.st_uid, folder_before.st_gid) != 0 && run.failure.empty()) {
      run.failure = read_only_detail::failed("chown back");
    }
  }
  ::chmod(file.c_str(), file_before.st_mode & 07777);
  return run;
}

}  // namespace qm::test_support
