#include "shell/return_links.h"

#include "shell/tray.h"

namespace qm::shell {

void on_second_instance(const platform::App& app, const std::vector<std::string>& args,
                        const std::string& cwd) {
  (void)args;
  (void)cwd;  // a later launch's working directory means nothing to the running instance
  focus_main_window(app);
}

}  // namespace qm::shell
