// The engine spine's natives against the embedded JavaVM (-Xcheck:jni), the
// Java stand-ins and the recording fake engine.

#include "sek_sdk/src/sys/android/rtc_engine_android.h"

#include <jni.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/video_capture/android/capture_events.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/main/base_context/event_packer.h"
#include "sek_sdk/src/main/core/audio/audio_device_manager.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/core/video/video_device_events.h"
#include "sek_sdk/src/main/core/video/video_screen_source.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "sek_sdk/src/sys/android/android_capture_install.h"
#include "sek_sdk/src/sys/android/rtc_engine_natives.h"
#include "testing/jvm/jni_test.h"
#include "testing/rtc_engine_fakes/recording_rtc_engine.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using Lines = std::vector<std::string>;
using testing::RecordingRtcEngine;

constexpr char kAppId[] = "0123456789abcdef0123456789abcdef";

class RtcEngineAndroidTest : public qovix::testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    RecordingRtcEngine::install();
    java_engine_ = newObject("io/qovix/rtc2/internal/RtcEngineImpl");
  }
  void TearDown() override {
    RecordingRtcEngine::uninstall();
    JniTest::TearDown();
  }

  jobject newObject(const char* class_name) {
    jclass clazz = env_->FindClass(class_name);
    return env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
  }
  void setString(jobject object, const char* field, const char* value) {
    jclass clazz = env_->GetObjectClass(object);
    env_->SetObjectField(object, env_->GetFieldID(clazz, field, "Ljava/lang/String;"),
                         value == nullptr ? nullptr : env_->NewStringUTF(value));
  }
  void setInt(jobject object, const char* field, int value) {
    env_->SetIntField(object, env_->GetFieldID(env_->GetObjectClass(object), field, "I"), value);
  }
  int getInt(jobject object, const char* field) {
    return env_->GetIntField(object, env_->GetFieldID(env_->GetObjectClass(object), field, "I"));
  }
  void setBool(jobject object, const char* field, bool value) {
    env_->SetBooleanField(object, env_->GetFieldID(env_->GetObjectClass(object), field, "Z"),
                          value ? JNI_TRUE : JNI_FALSE);
  }

  // nativeObjectInit with a configuration of `app_id`; answers the result
  // code and sets handle_.
  int create(const char* app_id, const char* failing_getter = nullptr) {
    jobject config = newObject("io/qovix/rtc2/RtcEngineConfig");
    setString(config, "appId", app_id);
    setString(config, "failingGetter", failing_getter);
    setInt(config, "channelProfile", 1);
    setInt(config, "audioScenario", 3);
    setInt(config, "areaCode", 0x7);
    jobject result =
        Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeObjectInit(env_, java_engine_, config);
    if (result == nullptr) return kNoResult;
    jclass clazz = env_->GetObjectClass(result);
    handle_ = env_->GetLongField(result, env_->GetFieldID(clazz, "handle", "J"));
    return env_->GetIntField(result, env_->GetFieldID(clazz, "result", "I"));
  }
  int destroy() {
    return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDestroy(env_, nullptr, handle_);
  }

  Lines javaEvents() {
    jclass clazz = env_->GetObjectClass(java_engine_);
    jobject list = env_->CallObjectMethod(
        java_engine_, env_->GetMethodID(clazz, "takeEvents", "()Ljava/util/List;"));
    EXPECT_FALSE(env_->ExceptionCheck());
    jclass list_class = env_->FindClass("java/util/List");
    jint size = env_->CallIntMethod(list, env_->GetMethodID(list_class, "size", "()I"));
    EXPECT_FALSE(env_->ExceptionCheck());
    Lines lines;
    for (jint i = 0; i < size; ++i) {
      auto text = static_cast<jstring>(env_->CallObjectMethod(
          list, env_->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;"), i));
      EXPECT_FALSE(env_->ExceptionCheck());
      const char* chars = env_->GetStringUTFChars(text, nullptr);
      lines.emplace_back(chars);
      env_->ReleaseStringUTFChars(text, chars);
      env_->DeleteLocalRef(text);
    }
    env_->DeleteLocalRef(list_class);
    env_->DeleteLocalRef(list);
    env_->DeleteLocalRef(clazz);
    return lines;
  }
  // The Java reader's view of the last record Java received.
  std::string javaDecodeLast(int id) {
    jclass clazz = env_->GetObjectClass(java_engine_);
    jobject records =
        env_->GetObjectField(java_engine_, env_->GetFieldID(clazz, "records", "Ljava/util/List;"));
    jclass list_class = env_->FindClass("java/util/List");
    jint size = env_->CallIntMethod(records, env_->GetMethodID(list_class, "size", "()I"));
    EXPECT_FALSE(env_->ExceptionCheck());
    jobject last = env_->CallObjectMethod(
        records, env_->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;"), size - 1);
    EXPECT_FALSE(env_->ExceptionCheck());
    jclass reader = env_->FindClass("io/qovix/testing/EventRecordReader");
    auto text = static_cast<jstring>(env_->CallStaticObjectMethod(
        reader, env_->GetStaticMethodID(reader, "decode", "(I[B)Ljava/lang/String;"), id, last));
    EXPECT_FALSE(env_->ExceptionCheck());
    const char* chars = env_->GetStringUTFChars(text, nullptr);
    std::string out(chars);
    env_->ReleaseStringUTFChars(text, chars);
    for (jobject ref : {static_cast<jobject>(text), static_cast<jobject>(reader), last,
                        static_cast<jobject>(list_class), records, static_cast<jobject>(clazz)}) {
      env_->DeleteLocalRef(ref);
    }
    return out;
  }
  jobject options() {
    jobject o = newObject("io/qovix/rtc2/ChannelMediaOptions");
    setBool(o, "publishCameraTrack", true);
    setBool(o, "autoSubscribeVideo", true);
    setInt(o, "publishMediaPlayerId", 9);
    setInt(o, "clientRoleType", 2);
    setInt(o, "channelProfile", 1);
    return o;
  }

  static constexpr int kNoResult = -1000;
  jobject java_engine_ = nullptr;
  jlong handle_ = 0;
};

TEST_F(RtcEngineAndroidTest, CreationAnswersTheInitResultWithALiveHandle) {
  struct Case {
    const char* app_id;
    int result;
  } cases[] = {{kAppId, 0},
               {"0123456789abcdef0123456789abcde", -101},
               {"0123456789abcdef0123456789abcdef0", -101},
               {nullptr, -101}};
  for (const Case& c : cases) {
    ASSERT_EQ(create(c.app_id), c.result) << (c.app_id == nullptr ? "null" : c.app_id);
    EXPECT_NE(handle_, 0);
    RecordingRtcEngine* engine = RecordingRtcEngine::last();
    ASSERT_NE(engine, nullptr);
    ASSERT_FALSE(engine->calls().empty());
    EXPECT_NE(engine->calls()[0].find("audio=1 video=0 profile=1 scenario=3 area=7 ex=1 "
                                      "stringUid=1 alt=0 conn=0 bitrate=30000"),
              std::string::npos)
        << engine->calls()[0];
    EXPECT_EQ(destroy(), 0);
    EXPECT_EQ(RecordingRtcEngine::last(), nullptr);
    Lines released = RecordingRtcEngine::releasedCalls();
    ASSERT_FALSE(released.empty());
    EXPECT_EQ(released.back(), "release 1");
    // Only an initialised engine gives the media-engine interface.
    EXPECT_EQ(released.size() == 5u, c.result == 0) << released.size();
    RecordingRtcEngine::uninstall();
    RecordingRtcEngine::install();
  }
}

// The SDK's makers (players here) are in place from an engine holder's
// start to its destruction, and only once however often it initialises.
TEST_F(RtcEngineAndroidTest, AHolderInstallsTheSdkMakersForItsLife) {
  ASSERT_EQ(sdkMakersInstallCount(), 0);
  ASSERT_FALSE(engineMediaPlayerMaker());
  ASSERT_EQ(create(kAppId), 0);
  EXPECT_EQ(sdkMakersInstallCount(), 1);
  EXPECT_TRUE(engineMediaPlayerMaker()) << "the engine would have no mixing player";
  EXPECT_EQ(destroy(), 0);
  EXPECT_EQ(sdkMakersInstallCount(), 0);
  EXPECT_FALSE(engineMediaPlayerMaker());
}

// The payloads one kind of bus event brought, in arrival order.
template <typename Payload>
class Arrivals : public commons::EventHandler<Payload> {
 public:
  void onEvent(const Payload& payload) override {
    notifier_.update([&] { payloads_.push_back(payload); });
  }
  // The payloads once at least `count` came (fewer after the wait limit).
  std::vector<Payload> waitFor(size_t count) {
    notifier_.waitUntil([&] { return payloads_.size() >= count; });
    std::unique_lock<std::mutex> lock = notifier_.lock();
    return payloads_;
  }

 private:
  qovix::testing::Notifier notifier_;
  std::vector<Payload> payloads_;
};

// What a started holder gives the SDK's users on Android: the makers they
// reach (screen capturer and Java's screen module, screen track, device
// manager and its device, the Java cameras), and the relay that carries the
// Java camera's events onto the process's bus. Destroyed, it takes the relay
// back; the Java makers stay, as the process's.
TEST_F(RtcEngineAndroidTest, AStartedHolderHasTheCaptureAndDeviceMakers) {
  namespace capture = webrtc::videocapturemodule;
  ASSERT_FALSE(capture::HasCaptureEventPublisher());
  ASSERT_EQ(create(kAppId), 0);
  EXPECT_EQ(androidCaptureInstallCount(), 1);
  const struct {
    const char* name;
    bool present;
  } slots[] = {
      {"screen capturer", static_cast<bool>(mediaNodeMakers().screenCapturer)},
      {"screen module", screenModuleMakerInstalled()},
      {"screen track", static_cast<bool>(serviceTrackMakers().screenVideoTrack)},
      {"device manager", static_cast<bool>(serviceTrackMakers().audioDeviceManager)},
      {"device controls", audioDeviceControlsProviderInstalled()},
      {"camera capturer", static_cast<bool>(mediaNodeMakers().cameraCapturer)},
      {"camera events", capture::HasCaptureEventPublisher()},
      {"media player source", static_cast<bool>(mediaNodeMakers().mediaPlayerSource)},
  };
  for (const auto& slot : slots) EXPECT_TRUE(slot.present) << slot.name;

  // The screen capturer it makes gets its module from Java's screen
  // capturer; the permission data is a global reference, as the track
  // hands it over.
  {
    qovix::testing::TestWorker device_worker("VideoSourceDeviceWorker");
    qovix_refptr<IScreenCapturer> screen = mediaNodeMakers().screenCapturer(device_worker.shared());
    ASSERT_NE(screen, nullptr);
    jclass intent_class = env_->FindClass("android/content/Intent");
    jobject intent = env_->NewGlobalRef(env_->NewObject(
        intent_class, env_->GetMethodID(intent_class, "<init>", "(Ljava/lang/String;)V"),
        env_->NewStringUTF("screen")));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(screen->setupCapture(intent, ScreenCaptureParameters()), 0);
    screen = nullptr;
    env_->DeleteGlobalRef(intent);
  }

  // Camera events as the capture natives publish them reach the bus's
  // subscribers in the records they read; a malformed one is dropped.
  std::shared_ptr<commons::EventBus> previous_bus = commons::processEventBus();
  auto bus = std::make_shared<commons::EventBus>();
  commons::setProcessEventBus(bus);
  qovix::testing::TestWorker worker("CameraEvents");
  auto states = std::make_shared<Arrivals<CaptureStateEvent>>();
  auto areas = std::make_shared<Arrivals<CameraFocusAreaEvent>>();
  auto faces = std::make_shared<Arrivals<FacesEvent>>();
  ASSERT_EQ(bus->subscribe(commons::kEventCaptureState, states, worker.shared()), 0);
  ASSERT_EQ(bus->subscribe(commons::kEventCameraFocusArea, areas, worker.shared()), 0);
  ASSERT_EQ(bus->subscribe(commons::kEventFaces, faces, worker.shared()), 0);

  capture::PostErrorEvent(7);
  capture::PostErrorEvent(3);
  capture::CaptureEvent area;
  area.id = capture::kCaptureFocusAreaEvent;
  area.values = {1, 2, 3};  // one short: dropped
  capture::PublishCaptureEvent(area);
  area.values = {640, 480, 12, 34};
  capture::PublishCaptureEvent(area);
  capture::CaptureEvent found;
  found.id = capture::kCaptureFaceEvent;
  found.values = {1280, 720};
  found.faces = {{10, 20, 30, 40}, {50, 60, 70, 80}};
  found.distances = {0, 0};
  capture::PublishCaptureEvent(found);

  const std::vector<CaptureStateEvent> got_states = states->waitFor(2);
  ASSERT_EQ(got_states.size(), 2u);
  EXPECT_EQ(got_states[0].kind, kCaptureKindFailure);
  EXPECT_EQ(got_states[0].code, 4);
  EXPECT_EQ(got_states[1].code, 3);
  // One poster's events reach a subscriber in order, so the short one would
  // have come before this.
  const std::vector<CameraFocusAreaEvent> got_areas = areas->waitFor(1);
  ASSERT_EQ(got_areas.size(), 1u);
  EXPECT_EQ(got_areas[0].imageWidth, 640);
  EXPECT_EQ(got_areas[0].imageHeight, 480);
  EXPECT_EQ(got_areas[0].x, 12);
  EXPECT_EQ(got_areas[0].y, 34);
  const std::vector<FacesEvent> got_faces = faces->waitFor(1);
  ASSERT_EQ(got_faces.size(), 1u);
  EXPECT_EQ(got_faces[0].imageWidth, 1280);
  EXPECT_EQ(got_faces[0].imageHeight, 720);
  ASSERT_EQ(got_faces[0].rectangles.size(), 2u);
  EXPECT_EQ(got_faces[0].rectangles[1].x, 50);
  EXPECT_EQ(got_faces[0].rectangles[1].height, 80);
  EXPECT_EQ(got_faces[0].distances, (std::vector<int32_t>{0, 0}));

  EXPECT_EQ(destroy(), 0);
  EXPECT_EQ(androidCaptureInstallCount(), 0);
  EXPECT_FALSE(capture::HasCaptureEventPublisher());
  EXPECT_TRUE(mediaNodeMakers().cameraCapturer);
  commons::setProcessEventBus(previous_bus);
}

// Each event kind against its record's shape: what does not fit is posted
// nowhere.
TEST(CaptureEventRelayTest, MalformedEventsAreRefused) {
  namespace capture = webrtc::videocapturemodule;
  commons::EventBus bus;
  const struct {
    int32_t id;
    std::vector<int32_t> values;
    size_t faces;
    size_t distances;
    bool posted;
  } cases[] = {
      {capture::kCaptureErrorEvent, {1, 4}, 0, 0, true},
      {capture::kCaptureErrorEvent, {1}, 0, 0, false},
      {capture::kCaptureFocusAreaEvent, {1, 2, 3, 4}, 0, 0, true},
      {capture::kCaptureFocusAreaEvent, {1, 2, 3, 4, 5}, 0, 0, false},
      {capture::kCaptureFaceEvent, {8, 8}, 2, 2, true},
      {capture::kCaptureFaceEvent, {8, 8}, 2, 1, false},
      {capture::kCaptureFaceEvent, {8}, 0, 0, false},
      {5, {1, 2}, 0, 0, false},
  };
  for (const auto& c : cases) {
    capture::CaptureEvent event;
    event.id = c.id;
    event.values = c.values;
    event.faces.resize(c.faces);
    event.distances.resize(c.distances);
    EXPECT_EQ(postCaptureEvent(&bus, event), c.posted) << c.id << " " << c.values.size();
  }
}

TEST_F(RtcEngineAndroidTest, MediaInterfaceIsSwitchedOffAndReleasedBeforeTheEngine) {
  ASSERT_EQ(create(kAppId), 0);
  RtcEngineAndroid* holder = RtcEngineAndroid::fromHandle(handle_);
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(holder->mediaEngine(), nullptr);
  EXPECT_EQ(RecordingRtcEngine::last()->mediaCalls(), Lines{});
  EXPECT_EQ(destroy(), 0);
  Lines released = RecordingRtcEngine::releasedCalls();
  ASSERT_EQ(released.size(), 5u);
  EXPECT_EQ(Lines(released.begin() + 1, released.end()),
            (Lines{"queryInterface 4", "media setExternalVideoSource 0 0 0", "media release",
                   "release 1"}));
}

// The application's own trust travels from the Java configuration into the
// engine context (none unless given), and parameters from Java reach the
// engine unchanged.
TEST_F(RtcEngineAndroidTest, ConfigTrustAndParametersReachTheEngine) {
  ASSERT_EQ(create(kAppId), 0);
  ASSERT_NE(RecordingRtcEngine::last(), nullptr);
  const std::string first = RecordingRtcEngine::last()->calls()[0];
  const std::string none = "bitrate=30000 roots=0 name=";
  ASSERT_GT(first.size(), none.size());
  EXPECT_EQ(first.substr(first.size() - none.size()), none) << first;
  EXPECT_EQ(destroy(), 0);

  jobject config = newObject("io/qovix/rtc2/RtcEngineConfig");
  setString(config, "appId", kAppId);
  setString(config, "tlsRootCertificates", "-----BEGIN CERTIFICATE-----\nAAAA\n");
  setString(config, "tlsServerName", "private.qovix.test");
  jobject result =
      Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeObjectInit(env_, java_engine_, config);
  ASSERT_NE(result, nullptr);
  handle_ =
      env_->GetLongField(result, env_->GetFieldID(env_->GetObjectClass(result), "handle", "J"));
  RecordingRtcEngine* engine = RecordingRtcEngine::last();
  ASSERT_NE(engine, nullptr);
  EXPECT_NE(engine->calls()[0].find("roots=33 name=private.qovix.test"), std::string::npos)
      << engine->calls()[0];
  jstring parameters = env_->NewStringUTF("{\"rtc.ap_port\":8000}");
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetParameters(env_, nullptr, handle_,
                                                                          parameters),
            0);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetParameters(env_, nullptr, handle_,
                                                                          nullptr),
            -2);
  EXPECT_EQ(engine->calls().back(), "setParameters {\"rtc.ap_port\":8000}");
  EXPECT_EQ(destroy(), 0);
}

