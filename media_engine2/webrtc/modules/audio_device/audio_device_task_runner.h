#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_TASK_RUNNER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_TASK_RUNNER_H_

// The worker the Android audio device lives on ("AudioDeviceWorker"), as the
// media engine sees it: the engine may not use the SDK's runtime, so the
// engine adapter installs a runner backed by the runtime's worker. Tasks run
// one at a time in the order posted, synchronous and asynchronous alike.

#include <functional>
#include <memory>

namespace webrtc {

class AudioDeviceTaskRunner {
 public:
  virtual ~AudioDeviceTaskRunner() = default;
  // Queues `task`; 0, or a negative refusal code (the task is then dropped
  // without running). `file` and `line` name the posting call.
  virtual int Post(const char* file, int line, std::function<int()> task) = 0;
  // Runs `task` on the worker and waits for it (at once, in place, when
  // called on the worker): its result, or a negative refusal code.
  virtual int SyncCall(const char* file, int line, std::function<int()> task) = 0;
};

// The process-wide source of the audio device's runner, called once per
// module (it may hand every module the same worker).
using AudioDeviceTaskRunnerFactory = std::function<std::shared_ptr<AudioDeviceTaskRunner>()>;
void SetAudioDeviceTaskRunnerFactory(AudioDeviceTaskRunnerFactory factory);
// Null when no factory was installed, or the factory gave none.
std::shared_ptr<AudioDeviceTaskRunner> CreateAudioDeviceTaskRunner();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_TASK_RUNNER_H_
