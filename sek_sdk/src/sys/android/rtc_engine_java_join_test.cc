// The join driven from Java: the Java engine stand-in makes the real engine
// through its natives (the embedded VM runs with -Xcheck:jni) and joins the
// loopback stand-ins while a second engine, in a child process, is in the
// channel. The events reach Java as packed records, read by the Java reader.
// Then Java pushes PCM and I420 frames into a call and watches them come
// back through its video frame observer, and plays a file made by ffmpeg
// through a media player source of the engine into the channel.

#include <jni.h>
#include <signal.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_fixtures_for_test.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_player_source_ffmpeg.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/sys/android/rtc_engine_android.h"
#include "sek_sdk/src/sys/android/rtc_engine_control_natives.h"
#include "sek_sdk/src/sys/android/rtc_engine_natives.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/jvm/jni_test.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/test_environment.h"

namespace qovix {
namespace rtc {
namespace {

using qovix::testing::kEngineAppId;
using qovix::testing::kEngineChannel;

class RtcEngineJavaJoinTest : public qovix::testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    previous_maker_ = setRtcEngineMaker(&makeRtcEngine);
  }
  void TearDown() override {
    setRtcEngineMaker(previous_maker_);
    JniTest::TearDown();
  }

  jobject newObject(const char* class_name) {
    jclass clazz = env_->FindClass(class_name);
    return env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
  }
  jstring text(const char* value) { return env_->NewStringUTF(value); }
  std::string javaText(jstring value) {
    if (value == nullptr) return "";
    const char* chars = env_->GetStringUTFChars(value, nullptr);
    std::string out(chars);
    env_->ReleaseStringUTFChars(value, chars);
    return out;
  }
  // Waits in Java for a record whose "id:decoded" text starts with `prefix`.
  bool awaitRecord(jobject engine, const std::string& prefix) {
    jclass clazz = env_->GetObjectClass(engine);
    jboolean found = env_->CallBooleanMethod(
        engine, env_->GetMethodID(clazz, "awaitRecord", "(Ljava/lang/String;J)Z"),
        text(prefix.c_str()), static_cast<jlong>(15000));
    EXPECT_FALSE(env_->ExceptionCheck());
    return found == JNI_TRUE;
  }
  std::string decoded(jobject engine) {
    jclass clazz = env_->GetObjectClass(engine);
    auto value = static_cast<jstring>(env_->CallObjectMethod(
        engine, env_->GetMethodID(clazz, "decodedText", "()Ljava/lang/String;")));
    if (env_->ExceptionCheck()) return "(decodedText raised)";
    return javaText(value);
  }

  // Makes the real engine behind `engine` through its creation native; 0
  // when that failed.
  jlong createEngine(jobject engine) {
    jobject config = newObject("io/qovix/rtc2/RtcEngineConfig");
    jclass config_class = env_->GetObjectClass(config);
    env_->SetObjectField(config, env_->GetFieldID(config_class, "appId", "Ljava/lang/String;"),
                         text(kEngineAppId));
    env_->SetIntField(config, env_->GetFieldID(config_class, "channelProfile", "I"), 1);
    env_->SetIntField(config, env_->GetFieldID(config_class, "areaCode", "I"), -1);
    jobject init = Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeObjectInit(env_, engine, config);
    if (init == nullptr) return 0;
    jclass init_class = env_->GetObjectClass(init);
    if (env_->GetIntField(init, env_->GetFieldID(init_class, "result", "I")) != 0) return 0;
    return env_->GetLongField(init, env_->GetFieldID(init_class, "handle", "J"));
  }
  // Calls the int method `name` of `object` from here, as Java code would;
  // -1000 when Java raised (described and cleared).
  jint callInt(jobject object, const char* name, const char* signature, ...) {
    jmethodID method = env_->GetMethodID(env_->GetObjectClass(object), name, signature);
    if (method == nullptr) {
      env_->ExceptionDescribe();
      env_->ExceptionClear();
      return -1000;
    }
    va_list args;
    va_start(args, signature);
    jint result = env_->CallIntMethodV(object, method, args);
    va_end(args);
    if (env_->ExceptionCheck()) {
      env_->ExceptionDescribe();
      env_->ExceptionClear();
      return -1000;
    }
    return result;
  }

