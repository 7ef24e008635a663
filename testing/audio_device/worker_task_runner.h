#ifndef TESTING_AUDIO_DEVICE_WORKER_TASK_RUNNER_H_
#define TESTING_AUDIO_DEVICE_WORKER_TASK_RUNNER_H_

// The audio device's task runner backed by a runtime worker, as the engine
// adapter backs it: Post is asyncCall, SyncCall is syncCall without a time
// limit (in place on the worker itself).

#include <functional>
#include <memory>

#include "media_engine2/webrtc/modules/audio_device/audio_device_task_runner.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace testing {

class WorkerTaskRunner : public webrtc::AudioDeviceTaskRunner {
 public:
  explicit WorkerTaskRunner(std::shared_ptr<commons::BaseWorker> worker)
      : worker_(std::move(worker)) {}

  int Post(const char* file, int line, std::function<int()> task) override {
    return worker_->asyncCall(commons::Location(file, line), [task] { task(); });
  }
  int SyncCall(const char* file, int line, std::function<int()> task) override {
    commons::SyncCallResult call =
        worker_->syncCall(commons::Location(file, line), std::move(task));
    return call.ran() ? call.value : call.statusCode();
  }

 private:
  std::shared_ptr<commons::BaseWorker> worker_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_DEVICE_WORKER_TASK_RUNNER_H_
