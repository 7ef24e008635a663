#ifndef TESTING_JOIN_FILE_DEVICE_SCOPE_H_
#define TESTING_JOIN_FILE_DEVICE_SCOPE_H_

// The process's file audio device (a WAV file for a microphone, one for a
// speaker) and its context provider over one folder, for as long as the
// scope lives: the device choice is process-wide, so a test binary of its
// own uses it.
//
//   webrtc::FileAudioDeviceConfig device;
//   device.recordingFile = folder.file("mic.wav");
//   FileDeviceScope scope(folder.path(), device);
//   // engines made now record the file and play into the speaker file

#include <memory>
#include <string>

#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"

namespace qovix {
namespace testing {

class FileDeviceScope {
 public:
  // `device` must outlive the scope.
  FileDeviceScope(const std::string& folder, const webrtc::FileAudioDeviceConfig& device)
      : provider_(std::make_shared<platform::LinuxContextProvider>()) {
    provider_->setFolders(folder, folder, "");
    platform::setContextProvider(provider_);
    rtc::useFileAudioDevice(&device);
  }
  ~FileDeviceScope() {
    rtc::useFileAudioDevice(nullptr);
    platform::setContextProvider(nullptr);
  }
  FileDeviceScope(const FileDeviceScope&) = delete;
  FileDeviceScope& operator=(const FileDeviceScope&) = delete;

 private:
  const std::shared_ptr<platform::LinuxContextProvider> provider_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_FILE_DEVICE_SCOPE_H_