TEST_F(RtcEngineAndroidTest, EveryNativeRefusesADeadOrUnknownHandle) {
  ASSERT_EQ(create(kAppId), 0);
  jlong live = handle_;
  int local = 0;
  jlong unknown = handleOfAddress(&local);
  jobject opts = options();
  jobject connection = newObject("io/qovix/rtc2/RtcConnection");
  jstring room = env_->NewStringUTF("room");
  for (jlong handle : {jlong{0}, unknown}) {
    EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel(
                  env_, nullptr, handle, nullptr, room, nullptr, 1),
              -7);
    EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelEx(
                  env_, nullptr, handle, nullptr, room, 1, opts, connection),
              -7);
    EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannel(env_, nullptr, handle),
              -7);
    EXPECT_EQ(
        Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRenewToken(env_, nullptr, handle, room),
        -7);
    EXPECT_EQ(
        Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetParameters(env_, nullptr, handle, room),
        -7);
    EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetUserInfoByUid(env_, nullptr,
                                                                               handle, 1, 0),
              nullptr);
    EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDestroy(env_, nullptr, handle), -7);
  }
  EXPECT_EQ(RecordingRtcEngine::last()->calls().size(), 2u);  // initializeEx, queryInterface
  EXPECT_EQ(destroy(), 0);
  // The same handle after its holder is gone.
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannel(env_, nullptr, live), -7);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDestroy(env_, nullptr, live), -7);
}

