// The Android renderer against the embedded JavaVM (-Xcheck:jni) with the
// SurfaceEglRendererHelper stand-in: the view, mode and mirror transitions,
// frames reaching the helper on the render worker, the refusals, and a
// helper that stalls without holding up the frame source.

#include "media_engine2/qovix/modules/video_render/android/video_renderer_android.h"

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/utils/jni/java_view.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "testing/jvm/test_jvm.h"

namespace webrtc {
namespace {

constexpr char kHelper[] = "io/qovix/rtc2/internal/SurfaceEglRendererHelper";

VideoFrame makeFrame(int width, int height) {
  return VideoFrame::Builder()
      .set_video_frame_buffer(I420Buffer::Create(width, height))
      .set_timestamp_ms(1)
      .build();
}

class VideoRendererAndroidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    qovix::commons::initUtilities();
    ASSERT_EQ(env_->PushLocalFrame(128), 0);
    callStatic("reset");
    worker_ = qovix::commons::utilitiesContext()->threadPool->getOrCreateWorker(
        "VideoRenderDeviceWorker", 0);
    ASSERT_TRUE(worker_);
  }
  void TearDown() override {
    callStatic("reset");
    worker_.reset();
    for (jobject view : views_) env_->DeleteGlobalRef(view);
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->PopLocalFrame(nullptr);
    qovix::commons::uninitUtilities();
  }

