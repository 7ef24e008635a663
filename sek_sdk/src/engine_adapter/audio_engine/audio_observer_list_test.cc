#include "sek_sdk/src/engine_adapter/audio_engine/audio_observer_list.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"

namespace qovix {
namespace rtc {
namespace {

class RecordingObserver : public IAudioObserver {
 public:
  void onAudioRoutingError(int code) override { calls.push_back("error " + std::to_string(code)); }
  void onAudioRoutingChanged(int routing) override {
    calls.push_back("route " + std::to_string(routing));
  }
  std::vector<std::string> calls;
};

TEST(AudioObserverListTest, RegistrationsAreCountedAndBothReportsReachEachObserverOnce) {
  std::unique_ptr<AudioObserverList> list;
  makeObserverList(&list);
  ASSERT_NE(list, nullptr);
  makeObserverList(nullptr);
  RecordingObserver a;
  RecordingObserver b;
  addAudioObserver(list.get(), &a);
  addAudioObserver(list.get(), &a);
  addAudioObserver(list.get(), &b);
  addAudioObserver(list.get(), nullptr);
  EXPECT_EQ(list->total(), 3);
  notifyAudioRoutingChanged(list.get(), 3);
  notifyAudioRoutingError(list.get(), -2);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"route 3", "error -2"}));
  EXPECT_EQ(b.calls, a.calls);

  // Added twice, removed once: still there.
  removeAudioObserver(list.get(), &a);
  removeAudioObserver(list.get(), &b);
  notifyAudioRoutingChanged(list.get(), 1);
  EXPECT_EQ(a.calls.back(), "route 1");
  EXPECT_EQ(b.calls.size(), 2u);
  // Null empties the list.
  addAudioObserver(list.get(), &b);
  removeAudioObserver(list.get(), nullptr);
  EXPECT_EQ(list->total(), 0);
  notifyAudioRoutingError(list.get(), 5);
  EXPECT_EQ(a.calls.size(), 3u);
  EXPECT_EQ(b.calls.size(), 2u);
  // A missing list is ignored.
  addAudioObserver(nullptr, &a);
  notifyAudioRoutingChanged(nullptr, 1);
}

// Every device module wrapper, with or without a platform module, carries
// its own list.
TEST(AudioObserverListTest, EachDeviceModuleWrapperHasItsOwnList) {
  auto deviceless = createDevicelessAudioDeviceModule();
  auto other = createDevicelessAudioDeviceModule();
  ASSERT_NE(deviceless->audioObservers(), nullptr);
  EXPECT_NE(deviceless->audioObservers(), other->audioObservers());
  RecordingObserver observer;
  addAudioObserver(deviceless->audioObservers(), &observer);
  notifyAudioRoutingChanged(other->audioObservers(), 4);
  notifyAudioRoutingChanged(deviceless->audioObservers(), 3);
  EXPECT_EQ(observer.calls, (std::vector<std::string>{"route 3"}));
  removeAudioObserver(deviceless->audioObservers(), &observer);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