TEST_F(RtcEngineAndroidTest, HandleKeepsEveryBitOfTheAddress) {
  // A holder at a high address gives a negative handle (on a 32-bit target
  // any above 2 GiB, where libraries and most heap blocks lie); nothing is
  // cut off either way.
#if UINTPTR_MAX > 0xFFFFFFFFu
  const uintptr_t addresses[] = {0xffff800012345678u, 0x00007fff12345678u, 0x1000u};
#else
  const uintptr_t addresses[] = {0xf7012345u, 0x56557000u, 0x1000u};
#endif
  for (uintptr_t address : addresses) {
    auto* pointer = reinterpret_cast<void*>(address);
    jlong handle = handleOfAddress(pointer);
    EXPECT_EQ(addressOfHandle(handle), pointer);
    EXPECT_EQ(handle < 0, (address >> (sizeof(uintptr_t) * 8 - 1)) != 0);
  }
}

TEST_F(RtcEngineAndroidTest, NoEngineMakerGivesMinusSevenEverywhere) {
  RecordingRtcEngine::uninstall();
  ASSERT_EQ(create(kAppId), -7);
  EXPECT_NE(handle_, 0);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannel(env_, nullptr, handle_),
            -7);
  EXPECT_EQ(destroy(), 0);
}

TEST_F(RtcEngineAndroidTest, RaisingConfigGetterGivesNoHolder) {
  for (const char* getter : {"getContext", "getAppId", "getChannelProfile", "getAudioScenario",
                             "getAreaCode", "getTlsRootCertificates", "getTlsServerName"}) {
    EXPECT_EQ(create(kAppId, getter), kNoResult) << getter;
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(RecordingRtcEngine::last(), nullptr) << getter;
  }
}