  // Joins the engine's second connection as audience 1004 and waits until
  // it sees `uid`: its connection id, 0 when that failed.
  jint joinWatchingAudience(jobject engine, jlong handle, int uid) {
    jobject connection = newObject("io/qovix/rtc2/RtcConnection");
    if (callInt(engine, "joinAsWatchingAudience",
                "(JLjava/lang/String;ILio/qovix/rtc2/RtcConnection;)I", handle,
                text(kEngineChannel), static_cast<jint>(1004), connection) != 0) {
      return 0;
    }
    const jint id = env_->GetIntField(
        connection, env_->GetFieldID(env_->GetObjectClass(connection), "id", "I"));
    if (id <= 0) return 0;
    const std::string seen = "ex" + std::to_string(id) + ":13013:" + std::to_string(uid) + "|";
    return awaitRecord(engine, seen) ? id : 0;
  }
  // The frames the Java observer rendered ("uid connection WxH luma").
  struct Rendered {
    int uid = 0;
    int connection = 0;
    int width = 0;
    int height = 0;
    int luma = 0;
  };
  std::vector<Rendered> renderedFrames(jobject observer) {
    auto rendered_text = static_cast<jstring>(env_->CallObjectMethod(
        observer,
        env_->GetMethodID(env_->GetObjectClass(observer), "renderedText", "()Ljava/lang/String;")));
    EXPECT_FALSE(env_->ExceptionCheck());
    std::stringstream lines(javaText(rendered_text));
    std::vector<Rendered> out;
    std::string line;
    while (std::getline(lines, line, ',')) {
      Rendered r;
      EXPECT_EQ(sscanf(line.c_str(), "%d %d %dx%d %d", &r.uid, &r.connection, &r.width, &r.height,
                       &r.luma),
                5)
          << line;
      out.push_back(r);
    }
    return out;
  }

  // How many frames of `uid` the observer rendered for `connection` at
  // `width` x `height` with a mean luma in [min_luma, max_luma]; every
  // frame of `uid` must be so.
  int framesOf(jobject observer, int uid, jint connection, int width, int height, int min_luma,
               int max_luma) {
    int frames = 0;
    for (const Rendered& r : renderedFrames(observer)) {
      if (r.uid != uid) continue;
      SCOPED_TRACE("frame " + std::to_string(frames));
      EXPECT_EQ(r.connection, connection);
      EXPECT_EQ(r.width, width);
      EXPECT_EQ(r.height, height);
      EXPECT_GE(r.luma, min_luma);
      EXPECT_LE(r.luma, max_luma);
      ++frames;
    }
    return frames;
  }
  // The audience connection and then the main one leave.
  void leaveBoth(jobject engine, jlong handle, jint watching) {
    EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelEx(
                  env_, engine, handle, text(kEngineChannel), watching),
              0);
    EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannel(env_, engine, handle),
              0);
    EXPECT_TRUE(awaitRecord(engine, "13006:")) << decoded(engine);
  }

  RtcEngineMaker previous_maker_ = nullptr;
};

