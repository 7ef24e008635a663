// Conversions between Java and native values against the embedded JavaVM.

#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "testing/jvm/jni_test.h"

namespace webrtc {
namespace {

class JavaTypesTest : public qovix::testing::JniTest {
 protected:
  jstring JavaStringFromUtf16(const std::u16string& text) {
    return env_->NewString(reinterpret_cast<const jchar*>(text.data()),
                           static_cast<jsize>(text.size()));
  }
};

TEST_F(JavaTypesTest, StringsCrossBothWaysAsExactUtf8) {
  struct Case {
    std::u16string java;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"gr\u00fc\u00dfe \u4e16\u754c",
       "gr\xc3\xbc\xc3\x9f"
       "e \xe4\xb8\x96\xe7\x95\x8c"},
      {u"emoji \U0001F600!", "emoji \xf0\x9f\x98\x80!"},
      {std::u16string(u"nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const Case& c : cases) {
    jstring j = JavaStringFromUtf16(c.java);
    EXPECT_EQ(JavaToStdString(env_, j), c.utf8);
    JavaLocalRef<jstring> back = NativeToJavaStdString(env_, c.utf8);
    EXPECT_EQ(env_->GetStringLength(back.obj()), static_cast<jsize>(c.java.size()));
    std::u16string chars(c.java.size(), u'\0');
    env_->GetStringRegion(back.obj(), 0, static_cast<jsize>(chars.size()),
                          reinterpret_cast<jchar*>(&chars[0]));
    EXPECT_EQ(chars, c.java);
  }
}

TEST_F(JavaTypesTest, MalformedUtf8BecomesReplacementCharacters) {
  JavaLocalRef<jstring> j = NativeToJavaString(env_,
                                               "a\xff"
                                               "b\xe4\xb8");
  EXPECT_EQ(JavaToStdString(env_, j.obj()),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd\xef\xbf\xbd");
}

TEST_F(JavaTypesTest, IntegersAndNull) {
  EXPECT_FALSE(JavaIntegerToOptionalInt(env_, nullptr).has_value());
  for (int32_t value : {0, -5, 2147483647}) {
    JavaLocalRef<jobject> boxed = IntToJavaInteger(env_, value);
    auto back = JavaIntegerToOptionalInt(env_, boxed.obj());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, value);
  }
}

TEST_F(JavaTypesTest, EnumNames) {
  JavaLocalRef<jclass> clazz =
      GetClassFromLoader(env_, "io/qovix/base/internal/NetworkMonitorAutoDetect$ConnectionType");
  jfieldID field =
      env_->GetStaticFieldID(clazz.obj(), "CONNECTION_WIFI",
                             "Lio/qovix/base/internal/NetworkMonitorAutoDetect$ConnectionType;");
  jobject wifi = env_->GetStaticObjectField(clazz.obj(), field);
  EXPECT_EQ(JavaEnumNameToStdString(env_, wifi), "CONNECTION_WIFI");
}

TEST_F(JavaTypesTest, MapsWrittenAndReadBackInOrder) {
  JavaHashMapWriter writer(env_);
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"z-key", "last letter"}, {"schl\xc3\xbcssel", "wert \xe2\x82\xac"}, {"", "empty key"}};
  for (const auto& e : entries) {
    writer.put(NativeToJavaStdString(env_, e.first).obj(),
               NativeToJavaStdString(env_, e.second).obj());
  }
  // Putting a key again replaces its value in Java.
  writer.put(NativeToJavaString(env_, "z-key").obj(), NativeToJavaString(env_, "again").obj());
  std::map<std::string, std::string> native = JavaMapToStdStringMap(env_, writer.map().obj());
  ASSERT_EQ(native.size(), 3u);
  EXPECT_EQ(native["z-key"], "again");
  EXPECT_EQ(native["schl\xc3\xbcssel"], "wert \xe2\x82\xac");
  EXPECT_EQ(native[""], "empty key");

  // The iteration order of the LinkedHashMap is the insertion order.
  std::vector<std::string> keys;
  JavaIterableView view = JavaMapEntries(env_, writer.map().obj());
  for (auto it = view.begin(); it != view.end(); ++it) {
    JavaLocalRef<jobject> key = JavaMapEntryKey(env_, (*it).obj());
    keys.push_back(JavaToStdString(env_, static_cast<jstring>(key.obj())));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"z-key", "schl\xc3\xbcssel", ""}));
}

TEST_F(JavaTypesTest, EmptyMapGivesEmptyMap) {
  JavaHashMapWriter writer(env_);
  EXPECT_TRUE(JavaMapToStdStringMap(env_, writer.map().obj()).empty());
}

TEST_F(JavaTypesTest, ArraysConvertElementByElement) {
  jclass string_class = env_->FindClass("java/lang/String");
  auto to_string = [](JNIEnv* env, const JavaLocalRef<jobject>& element) {
    return element.is_null() ? std::string("<null>")
                             : JavaToStdString(env, static_cast<jstring>(element.obj()));
  };
  jobjectArray empty = env_->NewObjectArray(0, string_class, nullptr);
  EXPECT_TRUE(JavaArrayToVector<std::string>(env_, empty, to_string).empty());

  jobjectArray array = env_->NewObjectArray(3, string_class, nullptr);
  env_->SetObjectArrayElement(array, 0, NativeToJavaString(env_, "eins").obj());
  env_->SetObjectArrayElement(array, 2, NativeToJavaString(env_, "dr\xc3\xbc").obj());
  EXPECT_EQ(JavaArrayToVector<std::string>(env_, array, to_string),
            (std::vector<std::string>{"eins", "<null>", "dr\xc3\xbc"}));
}

TEST_F(JavaTypesTest, LocalFrameFreesItsReferences) {
  jobject weak = nullptr;
  {
    ScopedJniLocalFrame frame(env_);
    jobject inside = IntToJavaInteger(env_, 424242).Release();
    weak = env_->NewWeakGlobalRef(inside);
  }
  // Only the frame held the object; popping it let the collector take it.
  jclass system = env_->FindClass("java/lang/System");
  env_->CallStaticVoidMethod(system, env_->GetStaticMethodID(system, "gc", "()V"));
  EXPECT_TRUE(JavaRefIsNull(env_, weak));
  env_->DeleteWeakGlobalRef(weak);
}

}  // namespace
}  // namespace webrtc