TEST_F(RtcEngineAndroidTest, EventsReachJavaUnchangedFromAnyThread) {
  ASSERT_EQ(create(kAppId), 0);
  IRtcEngineEventHandler* handler = RecordingRtcEngine::last()->defaultHandler();
  ASSERT_NE(handler, nullptr);
  const std::string empty;
  EXPECT_TRUE(RecordingRtcEngine::fireEvent(handler, 13013, nullptr));
  EXPECT_TRUE(RecordingRtcEngine::fireEvent(handler, 1108, &empty));
  EXPECT_EQ(javaEvents(), (Lines{"onEvent:13013:null", "onEvent:1108:null"}));

  // Records written by the packer read back in Java with Java's own reader.
  EventPacker packer(handler, true, true);
  packer.onJoinChannelSuccess("abc", "12", 5);
  EXPECT_EQ(javaDecodeLast(13001), "abc|12|5|1");
  packer.onError(1301, "x");
  EXPECT_EQ(javaDecodeLast(101), "1005|x");
  EventStatistics stats;
  for (int i = 0; i < 8; ++i) stats.counters[i] = static_cast<uint32_t>(i + 1);
  for (int i = 0; i < 7; ++i) stats.values[i] = static_cast<uint16_t>(20 + i);
  stats.double1 = 12.9;
  stats.double2 = -3.7;
  stats.counter9 = 9;
  stats.counter10 = 10;
  stats.extra1 = 30;
  stats.extra2 = 31;
  packer.onEvent13010(stats);
  EXPECT_EQ(javaDecodeLast(13010), "1|2|3|4|5|7|6|8|20|21|23|22|25|24|26|30|31|-3|12|9|10");
  const std::string data(2000, 'z');
  packer.onStreamMessage("42", 3, data.data(), data.size());
  EXPECT_EQ(javaDecodeLast(14009), "42|3|2000");
  EXPECT_EQ(javaEvents().size(), 4u);

  // The callback worker is a native thread: attached on its first upcall.
  std::thread worker([handler] {
    std::string record("\x06\x00\x05\x00\x00\x00", 6);
    RecordingRtcEngine::fireEvent(handler, 14031, &record);
  });
  worker.join();
  EXPECT_EQ(javaEvents(), (Lines{"onEvent:14031:6"}));
  EXPECT_EQ(destroy(), 0);
}

