#include "sek_sdk/src/main/core/audio/audio_device_manager.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

// A session store whose platform accepts (or refuses) every change.
class AcceptingStore : public base::AudioSessionStore {
 public:
  int applyAudioSessionConfiguration(const AudioSessionConfiguration&) override { return answer; }
  int readAudioSessionConfiguration(AudioSessionConfiguration*) override { return 0; }
  int answer = 0;
};

// A device with settable answers that records what it is asked.
class FakeDevice : public IAudioDeviceControls {
 public:
  int setMicrophoneVolume(uint32_t v) override { return record("setMicVolume", v); }
  int microphoneVolume(uint32_t* v) override { return read(v, mic_volume, "micVolume"); }
  int setSpeakerVolume(uint32_t v) override { return record("setSpeakerVolume", v); }
  int speakerVolume(uint32_t* v) override { return read(v, speaker_volume, "speakerVolume"); }
  int setMicrophoneMute(bool m) override { return record("setMicMute", m ? 1 : 0); }
  int microphoneMute(bool* m) override { return read(m, true, "micMute"); }
  int setSpeakerMute(bool m) override { return record("setSpeakerMute", m ? 1 : 0); }
  int speakerMute(bool* m) override { return read(m, true, "speakerMute"); }
  int playoutParameters(AudioDeviceParameters* p) override {
    return read(p, AudioDeviceParameters{48000, 2, 480}, "playout");
  }
  int recordParameters(AudioDeviceParameters* p) override {
    return read(p, AudioDeviceParameters{16000, 1, 160}, "record");
  }

  template <typename T>
  int read(T* out, T value, const char* name) {
    calls.push_back(name);
    if (answer == 0) *out = value;
    return answer;
  }
  int record(const char* name, uint32_t value) {
    calls.push_back(std::string(name) + " " + std::to_string(value));
    return answer;
  }

  std::shared_ptr<AudioObserverList> audioObservers() override { return observers; }

  int answer = 0;
  uint32_t mic_volume = 77;
  uint32_t speaker_volume = 200;
  std::vector<std::string> calls;
  // Null: a device that keeps no routing observers.
  std::shared_ptr<AudioObserverList> observers;
};

std::shared_ptr<FakeDevice> deviceWithObserverList() {
  auto device = std::make_shared<FakeDevice>();
  std::unique_ptr<AudioObserverList> list;
  makeObserverList(&list);
  device->observers = std::move(list);
  return device;
}

// What a device's routing observer list hands on, as it arrives.
class RecordingAudioObserver : public IAudioObserver {
 public:
  void onAudioRoutingError(int code) override { add("error " + std::to_string(code)); }
  void onAudioRoutingChanged(int routing) override { add("route " + std::to_string(routing)); }
  void add(const std::string& report) {
    notifier.update([&] { seen.push_back(report); });
  }
  std::vector<std::string> waitFor(size_t count) {
    notifier.waitUntil([&] { return seen.size() >= count; });
    auto lock = notifier.lock();
    return seen;
  }
  qovix::testing::Notifier notifier;
  std::vector<std::string> seen;
};

class RouteObserver : public IAudioDeviceManagerObserver {
 public:
  void onRoutingChanged(int32_t route) override {
    notifier.update([&] { seen.push_back(route); });
  }
  bool waitFor(size_t count) {
    return notifier.waitUntil([&] { return seen.size() >= count; });
  }
  std::vector<int32_t> routes() {
    auto lock = notifier.lock();
    return seen;
  }
  qovix::testing::Notifier notifier;
  std::vector<int32_t> seen;
};

class AudioDeviceManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  void SetUp() override {
    manager_ = AudioDeviceManagerImpl::create(commons::majorWorker(), &store_, nullptr);
  }
  void TearDown() override {
    manager_ = nullptr;
    setAudioDeviceControlsProvider(nullptr);
  }
  AcceptingStore store_;
  qovix_refptr<AudioDeviceManagerImpl> manager_;
};

