/*
 * Makes a shell script the handler of every listed link scheme through a desktop entry and a
 * mimeapps.list in the session's home, so each link it is given lands as one line in a file in the
 * output folder; wait_for_lines polls that file.
 */
#include "link_recorder.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace qm::e2e {

std::filesystem::path install_recording_link_handler(const DesktopSession& session) {
  const std::filesystem::path record = session.output_dir() / "opened-links.txt";
  const std::filesystem::path script = session.home() / "record-link.sh";
  // The script appends its first argument and a newline; the record path is single-quoted into the
  // script text.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  const std::filesystem::path applications = session.home() / ".local/share/applications";
  std::filesystem::create_directories(applications);
  const char* schemes[] = {"http", "https", "mailto", "tel", "file", "data", "javascript"};
  std::string mime_types;
  std::string defaults = "[Default Applications]\n";
  // For "tel", say, this adds "x-scheme-handler/tel;" to the entry's MimeType list and
  // "x-scheme-handler/tel=record-link.desktop" to the defaults.
  for (const char* scheme : schemes) {
    mime_types += std::string("x-scheme-handler/") + scheme + ";";
    defaults += std::string("x-scheme-handler/") + scheme + "=record-link.desktop\n";
  }
  std::ofstream(applications / "record-link.desktop")
      << "[Desktop Entry]\nType=Application\nName=Record link\nNoDisplay=true\nExec=" << script.string()
      << " %u\nMimeType=" << mime_types << "\n";
  std::filesystem::create_directories(session.home() / ".config");
  std::ofstream(session.home() / ".config/mimeapps.list") << defaults;
  return record;
}

std::vector<std::string> wait_for_lines(const std::filesystem::path& path, std::size_t count,
                                        std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  // Each check rereads the whole file into a cleared vector, so at the deadline the result is the
  // last read, which may hold fewer than `count` lines.
  wait_until(timeout, [&] {
    lines.clear();
    std::istringstream text(read_file(path));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines.size() >= count;
  });
  return lines;
}

}  // namespace qm::e2e