TEST_F(RtcEngineAndroidTest, RaisingJavaObserverDropsOneEventAndLeavesNoException) {
  ASSERT_EQ(create(kAppId), 0);
  RtcEngineAndroid* holder = RtcEngineAndroid::fromHandle(handle_);
  IRtcEngineEventHandler* handler = RecordingRtcEngine::last()->defaultHandler();
  setBool(java_engine_, "throwOnEvent", true);
  std::string record("\x06\x00\x01\x00\x00\x00", 6);
  EXPECT_TRUE(handler->onEvent(14031, &record));
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(holder->onEvent(14031, &record), -2);
  EXPECT_EQ(holder->onEventEx("room", 3, 14031, &record), -2);
  EXPECT_FALSE(env_->ExceptionCheck());
  setBool(java_engine_, "throwOnEvent", false);
  EXPECT_EQ(holder->onEvent(14031, &record), 0);
  EXPECT_EQ(javaEvents().back(), "onEvent:14031:6");
  EXPECT_EQ(destroy(), 0);
}

TEST_F(RtcEngineAndroidTest, ExJoinsFileTheirHandlersInTheRegistry) {
  RecordingRtcEngine::script().connectionIds = {7, 7, 8};
  ASSERT_EQ(create(kAppId), 0);
  RtcEngineAndroid* holder = RtcEngineAndroid::fromHandle(handle_);
  RecordingRtcEngine* engine = RecordingRtcEngine::last();
  jobject opts = options();
  jobject first = newObject("io/qovix/rtc2/RtcConnection");
  jobject second = newObject("io/qovix/rtc2/RtcConnection");
  jstring room = env_->NewStringUTF("room");
  jstring other = env_->NewStringUTF("other");
  auto join_ex = [&](jstring channel, jobject options, jobject connection) {
    return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelEx(
        env_, nullptr, handle_, nullptr, channel, 5, options, connection);
  };

  // Refused arguments touch neither the engine nor the registry.
  EXPECT_EQ(join_ex(nullptr, opts, first), -2);
  EXPECT_EQ(join_ex(room, nullptr, first), -2);
  jstring account = env_->NewStringUTF("bob");
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelWithUserAccountEx(
                env_, nullptr, handle_, nullptr, room, nullptr, opts, first),
            -2);
  EXPECT_EQ(engine->calls().size(), 2u);
  EXPECT_EQ(holder->spareExHandlerCount(), 0u);

  // Two joins answering the same connection id leave one handler there.
  EXPECT_EQ(join_ex(room, opts, first), 0);
  IRtcEngineEventHandler* older = engine->lastExHandler();
  EXPECT_EQ(getInt(first, "id"), 7);
  EXPECT_EQ(join_ex(other, opts, second), 0);
  EXPECT_EQ(holder->exHandlerCount(), 1u);
  EXPECT_EQ(holder->exHandlerOf(7), engine->lastExHandler());
  EXPECT_NE(older, engine->lastExHandler());
  EXPECT_EQ(holder->exHandlerOf(7)->channelId(), "other");
  EXPECT_EQ(engine->calls()[3],
            "joinChannelEx (null) other 5 camera=1 screen=0 customAudio=0 customVideo=0 "
            "encoded=0 audio=0 subAudio=0 subVideo=1 playerAudio=0 playerVideo=0 playerId=9 "
            "recording=0 role=2 stream=0 profile=1");
  RecordingRtcEngine::fireEvent(engine->lastExHandler(), 13013, nullptr);
  EXPECT_EQ(javaEvents(), (Lines{"onEventEx:other:7:13013:null"}));

  // A failed join keeps its handler as a spare and never calls setId.
  RecordingRtcEngine::script().results["joinChannelWithUserAccountEx"] = -17;
  jobject third = newObject("io/qovix/rtc2/RtcConnection");
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelWithUserAccountEx(
                env_, nullptr, handle_, nullptr, room, account, opts, third),
            -17);
  EXPECT_EQ(getInt(third, "setIdCalls"), 0);
  EXPECT_EQ(holder->spareExHandlerCount(), 1u);
  IRtcEngineEventHandler* spare = engine->lastExHandler();
  // The next join is offered the same handler, renamed.
  EXPECT_EQ(join_ex(room, opts, third), 0);
  EXPECT_EQ(engine->lastExHandler(), spare);
  EXPECT_EQ(holder->exHandlerOf(8), spare);
  EXPECT_EQ(holder->spareExHandlerCount(), 0u);

  // Leaving recycles the handler; a late event still reaches Java.
  jstring channel8 = env_->NewStringUTF("room");
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelEx(env_, nullptr, handle_,
                                                                           channel8, 8),
            0);
  EXPECT_EQ(holder->exHandlerOf(8), nullptr);
  EXPECT_EQ(holder->spareExHandlerCount(), 1u);
  RecordingRtcEngine::fireEvent(spare, 13008, nullptr);
  EXPECT_EQ(javaEvents(), (Lines{"onEventEx:room:8:13008:null"}));
  // Leaving a connection never joined changes nothing.
  RecordingRtcEngine::script().results["leaveChannelEx"] = -3;
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelEx(env_, nullptr, handle_,
                                                                           channel8, 99),
            -3);
  EXPECT_EQ(holder->exHandlerCount(), 1u);
  EXPECT_EQ(holder->spareExHandlerCount(), 1u);
  EXPECT_EQ(destroy(), 0);
}