TEST_F(AudioDeviceManagerTest, RoutingGoesToTheSessionStore) {
  struct Step {
    const char* op;  // "default" or "change"
    int32_t route;
    int32_t current;
    int override_speaker;  // -1 unset, else 0 or 1
  };
  const Step steps[] = {
      {"default", 3, 1, -1},  // the default route alone is not the current one
      {"change", 3, 3, 1},   {"change", 1, 1, 0}, {"change", 3, 3, 1}, {"change", 4, 1, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + std::to_string(s.route));
    const int result = std::string(s.op) == "default" ? manager_->setDefaultAudioRouting(s.route)
                                                      : manager_->changeAudioRouting(s.route);
    EXPECT_EQ(result, 0);
    int32_t route = -9;
    EXPECT_EQ(manager_->getCurrentRouting(route), 0);
    EXPECT_EQ(route, s.current);
    const std::optional<bool> stored = store_.currentForTesting().overrideSpeaker;
    EXPECT_EQ(stored.has_value() ? (*stored ? 1 : 0) : -1, s.override_speaker);
  }
  EXPECT_EQ(store_.currentForTesting().defaultToSpeaker.value_or(false), true);

  // Without a store the routing operations answer -1.
  qovix_refptr<AudioDeviceManagerImpl> storeless =
      AudioDeviceManagerImpl::create(commons::majorWorker(), nullptr, nullptr);
  int32_t route = -9;
  EXPECT_EQ(storeless->changeAudioRouting(3), -1);
  EXPECT_EQ(storeless->setDefaultAudioRouting(3), -1);
  EXPECT_EQ(storeless->getCurrentRouting(route), -1);
  EXPECT_EQ(route, -9);
  EXPECT_EQ(manager_->createRecordingDeviceSource("mic"), nullptr);
}

TEST_F(AudioDeviceManagerTest, VolumesMutesAndParametersReachTheDevice) {
  uint32_t volume = 5;
  bool mute = false;
  AudioDeviceParameters params;
  // No device: -1 and outputs untouched.
  EXPECT_EQ(manager_->getSpeakerVolume(volume), -1);
  EXPECT_EQ(volume, 5u);
  EXPECT_EQ(manager_->setMicrophoneMute(true), -1);
  EXPECT_EQ(manager_->getPlayoutAudioParameters(&params), -1);

  auto device = std::make_shared<FakeDevice>();
  setAudioDeviceControlsProvider([device] { return device; });
  EXPECT_EQ(manager_->getPlayoutAudioParameters(nullptr), -2);
  EXPECT_EQ(manager_->getRecordAudioParameters(nullptr), -2);
  EXPECT_TRUE(device->calls.empty());

  EXPECT_EQ(manager_->setMicrophoneVolume(4000000000u), 0);
  EXPECT_EQ(manager_->setSpeakerVolume(12), 0);
  EXPECT_EQ(manager_->setMicrophoneMute(true), 0);
  EXPECT_EQ(manager_->setSpeakerMute(false), 0);
  EXPECT_EQ(manager_->getMicrophoneVolume(volume), 0);
  EXPECT_EQ(volume, 77u);
  EXPECT_EQ(manager_->getSpeakerVolume(volume), 0);
  EXPECT_EQ(volume, 200u);
  EXPECT_EQ(manager_->getSpeakerMute(mute), 0);
  EXPECT_TRUE(mute);
  EXPECT_EQ(manager_->getPlayoutAudioParameters(&params), 0);
  EXPECT_EQ(params.sampleRate, 48000);
  EXPECT_EQ(params.framesPerBuffer, 480);
  EXPECT_EQ(manager_->getRecordAudioParameters(&params), 0);
  EXPECT_EQ(params.channels, 1);
  EXPECT_EQ(device->calls,
            (std::vector<std::string>{"setMicVolume 4000000000", "setSpeakerVolume 12",
                                      "setMicMute 1", "setSpeakerMute 0", "micVolume",
                                      "speakerVolume", "speakerMute", "playout", "record"}));

  // A failing device: its answer for plain calls, -1 for parameters, outputs kept.
  device->answer = -1;
  volume = 9;
  params = AudioDeviceParameters{1, 1, 1};
  EXPECT_EQ(manager_->getMicrophoneVolume(volume), -1);
  EXPECT_EQ(volume, 9u);
  device->answer = -5;
  EXPECT_EQ(manager_->setSpeakerVolume(1), -5);
  EXPECT_EQ(manager_->getPlayoutAudioParameters(&params), -1);
  EXPECT_EQ(params.sampleRate, 1);
}

TEST_F(AudioDeviceManagerTest, RouteChangesReachObserversOnce) {
  RouteObserver observer;
  EXPECT_EQ(manager_->registerObserver(nullptr), 0);
  EXPECT_EQ(manager_->registerObserver(&observer), 0);
  EXPECT_EQ(manager_->registerObserver(&observer), 0);
  // Reduced by 100 when at or above it; outside -1..5 dropped. The last
  // code marks the end.
  for (int32_t code : {103, 100, -1, 6, 99, 106, -2, 105}) notifyPlatformAudioRouting(code);
  ASSERT_TRUE(observer.waitFor(4));
  EXPECT_EQ(observer.routes(), (std::vector<int32_t>{3, 0, -1, 5}));

  // Registered twice: one removal leaves it registered.
  EXPECT_EQ(manager_->unregisterObserver(&observer), 0);
  notifyPlatformAudioRouting(2);
  ASSERT_TRUE(observer.waitFor(5));
  EXPECT_EQ(observer.routes().back(), 2);

  RouteObserver marker;
  manager_->registerObserver(&marker);
  EXPECT_EQ(manager_->unregisterObserver(&observer), 0);
  notifyPlatformAudioRouting(1);
  ASSERT_TRUE(marker.waitFor(1));
  EXPECT_EQ(observer.routes().size(), 5u);
  // Once the set is cleared nothing reaches the observers, which die here.
  manager_->unregisterObserver(nullptr);
}