// The product library exports its natives by name; the test binary
// registers those that Java calls.
#define JAVA_NATIVE(name, signature)                                               \
  {                                                                                \
    const_cast<char*>(#name), const_cast<char*>(signature),                        \
        reinterpret_cast<void*>(&Java_io_qovix_rtc2_internal_RtcEngineImpl_##name) \
  }

TEST_F(RtcEngineJavaJoinTest, JavaJoinsAndHearsTheChildEngine) {
  qovix::testing::ScopedTempDir folder("qovix_java_join");
  qovix::testing::ScopedTempDir peer_folder("qovix_java_join_peer");
  qovix::testing::JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder.path(), folder.path(), "");
  platform::setContextProvider(provider);

  jobject engine = newObject("io/qovix/rtc2/internal/RtcEngineImpl");
  const jlong handle = createEngine(engine);
  ASSERT_NE(handle, 0);
  jclass engine_class = env_->GetObjectClass(engine);
  const JNINativeMethod join_native =
      JAVA_NATIVE(nativeJoinChannel2,
                  "(JLjava/lang/String;Ljava/lang/String;ILio/qovix/rtc2/ChannelMediaOptions;)I");
  ASSERT_EQ(env_->RegisterNatives(engine_class, &join_native, 1), 0);
  jint joined = env_->CallIntMethod(engine,
                                    env_->GetMethodID(engine_class, "joinAsBroadcaster",
                                                      "(JLjava/lang/String;Ljava/lang/String;I)I"),
                                    handle, nullptr, text(kEngineChannel), static_cast<jint>(1003));
  if (env_->ExceptionCheck()) env_->ExceptionDescribe();
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(joined, 0);
  // Join success (channel, user, elapsed, first join), connected by a join
  // success, the child's arrival.
  EXPECT_TRUE(awaitRecord(engine, std::string("13001:") + kEngineChannel + "|1003|"))
      << decoded(engine);
  EXPECT_TRUE(awaitRecord(engine, "14028:3|1")) << decoded(engine);
  // The child joins while Java is in and stays until told to leave; it must
  // see 1003 come and go.
  qovix::testing::PeerProcess peer;
  std::vector<std::string> argv = {qovix::testing::buildDir() + "/testing/join/engine_join_peer",
                                   "--folder",
                                   peer_folder.path(),
                                   "--uid",
                                   "1002",
                                   "--expect-joined",
                                   "1003",
                                   "--expect-offline",
                                   "1003",
                                   "--ready-fd",
                                   "3"};
  ASSERT_TRUE(qovix::testing::appendStandInArguments(servers, folder.file("ca.pem"), &argv));
  qovix::testing::ReadyPipe ready;
  peer.passDescriptor(ready.writer());
  ASSERT_TRUE(peer.start(argv));
  ready.closeWriter();

  EXPECT_TRUE(awaitRecord(engine, "13013:1002|")) << decoded(engine);
  // Java leaves only once the child has seen it.
  EXPECT_TRUE(ready.wait(std::chrono::seconds(60)));

  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannel(env_, engine, handle), 0);
  EXPECT_TRUE(awaitRecord(engine, "13006:")) << decoded(engine);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDestroy(env_, engine, handle), 0);

  // The child saw 1003 come and go, then leaves itself.
  EXPECT_TRUE(peer.signal(SIGUSR1));
  EXPECT_EQ(peer.wait(std::chrono::seconds(60)), 0) << peer.output() << peer.errorOutput();
  const std::string output = peer.output();
  for (const char* line :
       {"event: userJoined 1003\n", "event: userOffline 1003 0\n", "peer done\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
  }
  platform::setContextProvider(nullptr);
  servers.stop();
}