TEST_F(RtcEngineAndroidTest, JoinAndLeaveNativesConvertTheirArguments) {
  RecordingRtcEngine::script().users = {{4000000000u, "alice"}};
  RecordingRtcEngine::script().results["renewToken"] = -5;
  ASSERT_EQ(create(kAppId), 0);
  RecordingRtcEngine* engine = RecordingRtcEngine::last();
  jstring room = env_->NewStringUTF("room");
  jstring token = env_->NewStringUTF("tok");
  jstring alice = env_->NewStringUTF("alice");
  jobject opts = options();
  jobject leave = newObject("io/qovix/rtc2/LeaveChannelOptions");
  setBool(leave, "stopAudioMixing", false);
  const std::string all =
      "camera=1 screen=0 customAudio=0 customVideo=0 encoded=0 audio=0 subAudio=0 subVideo=1 "
      "playerAudio=0 playerVideo=0 playerId=9 recording=0 role=2 stream=0 profile=1";
  struct Case {
    const char* name;
    std::function<jint()> call;
    jint result;
    const char* line;  // null: the engine is not called
  } cases[] = {
      {"null channel",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel(
             env_, nullptr, handle_, token, nullptr, nullptr, 1);
       },
       -2, nullptr},
      {"null token passes on",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel(
             env_, nullptr, handle_, nullptr, room, nullptr, -1);
       },
       0, "joinChannel (null) room (null) 4294967295"},
      {"join2 without options",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel2(
             env_, nullptr, handle_, token, room, 1, nullptr);
       },
       -2, nullptr},
      {"join2",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel2(env_, nullptr, handle_,
                                                                             token, room, 1, opts);
       },
       0, nullptr},
      {"account join without options uses the defaults",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelWithUserAccount(
             env_, nullptr, handle_, token, room, alice, nullptr);
       },
       0, "joinChannelWithUserAccount tok room alice default"},
      {"update without options",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeUpdateChannelMediaOptions(
             env_, nullptr, handle_, nullptr, 3);
       },
       -2, nullptr},
      {"leave",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannel(env_, nullptr,
                                                                             handle_);
       },
       0, "leaveChannel"},
      {"leave with null options",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelWithOptions(
             env_, nullptr, handle_, nullptr);
       },
       -2, nullptr},
      {"leave with options",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelWithOptions(
             env_, nullptr, handle_, leave);
       },
       0, "leaveChannel 0 1"},
      {"renew null token",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRenewToken(env_, nullptr, handle_,
                                                                           nullptr);
       },
       -2, nullptr},
      {"renew answers the engine",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRenewToken(env_, nullptr, handle_,
                                                                           token);
       },
       -5, "renewToken tok"},
      {"register account",
       [&] {
         return Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRegisterLocalUserAccount(
             env_, nullptr, handle_, nullptr, alice);
       },
       0, "registerLocalUserAccount (null) alice"},
  };
  for (const Case& c : cases) {
    size_t before = engine->calls().size();
    EXPECT_EQ(c.call(), c.result) << c.name;
    Lines calls = engine->calls();
    if (c.line == nullptr && c.result == -2) {
      EXPECT_EQ(calls.size(), before) << c.name;
    } else if (c.line != nullptr) {
      ASSERT_EQ(calls.size(), before + 1) << c.name;
      EXPECT_EQ(calls.back(), c.line) << c.name;
    }
  }
  EXPECT_EQ(engine->calls()[3], "joinChannel2 tok room 1 " + all);

  jobject found = Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetUserInfoByUid(
      env_, nullptr, handle_, static_cast<jint>(4000000000u), 2);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(getInt(found, "uid")), 4000000000u);
  jobject by_account = Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetUserInfoByUserAccount(
      env_, nullptr, handle_, alice, 2);
  ASSERT_NE(by_account, nullptr);
  auto text = static_cast<jstring>(env_->GetObjectField(
      by_account,
      env_->GetFieldID(env_->GetObjectClass(by_account), "userAccount", "Ljava/lang/String;")));
  const char* chars = env_->GetStringUTFChars(text, nullptr);
  EXPECT_STREQ(chars, "alice");
  env_->ReleaseStringUTFChars(text, chars);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetUserInfoByUid(env_, nullptr, handle_,
                                                                             12, 0),
            nullptr);
  EXPECT_EQ(destroy(), 0);
}

