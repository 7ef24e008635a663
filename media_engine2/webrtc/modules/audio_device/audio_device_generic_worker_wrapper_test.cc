// The worker wrapper over a recording device on a runtime worker: which calls
// wait, which return at once, which answer from the wrapper's flags, and the
// order the device sees them in.

#include "media_engine2/webrtc/modules/audio_device/audio_device_generic_worker_wrapper.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_dummy.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "testing/audio_device/worker_task_runner.h"
#include "testing/runtime/test_workers.h"

namespace webrtc {
namespace {

// What the device was asked, in order, and on which thread.
struct CallLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class RecordingDevice : public AudioDeviceDummy {
 public:
  explicit RecordingDevice(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  ~RecordingDevice() override { log_->Add("~device"); }

  InitStatus Init() override {
    log_->Add("Init");
    return init_status;
  }
  int32_t Terminate() override {
    log_->Add("Terminate");
    return -1;
  }
  int32_t InitPlayout() override {
    log_->Add("InitPlayout");
    return 0;
  }
  int32_t InitRecording() override {
    log_->Add("InitRecording");
    recording_initialized_ = true;
    return 0;
  }
  bool RecordingIsInitialized() const override { return recording_initialized_; }
  int32_t StartPlayout() override {
    log_->Add("StartPlayout");
    return 0;
  }
  int32_t SetStereoPlayout(bool enable) override {
    log_->Add(enable ? "SetStereoPlayout(1)" : "SetStereoPlayout(0)");
    return 0;
  }
  int32_t EnableAudioChatMode(bool) override {
    log_->Add("EnableAudioChatMode");
    return 0;
  }
  bool AudioChatModeIsEnabled() const override { return true; }
  int32_t SetRecordParameters(const AudioDeviceParameters& params) override {
    log_->Add("SetRecordParameters(" + std::to_string(params.sample_rate.value_or(0)) + ")");
    return 0;
  }
  int32_t SetMaxBufferRecordFramesInEarMonitor(int32_t frames) override {
    log_->Add("SetMaxBufferRecordFramesInEarMonitor(" + std::to_string(frames) + ")");
    return 0;
  }
  FineAudioBufferStats GetFineAudioBufferStats() const override {
    FineAudioBufferStats stats;
    stats.dropped_samples = 7;
    return stats;
  }
  int16_t PlayoutDevices() override {
    log_->Add("PlayoutDevices");
    return 1;
  }

  InitStatus init_status = kInitOk;

 private:
  std::shared_ptr<CallLog> log_;
  bool recording_initialized_ = false;
};

// A runner whose worker refuses everything.
class RefusingRunner : public AudioDeviceTaskRunner {
 public:
  int Post(const char*, int, std::function<int()>) override { return -7; }
  int SyncCall(const char*, int, std::function<int()>) override { return -7; }
};

class WorkerWrapperTest : public ::testing::Test {
 protected:
  std::unique_ptr<AudioDeviceGenericWorkerWrapper> MakeWrapper() {
    auto log = log_;
    return std::make_unique<AudioDeviceGenericWorkerWrapper>(runner_, [log] {
      return AudioDeviceGenericWorkerWrapper::Parts{nullptr,
                                                    std::make_shared<RecordingDevice>(log)};
    });
  }
  // Holds the worker until the returned event is set.
  std::shared_ptr<rtc::Event> BlockWorker() {
    auto release = std::make_shared<rtc::Event>(false, false);
    runner_->Post(__FILE__, __LINE__, [release] {
      release->Wait(-1);
      return 0;
    });
    return release;
  }
  void TearDown() override { worker_->stop(); }