// One Java engine, two connections in one channel: the main one joins as a
// broadcaster that publishes only what Java pushes (stereo PCM through a
// direct buffer, I420 through a byte array, both from a Java loop on the
// media clock), the second as an audience. The video frame observer Java
// registered first gets the broadcaster's pictures back on the engine's
// threads, decoded at their size and brightness, and the audience
// connection's events tell Java that the pushed audio is decoded.
TEST_F(RtcEngineJavaJoinTest, JavaPushesMediaAndItsObserverGetsTheFramesBack) {
  qovix::testing::ScopedTempDir folder("qovix_java_push");
  qovix::testing::JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder.path(), folder.path(), "");
  platform::setContextProvider(provider);
  // The encoder's set-up does not depend on how this machine reports its
  // processor clock.
  VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });

  jobject engine = newObject("io/qovix/rtc2/internal/RtcEngineImpl");
  const jlong handle = createEngine(engine);
  ASSERT_NE(handle, 0);
  const JNINativeMethod natives[] = {
      JAVA_NATIVE(nativeJoinChannel2,
                  "(JLjava/lang/String;Ljava/lang/String;ILio/qovix/rtc2/ChannelMediaOptions;)I"),
      JAVA_NATIVE(nativeJoinChannelEx,
                  "(JLjava/lang/String;Ljava/lang/String;ILio/qovix/rtc2/ChannelMediaOptions;"
                  "Lio/qovix/rtc2/RtcConnection;)I"),
      JAVA_NATIVE(nativeSetExternalAudioSource, "(JZIII)I"),
      JAVA_NATIVE(nativePushExternalAudioFrameRawData, "(JLjava/nio/ByteBuffer;JIIIII)I"),
      JAVA_NATIVE(nativeSetExternalVideoSource, "(JZZZ)I"),
      JAVA_NATIVE(nativePushExternalQovixVideoFrame, "(JI[BIIIIIIIJI)I"),
      JAVA_NATIVE(nativeRegisterVideoFrameObserver, "(JLjava/lang/Object;)I"),
  };
  ASSERT_EQ(env_->RegisterNatives(env_->GetObjectClass(engine), natives,
                                  sizeof(natives) / sizeof(natives[0])),
            0);

  // The observer comes before the joins, so both connections take it.
  jobject observer = newObject("io/qovix/testing/RenderedFrames");
  EXPECT_EQ(callInt(engine, "nativeRegisterVideoFrameObserver", "(JLjava/lang/Object;)I", handle,
                    observer),
            0);
  ASSERT_EQ(callInt(engine, "joinAsPushingBroadcaster", "(JLjava/lang/String;I)I", handle,
                    text(kEngineChannel), static_cast<jint>(1003)),
            0);
  ASSERT_TRUE(awaitRecord(engine, std::string("13001:") + kEngineChannel + "|1003|"))
      << decoded(engine);
  const jint watching = joinWatchingAudience(engine, handle, 1003);
  ASSERT_GT(watching, 0) << decoded(engine);
  const std::string ex = "ex" + std::to_string(watching) + ":";

  // Java pushes until the audience connection decodes the broadcaster's
  // audio and the observer has its pictures.
  jclass push_class = env_->FindClass("io/qovix/testing/EnginePushRun");
  ASSERT_NE(push_class, nullptr);
  jmethodID push = env_->GetStaticMethodID(
      push_class, "push",
      "(Lio/qovix/rtc2/internal/RtcEngineImpl;JLio/qovix/testing/RenderedFrames;IILjava/lang/"
      "String;J)Ljava/lang/String;");
  ASSERT_NE(push, nullptr);
  constexpr int kFrames = 10;
  auto outcome = static_cast<jstring>(env_->CallStaticObjectMethod(
      push_class, push, engine, handle, observer, static_cast<jint>(1003),
      static_cast<jint>(kFrames), text((ex + "14040:1003|2|").c_str()), static_cast<jlong>(30000)));
  if (env_->ExceptionCheck()) env_->ExceptionDescribe();
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(javaText(outcome), "ok") << decoded(engine);

  // Every frame of 1003 came through the audience connection at the pushed
  // size, about as bright as Java made it (the codec keeps a flat picture
  // within a few steps).
  // Only 1003's, through the audience connection, about as bright as Java
  // made them.
  const int frames = framesOf(observer, 1003, watching, 320, 180, 172, 188);
  EXPECT_EQ(renderedFrames(observer).size(), static_cast<size_t>(frames));
  EXPECT_GE(frames, kFrames);
  leaveBoth(engine, handle, watching);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDestroy(env_, engine, handle), 0);
  VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  platform::setContextProvider(nullptr);
  servers.stop();
}

// The states a media player source reports (on the player's workers).
class SourceStates : public IMediaPlayerSourceObserver {
 public:
  void onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                  media::base::MEDIA_PLAYER_ERROR error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(std::to_string(state) + "/" + std::to_string(error));
    changed_.notify_all();
  }
  void onPositionChanged(int64_t) override {}
  void onCompleted() override {}
  bool waitFor(const std::string& state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(15), [&] {
      return std::find(states_.begin(), states_.end(), state) != states_.end();
    });
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ::testing::PrintToString(states_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> states_;
};