TEST_F(RtcEngineAndroidTest, RaisingJavaCallsAnswerMinusTwoWithTheExceptionCleared) {
  ASSERT_EQ(create(kAppId), 0);
  RtcEngineAndroid* holder = RtcEngineAndroid::fromHandle(handle_);
  RecordingRtcEngine* engine = RecordingRtcEngine::last();
  jstring room = env_->NewStringUTF("room");
  jobject bad_options = options();
  setBool(bad_options, "failChannelProfile", true);
  jobject connection = newObject("io/qovix/rtc2/RtcConnection");
  size_t calls = engine->calls().size();
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelEx(
                env_, nullptr, handle_, nullptr, room, 1, bad_options, connection),
            -2);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel2(
                env_, nullptr, handle_, nullptr, room, 1, bad_options),
            -2);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(engine->calls().size(), calls);
  EXPECT_EQ(holder->spareExHandlerCount(), 0u);
  // setId raising after a successful join: the connection stays filed.
  setBool(connection, "failSetId", true);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelEx(
                env_, nullptr, handle_, nullptr, room, 1, options(), connection),
            -2);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(holder->exHandlerCount(), 1u);
  EXPECT_EQ(destroy(), 0);
}

TEST_F(RtcEngineAndroidTest, RefusalsLogTaggedLinesAndNeverTheToken) {
  qovix::testing::LogCapture log;
  ASSERT_EQ(create(kAppId), 0);
  jstring token = env_->NewStringUTF("secret-token-0123456789");
  jstring room = env_->NewStringUTF("room");
  jobject connection = newObject("io/qovix/rtc2/RtcConnection");
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel(env_, nullptr, handle_,
                                                                        token, nullptr, nullptr, 1),
            -2);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelEx(
                env_, nullptr, handle_, token, room, 1, nullptr, connection),
            -2);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelEx(
                env_, nullptr, handle_, token, room, 1, options(), connection),
            0);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelEx(env_, nullptr, handle_,
                                                                           room, 100),
            0);
  EXPECT_EQ(
      Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRenewToken(env_, nullptr, handle_, token), 0);
  EXPECT_EQ(destroy(), 0);
  EXPECT_EQ(log.count("RtcEngineAndroid android Initialize"), 1);
  EXPECT_EQ(log.count("RtcEngineAndroid joinChannel(): Invalid connection string (NULL)"), 1);
  EXPECT_EQ(log.count("RtcEngineAndroid JoinChannelEx(): Invalid options obj (NULL)"), 1);
  EXPECT_EQ(log.count("RtcEngineAndroid recycle exhandler for conn_id 100"), 1);
  EXPECT_EQ(log.count("RtcEngineAndroid android destroy"), 1);
  EXPECT_EQ(log.count("secret-token"), 0);
  EXPECT_EQ(log.count(kAppId), 0);
}

