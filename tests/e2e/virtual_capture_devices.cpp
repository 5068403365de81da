#include "virtual_capture_devices.h"

#include <string>

namespace qm::e2e {
namespace {

// Whether `argv`, run in the session, succeeds and prints `name`.
bool lists(const DesktopSession& session, const std::vector<std::string>& argv, const char* name) {
  const CommandResult listed = run_command(argv, session.environment(), 5s);
  return listed.status == 0 && listed.out.find(name) != std::string::npos;
}

}  // namespace

VirtualCaptureDevices::VirtualCaptureDevices(const DesktopSession& session) {
  const std::vector<std::string> env = session.environment();
  // No configuration file: only the local socket and a null source. Without shared memory the server
  // needs nothing of the machine beyond the runtime folder; it never exits while idle.
  pulseaudio_ = ChildProcess::start(
      {"pulseaudio", "--daemonize=no", "--use-pid-file=no", "--system=no", "-n", "--exit-idle-time=-1",
       "--disable-shm=yes", "--log-target=stderr", "-L", "module-native-protocol-unix", "-L",
       std::string("module-null-source source_name=") + kMicrophoneName},
      env, {}, session.output_dir() / "pulseaudio.log");
  pipewire_ = ChildProcess::start({"pipewire"}, env, {}, session.output_dir() / "pipewire.log");
  if (!pulseaudio_ || !pipewire_) {
    ADD_FAILURE() << "pulseaudio or pipewire could not be started";
    return;
  }
  const bool microphone = wait_until(20s, [&] {
    return lists(session, {"pactl", "list", "short", "sources"}, kMicrophoneName);
  });
  if (!microphone) {
    ADD_FAILURE() << "the virtual microphone did not appear within 20 s; see "
                  << (session.output_dir() / "pulseaudio.log");
    return;
  }
  if (!wait_until(20s, [&] { return lists(session, {"pw-cli", "info", "0"}, "core"); })) {
    ADD_FAILURE() << "pipewire did not answer within 20 s; see " << (session.output_dir() / "pipewire.log");
    return;
  }
  // The stream offers itself as a video source node, which is what a camera is to PipeWire's clients.
  camera_ = ChildProcess::start(
      {"gst-launch-1.0", "videotestsrc", "is-live=true", "!", "video/x-raw,width=320,height=240", "!",
       "pipewiresink", "mode=provide",
       std::string("stream-properties=props,media.class=Video/Source,node.name=") + kCameraName},
      env, {}, session.output_dir() / "camera.log");
  const bool camera = camera_ && wait_until(20s, [&] {
                        return lists(session, {"pw-cli", "ls", "Node"}, kCameraName);
                      });
  if (!camera) {
    ADD_FAILURE() << "the virtual camera did not appear within 20 s; see "
                  << (session.output_dir() / "camera.log");
    return;
  }
  ready_ = true;
}

VirtualCaptureDevices::~VirtualCaptureDevices() = default;

}  // namespace qm::e2e