// Java makes a media player source through the engine, opens an MP4 that
// ffmpeg made (320x240 pictures and a 1 kHz tone) and joins as a
// broadcaster that publishes only the player's audio and video; once a
// second connection of the same engine, an audience, is in, Java plays the
// file and the audience decodes both: the remote audio reaches the
// decoding state and the video frame observer renders the file's pictures
// at their size. Destroying the source through Java then leaves no source
// of that id.
TEST_F(RtcEngineJavaJoinTest, JavaPlaysAFileThroughAPlayerSourceIntoTheChannel) {
  qovix::testing::ScopedTempDir folder("qovix_java_player");
  const std::string clip = makeToneVideo(folder.path(), "clip.mp4", 4.0);
  ASSERT_FALSE(clip.empty());
  qovix::testing::JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder.path(), folder.path(), "");
  platform::setContextProvider(provider);
  VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  // This platform has no Java media layer: sources decode with ffmpeg.
  MediaPlayerSourceFfmpeg::install();

  jobject engine = newObject("io/qovix/rtc2/internal/RtcEngineImpl");
  const jlong handle = createEngine(engine);
  ASSERT_NE(handle, 0);
  const JNINativeMethod natives[] = {
      JAVA_NATIVE(nativeJoinChannel2,
                  "(JLjava/lang/String;Ljava/lang/String;ILio/qovix/rtc2/ChannelMediaOptions;)I"),
      JAVA_NATIVE(nativeJoinChannelEx,
                  "(JLjava/lang/String;Ljava/lang/String;ILio/qovix/rtc2/ChannelMediaOptions;"
                  "Lio/qovix/rtc2/RtcConnection;)I"),
      JAVA_NATIVE(nativeRegisterVideoFrameObserver, "(JLjava/lang/Object;)I"),
      JAVA_NATIVE(nativeCreateMediaPlayerSource, "(J)I"),
      JAVA_NATIVE(nativeMediaPlayerSourceOpen, "(JILjava/lang/String;J)I"),
      JAVA_NATIVE(nativeMediaPlayerSourcePlay, "(JI)I"),
      JAVA_NATIVE(nativeMediaPlayerSourceGetState, "(JI)I"),
      JAVA_NATIVE(nativeMediaPlayerSourceDestroy, "(JI)I"),
  };
  ASSERT_EQ(env_->RegisterNatives(env_->GetObjectClass(engine), natives,
                                  sizeof(natives) / sizeof(natives[0])),
            0);

  const jint source_id = callInt(engine, "nativeCreateMediaPlayerSource", "(J)I", handle);
  ASSERT_GE(source_id, 0);
  // Java has no source observer of its own: the test listens natively.
  SourceStates states;
  qovix_refptr<IMediaPlayerSource> source =
      RtcEngineAndroid::fromHandle(handle)->engine()->getMediaPlayerSource(source_id);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->registerPlayerSourceObserver(&states), 0);
  ASSERT_EQ(callInt(engine, "nativeMediaPlayerSourceOpen", "(JILjava/lang/String;J)I", handle,
                    source_id, text(clip.c_str()), static_cast<jlong>(0)),
            0);
  ASSERT_TRUE(states.waitFor(std::to_string(media::base::PLAYER_OPENED) + "/0")) << states.text();

  jobject observer = newObject("io/qovix/testing/RenderedFrames");
  EXPECT_EQ(callInt(engine, "nativeRegisterVideoFrameObserver", "(JLjava/lang/Object;)I", handle,
                    observer),
            0);
  ASSERT_EQ(callInt(engine, "joinAsPlayerBroadcaster", "(JLjava/lang/String;II)I", handle,
                    text(kEngineChannel), static_cast<jint>(1003), source_id),
            0);
  ASSERT_TRUE(awaitRecord(engine, std::string("13001:") + kEngineChannel + "|1003|"))
      << decoded(engine);
  const jint watching = joinWatchingAudience(engine, handle, 1003);
  ASSERT_GT(watching, 0) << decoded(engine);
  const std::string ex = "ex" + std::to_string(watching) + ":";
  // Played once the audience is in: its first picture is the file's first
  // key frame.
  ASSERT_EQ(callInt(engine, "nativeMediaPlayerSourcePlay", "(JI)I", handle, source_id), 0);
  // The player's tone is decoded, and its pictures rendered.
  EXPECT_TRUE(awaitRecord(engine, ex + "14040:1003|2|")) << decoded(engine);
  constexpr int kFrames = 10;
  jclass observer_class = env_->GetObjectClass(observer);
  const jboolean rendered_all = env_->CallBooleanMethod(
      observer, env_->GetMethodID(observer_class, "awaitRendered", "(IIJ)Z"),
      static_cast<jint>(1003), static_cast<jint>(kFrames), static_cast<jlong>(15000));
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_TRUE(rendered_all) << decoded(engine);
  // testsrc2 is a bright, busy picture; a decoding failure is flat.
  EXPECT_GE(framesOf(observer, 1003, watching, 320, 240, 41, 255), kFrames);
  leaveBoth(engine, handle, watching);
  source->unregisterPlayerSourceObserver(&states);
  source = nullptr;
  EXPECT_EQ(callInt(engine, "nativeMediaPlayerSourceDestroy", "(JI)I", handle, source_id), 0);
  // No source of that id any more.
  EXPECT_EQ(callInt(engine, "nativeMediaPlayerSourceGetState", "(JI)I", handle, source_id), -3);
  EXPECT_EQ(Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDestroy(env_, engine, handle), 0);
  VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  platform::setContextProvider(nullptr);
  servers.stop();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