#define QOVIX_ENGINE_NATIVE(name, signature)                                       \
  {                                                                                \
    const_cast<char*>(#name), const_cast<char*>(signature),                        \
        reinterpret_cast<void*>(&Java_io_qovix_rtc2_internal_RtcEngineImpl_##name) \
  }

TEST_F(RtcEngineAndroidTest, NativesMatchTheJavaDeclarations) {
  // Registering by the Java declarations' signatures fails for any native
  // whose name or parameter types differ; a join then runs through Java.
  const JNINativeMethod natives[] = {
      QOVIX_ENGINE_NATIVE(nativeObjectInit,
                          "(Lio/qovix/rtc2/RtcEngineConfig;)"
                          "Lio/qovix/rtc2/internal/RtcEngineImpl$InitResult;"),
      QOVIX_ENGINE_NATIVE(nativeDestroy, "(J)I"),
      QOVIX_ENGINE_NATIVE(nativeJoinChannel,
                          "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;I)I"),
      QOVIX_ENGINE_NATIVE(nativeJoinChannel2,
                          "(JLjava/lang/String;Ljava/lang/String;I"
                          "Lio/qovix/rtc2/ChannelMediaOptions;)I"),
      QOVIX_ENGINE_NATIVE(nativeJoinChannelEx,
                          "(JLjava/lang/String;Ljava/lang/String;I"
                          "Lio/qovix/rtc2/ChannelMediaOptions;Lio/qovix/rtc2/RtcConnection;)I"),
      QOVIX_ENGINE_NATIVE(nativeJoinChannelWithUserAccount,
                          "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                          "Lio/qovix/rtc2/ChannelMediaOptions;)I"),
      QOVIX_ENGINE_NATIVE(nativeJoinChannelWithUserAccountEx,
                          "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                          "Lio/qovix/rtc2/ChannelMediaOptions;Lio/qovix/rtc2/RtcConnection;)I"),
      QOVIX_ENGINE_NATIVE(nativeUpdateChannelMediaOptions,
                          "(JLio/qovix/rtc2/ChannelMediaOptions;I)I"),
      QOVIX_ENGINE_NATIVE(nativeLeaveChannel, "(J)I"),
      QOVIX_ENGINE_NATIVE(nativeLeaveChannelWithOptions, "(JLio/qovix/rtc2/LeaveChannelOptions;)I"),
      QOVIX_ENGINE_NATIVE(nativeLeaveChannelEx, "(JLjava/lang/String;I)I"),
      QOVIX_ENGINE_NATIVE(nativeRegisterLocalUserAccount,
                          "(JLjava/lang/String;Ljava/lang/String;)I"),
      QOVIX_ENGINE_NATIVE(nativeGetUserInfoByUserAccount,
                          "(JLjava/lang/String;I)Lio/qovix/rtc2/UserInfo;"),
      QOVIX_ENGINE_NATIVE(nativeGetUserInfoByUid, "(JII)Lio/qovix/rtc2/UserInfo;"),
      QOVIX_ENGINE_NATIVE(nativeRenewToken, "(JLjava/lang/String;)I"),
  };
  jclass clazz = env_->GetObjectClass(java_engine_);
  ASSERT_EQ(env_->RegisterNatives(clazz, natives, sizeof(natives) / sizeof(natives[0])), 0);
  ASSERT_EQ(create(kAppId), 0);
  jint result = env_->CallIntMethod(
      java_engine_,
      env_->GetMethodID(clazz, "joinThroughJava", "(JLjava/lang/String;Ljava/lang/String;I)I"),
      handle_, nullptr, env_->NewStringUTF("room"), 3);
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(RecordingRtcEngine::last()->calls().back(), "joinChannel (null) room (null) 3");
  EXPECT_EQ(destroy(), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
