/*
 * Sets up a fake default browser in a session's home: a shell script that appends its first
 * argument as one line to a record file in the output folder, a desktop entry that runs the script
 * for http and https links, and a mimeapps.list that names that entry the default for both
 * schemes. wait_for_links rereads the record until it holds enough lines or the wait ends.
 */
#include "fake_default_browser.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace qm::e2e {

FakeDefaultBrowser::FakeDefaultBrowser(const DesktopSession& session)
    : record_(session.output_dir() / "browser-links.txt") {
  const std::filesystem::path script = session.home() / "fake-browser.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  const std::filesystem::path applications = session.home() / ".local/share/applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake browser\nNoDisplay=true\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::filesystem::create_directories(session.home() / ".config");
  std::ofstream(session.home() / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
         "x-scheme-handler/https=fake-browser.desktop\n";
}

std::vector<std::string> FakeDefaultBrowser::wait_for_links(std::size_t count,
                                                            std::chrono::milliseconds timeout) const {
  std::vector<std::string> links;
  wait_until(timeout, [&] {
    // The list is cleared on each try because the whole file is reread, so the result is always
    // the full list and never doubles links.
    links.clear();
    std::istringstream text(read_file(record_));
    for (std::string line; std::getline(text, line);) links.push_back(line);
    return links.size() >= count;
  });
  return links;
}

}  // namespace qm::e2e