// A manager made while the device keeps a routing observer list hears the
// platform through that list, beside the device's other observers; one made
// before the device, or left on the list of a device that is no longer the
// current one, hears it directly. Each hears every change exactly once (the
// later reports mark the end of the earlier ones, so a second delivery would
// show up before them), and routing errors reach only the list.
TEST_F(AudioDeviceManagerTest, RouteChangesReachEveryManagerOnceThroughTheDeviceList) {
  auto device = deviceWithObserverList();
  setAudioDeviceControlsProvider([device] { return device; });
  qovix_refptr<AudioDeviceManagerImpl> listed =
      AudioDeviceManagerImpl::create(commons::majorWorker(), &store_, nullptr);
  EXPECT_EQ(device->observers->total(), 1);
  RecordingAudioObserver platform;
  addAudioObserver(device->observers.get(), &platform);
  RouteObserver early;
  RouteObserver late;
  manager_->registerObserver(&early);
  listed->registerObserver(&late);

  notifyPlatformAudioRouting(103);
  notifyPlatformAudioRoutingError(-4);
  notifyPlatformAudioRouting(5);
  notifyPlatformAudioRouting(1);
  ASSERT_TRUE(early.waitFor(3));
  ASSERT_TRUE(late.waitFor(3));
  EXPECT_EQ(early.routes(), (std::vector<int32_t>{3, 5, 1}));
  EXPECT_EQ(late.routes(), early.routes());
  EXPECT_EQ(platform.waitFor(4),
            (std::vector<std::string>{"route 103", "error -4", "route 5", "route 1"}));

  // Another device now: the listed manager's list is no longer notified.
  auto next = deviceWithObserverList();
  setAudioDeviceControlsProvider([next] { return next; });
  notifyPlatformAudioRouting(2);
  notifyPlatformAudioRouting(0);
  ASSERT_TRUE(early.waitFor(5));
  ASSERT_TRUE(late.waitFor(5));
  EXPECT_EQ(late.routes(), (std::vector<int32_t>{3, 5, 1, 2, 0}));
  EXPECT_EQ(early.routes(), late.routes());
  EXPECT_EQ(platform.waitFor(4).size(), 4u);

  // A released manager takes its registration off the list.
  listed->unregisterObserver(&late);
  listed = nullptr;
  EXPECT_EQ(device->observers->total(), 1);
  removeAudioObserver(device->observers.get(), &platform);
  manager_->unregisterObserver(&early);
}

// Leaves the manager from inside its own callback.
class LeavingObserver : public RouteObserver {
 public:
  void onRoutingChanged(int32_t route) override {
    manager->unregisterObserver(this);
    RouteObserver::onRoutingChanged(route);
  }
  AudioDeviceManagerImpl* manager = nullptr;
};

TEST_F(AudioDeviceManagerTest, ObserverMayLeaveFromItsCallback) {
  LeavingObserver leaving;
  leaving.manager = manager_.get();
  RouteObserver marker;
  manager_->registerObserver(&leaving);
  manager_->registerObserver(&marker);
  notifyPlatformAudioRouting(3);
  ASSERT_TRUE(leaving.waitFor(1));
  ASSERT_TRUE(marker.waitFor(1));
  notifyPlatformAudioRouting(1);
  ASSERT_TRUE(marker.waitFor(2));
  EXPECT_EQ(leaving.routes().size(), 1u);
  // A null observer clears the set.
  manager_->unregisterObserver(nullptr);
  notifyPlatformAudioRouting(4);
  RouteObserver after;
  manager_->registerObserver(&after);
  notifyPlatformAudioRouting(5);
  ASSERT_TRUE(after.waitFor(1));
  EXPECT_EQ(marker.routes().size(), 2u);
  manager_->unregisterObserver(nullptr);
}

TEST_F(AudioDeviceManagerTest, MakerIsInstalled) {
  installAudioDeviceManagerMaker();
  ServiceTrackMakers makers = serviceTrackMakers();
  ASSERT_TRUE(makers.audioDeviceManager);
  qovix_refptr<IAudioDeviceManager> made =
      makers.audioDeviceManager(commons::majorWorker(), &store_, nullptr);
  EXPECT_NE(dynamic_cast<AudioDeviceManagerImpl*>(made.get()), nullptr);
  made = nullptr;
  makers.audioDeviceManager = nullptr;
  setServiceTrackMakers(makers);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
