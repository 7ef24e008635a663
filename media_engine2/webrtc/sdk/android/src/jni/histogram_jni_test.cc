// The natives of the Java Histogram class.

#include <map>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "testing/jvm/test_jvm.h"

namespace webrtc {
namespace {

TEST(HistogramJniTest, NothingIsRecordedWithoutTheRegistry) {
  EXPECT_EQ(metrics::HistogramFactoryGetCounts("Off.Counts", 1, 100, 50), nullptr);
  JNIEnv* env = qovix::testing::testJniEnv();
  jclass clazz = env->FindClass("io/qovix/base/internal/Histogram");
  jmethodID create = env->GetStaticMethodID(
      clazz, "createCounts", "(Ljava/lang/String;III)Lio/qovix/base/internal/Histogram;");
  jmethodID handle = env->GetMethodID(clazz, "handle", "()J");
  jmethodID add = env->GetMethodID(clazz, "addSample", "(I)V");
  jobject histogram = env->CallStaticObjectMethod(
      clazz, create, NativeToJavaString(env, "Off.Java").obj(), 1, 10, 5);
  EXPECT_EQ(env->CallLongMethod(histogram, handle), 0);
  env->CallVoidMethod(histogram, add, 3);  // handle 0: nothing happens
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_TRUE(metrics::Samples("Off.Java").empty());
}

TEST(HistogramJniTest, SamplesFromJavaAreReadBack) {
  metrics::Enable();
  JNIEnv* env = qovix::testing::testJniEnv();
  jclass clazz = env->FindClass("io/qovix/base/internal/Histogram");
  jmethodID counts = env->GetStaticMethodID(
      clazz, "createCounts", "(Ljava/lang/String;III)Lio/qovix/base/internal/Histogram;");
  jmethodID enumeration = env->GetStaticMethodID(
      clazz, "createEnumeration", "(Ljava/lang/String;I)Lio/qovix/base/internal/Histogram;");
  jmethodID handle = env->GetMethodID(clazz, "handle", "()J");
  jmethodID add = env->GetMethodID(clazz, "addSample", "(I)V");
  jobject c = env->CallStaticObjectMethod(clazz, counts,
                                          NativeToJavaString(env, "Java.Counts").obj(), 1, 50, 10);
  jobject e = env->CallStaticObjectMethod(clazz, enumeration,
                                          NativeToJavaString(env, "Java.Enum").obj(), 3);
  EXPECT_EQ(env->CallLongMethod(c, handle),
            JlongFromPointer(metrics::HistogramFactoryGetCounts("Java.Counts", 0, 0, 0)));
  for (int sample : {7, 7, 99}) env->CallVoidMethod(c, add, sample);
  env->CallVoidMethod(e, add, 2);
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(metrics::Samples("Java.Counts"), (std::map<int, int>{{7, 2}, {50, 1}}));
  EXPECT_EQ(metrics::Samples("Java.Enum"), (std::map<int, int>{{2, 1}}));
}

}  // namespace
}  // namespace webrtc
