// Capture devices for the programs of a desktop session, so that a page's getUserMedia finds a device
// and its request reaches the permission decision: a microphone (a PulseAudio server of the session's
// own with a source that records silence) and a camera (a PipeWire server of the session's own with a
// node that shows a test pattern). Both servers listen under the session's XDG_RUNTIME_DIR, where the
// session's programs look for them.
#pragma once

#include <memory>

#include "harness.h"

namespace qm::e2e {

class VirtualCaptureDevices {
 public:
  // Starts the servers and the camera and waits (bounded) until both devices are offered; a device
  // that does not come is a test failure.
  explicit VirtualCaptureDevices(const DesktopSession& session);
  ~VirtualCaptureDevices();
  VirtualCaptureDevices(const VirtualCaptureDevices&) = delete;
  VirtualCaptureDevices& operator=(const VirtualCaptureDevices&) = delete;

  bool ready() const { return ready_; }

  static constexpr const char* kMicrophoneName = "qm_virtual_microphone";
  static constexpr const char* kCameraName = "qm_virtual_camera";

 private:
  // Declared in start order: they stop in reverse, the camera before its server.
  std::unique_ptr<ChildProcess> pulseaudio_;
  std::unique_ptr<ChildProcess> pipewire_;
  std::unique_ptr<ChildProcess> camera_;
  bool ready_ = false;
};

}  // namespace qm::e2e