  std::shared_ptr<qovix::commons::BaseWorker> worker_ =
      qovix::testing::makeTestWorker("AudioDeviceWorker");
  std::shared_ptr<AudioDeviceTaskRunner> runner_ =
      std::make_shared<qovix::testing::WorkerTaskRunner>(worker_);
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
};

TEST_F(WorkerWrapperTest, CreationAndDestructionRunOnTheWorker) {
  std::thread::id worker_thread;
  runner_->SyncCall(__FILE__, __LINE__, [&worker_thread] {
    worker_thread = std::this_thread::get_id();
    return 0;
  });
  auto wrapper = MakeWrapper();
  ASSERT_TRUE(wrapper->valid());
  EXPECT_TRUE(wrapper->AudioChatModeIsEnabled());  // taken from the device
  EXPECT_EQ(wrapper->PlayoutDevices(), 1);         // direct: the caller's thread
  wrapper.reset();
  std::lock_guard<std::mutex> lock(log_->mutex);
  ASSERT_EQ(log_->calls, (std::vector<std::string>{"SetMaxBufferRecordFramesInEarMonitor(10)",
                                                   "PlayoutDevices", "~device"}));
  EXPECT_EQ(log_->threads[0], worker_thread);
  EXPECT_EQ(log_->threads[1], std::this_thread::get_id());
  EXPECT_EQ(log_->threads[2], worker_thread);
}

TEST_F(WorkerWrapperTest, FlagsChangeAtOnceAndTasksKeepTheirOrder) {
  auto wrapper = MakeWrapper();
  auto release = BlockWorker();
  EXPECT_EQ(wrapper->InitPlayout(), 0);
  EXPECT_EQ(wrapper->StartPlayout(), 0);
  EXPECT_TRUE(wrapper->Playing());  // before the device did anything
  EXPECT_TRUE(wrapper->PlayoutIsInitialized());
  EXPECT_EQ(wrapper->EnableAudioChatMode(false), 0);
  EXPECT_FALSE(wrapper->AudioChatModeIsEnabled());
  {
    AudioDeviceParameters params;
    params.sample_rate = 16000;
    EXPECT_EQ(wrapper->SetRecordParameters(params), 0);
  }  // the caller's record is gone before the task runs
  EXPECT_EQ(log_->Calls().size(), 1u);
  release->Set();
  EXPECT_EQ(wrapper->SetStereoPlayout(true), 0);  // waits for everything before it
  EXPECT_EQ(log_->Calls(),
            (std::vector<std::string>{"SetMaxBufferRecordFramesInEarMonitor(10)", "InitPlayout",
                                      "StartPlayout", "EnableAudioChatMode",
                                      "SetRecordParameters(16000)", "SetStereoPlayout(1)"}));
  EXPECT_EQ(wrapper->StopPlayout(), 0);
  EXPECT_FALSE(wrapper->Playing());
  EXPECT_FALSE(wrapper->PlayoutIsInitialized());
}

TEST_F(WorkerWrapperTest, RepeatedInitialisationReachesTheDeviceAsDocumented) {
  auto wrapper = MakeWrapper();
  wrapper->InitRecording();
  wrapper->InitRecording();
  wrapper->InitPlayout();
  wrapper->InitPlayout();
  EXPECT_EQ(wrapper->GetFineAudioBufferStats().dropped_samples, 7u);
  std::vector<std::string> calls = log_->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "InitRecording"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "InitPlayout"), 2);
}

TEST_F(WorkerWrapperTest, InitAndTerminate) {
  auto wrapper = MakeWrapper();
  EXPECT_EQ(wrapper->Init(), kInitOk);
  EXPECT_TRUE(wrapper->Initialized());
  EXPECT_EQ(wrapper->Terminate(), -1);  // the device's answer
  EXPECT_FALSE(wrapper->Initialized());
}

TEST_F(WorkerWrapperTest, QueuedTasksRunBeforeTheDeviceIsDestroyed) {
  auto wrapper = MakeWrapper();
  auto release = BlockWorker();
  wrapper->StartPlayout();
  wrapper->InitRecording();
  std::thread unblock([release] { release->Set(); });
  wrapper.reset();
  unblock.join();
  EXPECT_EQ(log_->Calls(), (std::vector<std::string>{"SetMaxBufferRecordFramesInEarMonitor(10)",
                                                     "StartPlayout", "InitRecording", "~device"}));
}

TEST_F(WorkerWrapperTest, RefusedWorkerGivesNoDeviceAndFailureCodes) {
  AudioDeviceGenericWorkerWrapper wrapper(std::make_shared<RefusingRunner>(), [] {
    return AudioDeviceGenericWorkerWrapper::Parts{nullptr, std::make_shared<AudioDeviceDummy>()};
  });
  EXPECT_FALSE(wrapper.valid());
  EXPECT_EQ(wrapper.Init(), kInitAudioManagerFailed);
  EXPECT_FALSE(wrapper.BuiltInAECIsAvailable());
  EXPECT_EQ(wrapper.SetStereoPlayout(true), -7);
  EXPECT_EQ(wrapper.GetFineAudioBufferStats().dropped_samples, 0u);
}

}  // namespace
}  // namespace webrtc