  void callStatic(const char* name) {
    jclass clazz = env_->FindClass(kHelper);
    env_->CallStaticVoidMethod(clazz, env_->GetStaticMethodID(clazz, name, "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
  }
  void setStaticBool(const char* field, bool value) {
    jclass clazz = env_->FindClass(kHelper);
    env_->SetStaticBooleanField(clazz, env_->GetStaticFieldID(clazz, field, "Z"), value);
  }
  int helperCount() {
    jclass clazz = env_->FindClass(kHelper);
    return env_->CallStaticIntMethod(clazz, env_->GetStaticMethodID(clazz, "helperCount", "()I"));
  }
  // The calls helper `index` recorded.
  std::vector<std::string> calls(int index) {
    jclass clazz = env_->FindClass(kHelper);
    jobject helper = env_->CallStaticObjectMethod(
        clazz,
        env_->GetStaticMethodID(clazz, "helper",
                                "(I)Lio/qovix/rtc2/internal/SurfaceEglRendererHelper;"),
        index);
    std::vector<std::string> result;
    if (helper == nullptr) return result;
    auto list = static_cast<jobjectArray>(env_->CallObjectMethod(
        helper, env_->GetMethodID(clazz, "callList", "()[Ljava/lang/String;")));
    for (jsize i = 0; i < env_->GetArrayLength(list); ++i) {
      auto text = static_cast<jstring>(env_->GetObjectArrayElement(list, i));
      const char* chars = env_->GetStringUTFChars(text, nullptr);
      result.push_back(chars);
      env_->ReleaseStringUTFChars(text, chars);
    }
    return result;
  }
  void* newView() {
    jclass clazz = env_->FindClass("android/view/View");
    jobject view = env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
    views_.push_back(env_->NewGlobalRef(view));  // kept alive for the test
    return qovix::commons::registerJavaView(view);
  }
  // Waits until the render worker ran everything posted so far.
  void flush() { worker_->flushTasks(QOVIX_FROM_HERE); }

  JNIEnv* env_ = nullptr;
  std::shared_ptr<qovix::commons::BaseWorker> worker_;
  std::vector<jobject> views_;
};

TEST_F(VideoRendererAndroidTest, ViewModeAndMirrorTransitions) {
  auto renderer = std::make_unique<VideoRendererAndroid>(worker_);
  void* first = newView();
  void* second = newView();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Before a view: mode and mirror are kept for the helper's init.
  EXPECT_EQ(renderer->SetRenderMode(1), 0);
  EXPECT_EQ(renderer->SetMirror(true), 0);
  EXPECT_EQ(renderer->SetView(first), 0);
  flush();
  ASSERT_EQ(helperCount(), 1);
  // The current mode makes no Java call; a new one does.
  EXPECT_EQ(renderer->SetRenderMode(1), 0);
  EXPECT_EQ(renderer->SetRenderMode(3), 0);
  EXPECT_EQ(renderer->SetMirror(true), 0);
  EXPECT_EQ(renderer->SetMirror(false), 0);
  // The same view keeps its helper; another one replaces it.
  EXPECT_EQ(renderer->SetView(first), 0);
  flush();
  EXPECT_EQ(helperCount(), 1);
  EXPECT_EQ(renderer->SetView(second), 0);
  flush();
  ASSERT_EQ(helperCount(), 2);
  EXPECT_EQ(calls(0),
            (std::vector<std::string>{"init:true:1", "mode:3", "mirror:false", "dispose"}));
  EXPECT_EQ(calls(1), (std::vector<std::string>{"init:false:3"}));
  // A view key of 0 (or one nobody registered) unsets the view.
  EXPECT_EQ(renderer->SetView(nullptr), 0);
  flush();
  EXPECT_EQ(calls(1), (std::vector<std::string>{"init:false:3", "dispose"}));
  EXPECT_EQ(renderer->UnsetView(), 0);  // nothing left to release
  EXPECT_EQ(helperCount(), 2);
}

TEST_F(VideoRendererAndroidTest, FramesReachTheHelperAndTheDrawnCount) {
  auto renderer = std::make_unique<VideoRendererAndroid>(worker_);
  // Without a helper a frame is dropped without any Java call.
  renderer->OnFrame(makeFrame(64, 48));
  flush();
  EXPECT_EQ(renderer->GetFrameDrawn(), 0);
  EXPECT_EQ(helperCount(), 0);
  ASSERT_EQ(renderer->SetView(newView()), 0);
  flush();
  renderer->OnFrame(makeFrame(64, 48));
  flush();
  renderer->OnFrame(makeFrame(32, 16));
  flush();
  EXPECT_EQ(renderer->GetFrameDrawn(), 2);
  EXPECT_EQ(calls(0), (std::vector<std::string>{"init:false:2", "frame:64x48", "frame:32x16"}));
  // Destroying the renderer with a view disposes the helper before it
  // returns.
  renderer.reset();
  EXPECT_EQ(calls(0).back(), "dispose");
}

TEST_F(VideoRendererAndroidTest, HelperThatCannotBeMadeOrInitialisedDrawsNothing) {
  struct Case {
    const char* refusal;
    int helpers;
  };
  const Case cases[] = {{"refuseNewInstance", 0}, {"refuseInit", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    callStatic("reset");
    setStaticBool(c.refusal, true);
    auto renderer = std::make_unique<VideoRendererAndroid>(worker_);
    ASSERT_EQ(renderer->SetView(newView()), 0);
    renderer->OnFrame(makeFrame(16, 16));
    flush();
    EXPECT_EQ(renderer->GetFrameDrawn(), 0);
    EXPECT_EQ(renderer->SetRenderMode(1), 0);  // kept for the next helper
    EXPECT_EQ(helperCount(), c.helpers);
    if (c.helpers == 1) {
      EXPECT_EQ(calls(0), std::vector<std::string>{"init:false:2"});
    }
  }
}

TEST_F(VideoRendererAndroidTest, StalledHelperDoesNotHoldTheFrameSource) {
  auto renderer = std::make_unique<VideoRendererAndroid>(worker_);
  ASSERT_EQ(renderer->SetView(newView()), 0);
  flush();
  callStatic("stallFrames");
  // The first frame holds the worker inside Java; the rest only replace the
  // one waiting, and this thread never waits for Java.
  for (int i = 0; i < 50; ++i) renderer->OnFrame(makeFrame(16 + 2 * i, 16));
  // The frame in Java and the newest one are drawn, each of the others was
  // replaced while waiting; on a loaded machine the worker may not have
  // taken any frame yet, and then only the newest is drawn.
  const int dropped = renderer->FramesDropped();
  EXPECT_GE(dropped, 48);
  EXPECT_LE(dropped, 49);
  callStatic("releaseStall");
  flush();
  flush();
  EXPECT_EQ(renderer->GetFrameDrawn(), 50 - dropped);
  EXPECT_EQ(calls(0).back(), "frame:114x16");  // the newest frame came last
}

TEST_F(VideoRendererAndroidTest, MakerInstallsTheAndroidRenderer) {
  InstallAndroidVideoRendererMaker();
  std::shared_ptr<VideoRenderer> renderer = CreateVideoRenderer(worker_);
  EXPECT_NE(dynamic_cast<VideoRendererAndroid*>(renderer.get()), nullptr);
  EXPECT_NE(dynamic_cast<NullVideoRenderer*>(CreateVideoRenderer(nullptr).get()), nullptr);
  SetPlatformVideoRendererMaker(nullptr);
}

}  // namespace
}  // namespace webrtc
