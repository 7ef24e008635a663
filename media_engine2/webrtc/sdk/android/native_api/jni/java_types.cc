#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"

#include <atomic>

namespace webrtc {

namespace {

constexpr char kJniHelper[] = "io/qovix/base/internal/JniHelper";

std::atomic<jclass> g_jni_helper_class{nullptr};
std::atomic<jmethodID> g_get_string_bytes{nullptr};
std::atomic<jmethodID> g_get_key{nullptr};
std::atomic<jmethodID> g_get_value{nullptr};
std::atomic<jclass> g_enum_class{nullptr};
std::atomic<jmethodID> g_enum_name{nullptr};
std::atomic<jclass> g_map_class{nullptr};
std::atomic<jmethodID> g_map_entry_set{nullptr};
std::atomic<jmethodID> g_map_put{nullptr};
std::atomic<jclass> g_iterable_class{nullptr};
std::atomic<jmethodID> g_iterable_iterator{nullptr};
std::atomic<jclass> g_iterator_class{nullptr};
std::atomic<jmethodID> g_iterator_has_next{nullptr};
std::atomic<jmethodID> g_iterator_next{nullptr};
std::atomic<jclass> g_integer_class{nullptr};
std::atomic<jmethodID> g_integer_int_value{nullptr};
std::atomic<jmethodID> g_integer_ctor{nullptr};
std::atomic<jclass> g_linked_hash_map_class{nullptr};
std::atomic<jmethodID> g_linked_hash_map_ctor{nullptr};

jclass JniHelperClass(JNIEnv* env) { return LazyGetClass(env, kJniHelper, &g_jni_helper_class); }

JavaLocalRef<jobject> CallJniHelper(JNIEnv* env, const char* name, const char* signature,
                                    std::atomic<jmethodID>* cell, jobject arg) {
  jclass clazz = JniHelperClass(env);
  jmethodID id = LazyGetStaticMethodId(env, clazz, name, signature, cell);
  jobject result = env->CallStaticObjectMethod(clazz, id, arg);
  CHECK_EXCEPTION(env) << "";
  return JavaLocalRef<jobject>(env, result);
}

}  // namespace

std::string JavaToStdString(JNIEnv* env, jstring j_string) {
  JavaLocalRef<jobject> bytes =
      CallJniHelper(env, "getStringBytes", "(Ljava/lang/String;)[B", &g_get_string_bytes, j_string);
  auto array = static_cast<jbyteArray>(bytes.obj());
  const jsize size = env->GetArrayLength(array);
  CHECK_EXCEPTION(env) << "error during GetArrayLength";
  std::string out(static_cast<size_t>(size), '\0');
  env->GetByteArrayRegion(array, 0, size, reinterpret_cast<jbyte*>(&out[0]));
  CHECK_EXCEPTION(env) << "error during GetByteArrayRegion";
  return out;
}

namespace {

// Standard UTF-8 to UTF-16. NewStringUTF takes modified UTF-8, which has no
// four-byte form, so text outside the BMP (emoji) would arrive corrupted;
// building the UTF-16 here keeps it. Malformed bytes become U+FFFD.
std::u16string Utf8ToUtf16(const char* s, size_t n) {
  std::u16string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    size_t need = 0;
    uint32_t min = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      need = 3, cp = b0 & 0x07, min = 0x10000;
    }
    if (need > 0) {
      bool ok = i + need < n;
      for (size_t k = 1; ok && k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
          ok = false;
        } else {
          cp = (cp << 6) | (b & 0x3F);
        }
      }
      if (ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        len = need + 1;
      } else {
        cp = 0xFFFD;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace

JavaLocalRef<jstring> NativeToJavaString(JNIEnv* env, const char* str) {
  return NativeToJavaStdString(env, std::string(str));
}

JavaLocalRef<jstring> NativeToJavaStdString(JNIEnv* env, const std::string& str) {
  std::u16string utf16 = Utf8ToUtf16(str.data(), str.size());
  jstring j_str = env->NewString(reinterpret_cast<const jchar*>(utf16.data()),
                                 static_cast<jsize>(utf16.size()));
  CHECK_EXCEPTION(env) << "error during NewStringUTF";
  return JavaLocalRef<jstring>(env, j_str);
}

std::string JavaEnumNameToStdString(JNIEnv* env, jobject j_enum) {
  jclass clazz = LazyGetClass(env, "java/lang/Enum", &g_enum_class);
  jmethodID id = LazyGetMethodId(env, clazz, "name", "()Ljava/lang/String;", &g_enum_name);
  JavaLocalRef<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(j_enum, id)));
  CHECK_EXCEPTION(env) << "";
  return JavaToStdString(env, name.obj());
}

absl::optional<int32_t> JavaIntegerToOptionalInt(JNIEnv* env, jobject integer) {
  if (JavaRefIsNull(env, integer)) return absl::nullopt;
  jclass clazz = LazyGetClass(env, "java/lang/Integer", &g_integer_class);
  jmethodID id = LazyGetMethodId(env, clazz, "intValue", "()I", &g_integer_int_value);
  jint value = env->CallIntMethod(integer, id);
  CHECK_EXCEPTION(env) << "";
  return value;
}

JavaLocalRef<jobject> IntToJavaInteger(JNIEnv* env, int32_t value) {
  jclass clazz = LazyGetClass(env, "java/lang/Integer", &g_integer_class);
  jmethodID ctor = LazyGetMethodId(env, clazz, "<init>", "(I)V", &g_integer_ctor);
  jobject obj = env->NewObject(clazz, ctor, static_cast<jint>(value));
  CHECK_EXCEPTION(env) << "";
  return JavaLocalRef<jobject>(env, obj);
}

JavaIterableView::JavaIterableView(JNIEnv* env, jobject iterable)
    : env_(env), iterable_(env, env->NewLocalRef(iterable)) {}

JavaIterableView::Cursor::Cursor(JNIEnv* env, const JavaLocalRef<jobject>& iterable) : env_(env) {
  jclass clazz = LazyGetClass(env, "java/lang/Iterable", &g_iterable_class);
  jmethodID id =
      LazyGetMethodId(env, clazz, "iterator", "()Ljava/util/Iterator;", &g_iterable_iterator);
  iterator_ = JavaLocalRef<jobject>(env, env->CallObjectMethod(iterable.obj(), id));
  CHECK_EXCEPTION(env) << "";
  RTC_CHECK(!iterator_.is_null());
  ++(*this);
}

JavaIterableView::Cursor& JavaIterableView::Cursor::operator++() {
  if (AtEnd()) return *this;
  jclass clazz = LazyGetClass(env_, "java/util/Iterator", &g_iterator_class);
  jmethodID has_next = LazyGetMethodId(env_, clazz, "hasNext", "()Z", &g_iterator_has_next);
  jboolean more = env_->CallBooleanMethod(iterator_.obj(), has_next);
  CHECK_EXCEPTION(env_) << "";
  if (!more) {
    iterator_.Reset();
    current_.Reset();
    return *this;
  }
  jmethodID next = LazyGetMethodId(env_, clazz, "next", "()Ljava/lang/Object;", &g_iterator_next);
  jobject element = env_->CallObjectMethod(iterator_.obj(), next);
  CHECK_EXCEPTION(env_) << "";
  current_ = JavaLocalRef<jobject>(env_, element);
  return *this;
}

const JavaLocalRef<jobject>& JavaIterableView::Cursor::operator*() const {
  RTC_CHECK(!AtEnd());
  return current_;
}

JavaIterableView JavaMapEntries(JNIEnv* env, jobject map) {
  jclass clazz = LazyGetClass(env, "java/util/Map", &g_map_class);
  jmethodID id = LazyGetMethodId(env, clazz, "entrySet", "()Ljava/util/Set;", &g_map_entry_set);
  JavaLocalRef<jobject> set(env, env->CallObjectMethod(map, id));
  CHECK_EXCEPTION(env) << "";
  return JavaIterableView(env, set.obj());
}

JavaLocalRef<jobject> JavaMapEntryKey(JNIEnv* env, jobject entry) {
  return CallJniHelper(env, "getKey", "(Ljava/util/Map$Entry;)Ljava/lang/Object;", &g_get_key,
                       entry);
}

JavaLocalRef<jobject> JavaMapEntryValue(JNIEnv* env, jobject entry) {
  return CallJniHelper(env, "getValue", "(Ljava/util/Map$Entry;)Ljava/lang/Object;", &g_get_value,
                       entry);
}

std::map<std::string, std::string> JavaMapToStdStringMap(JNIEnv* env, jobject map) {
  std::map<std::string, std::string> out;
  JavaIterableView entries = JavaMapEntries(env, map);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    jobject entry = (*it).obj();
    JavaLocalRef<jobject> key = JavaMapEntryKey(env, entry);
    JavaLocalRef<jobject> value = JavaMapEntryValue(env, entry);
    out.emplace(JavaToStdString(env, static_cast<jstring>(key.obj())),
                JavaToStdString(env, static_cast<jstring>(value.obj())));
  }
  return out;
}

JavaHashMapWriter::JavaHashMapWriter(JNIEnv* env) : env_(env) {
  jclass clazz = LazyGetClass(env, "java/util/LinkedHashMap", &g_linked_hash_map_class);
  jmethodID ctor = LazyGetMethodId(env, clazz, "<init>", "()V", &g_linked_hash_map_ctor);
  map_ = JavaLocalRef<jobject>(env, env->NewObject(clazz, ctor));
  CHECK_EXCEPTION(env) << "";
}

void JavaHashMapWriter::put(jobject key, jobject value) {
  jclass clazz = LazyGetClass(env_, "java/util/Map", &g_map_class);
  jmethodID put = LazyGetMethodId(
      env_, clazz, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;", &g_map_put);
  jobject previous = env_->CallObjectMethod(map_.obj(), put, key, value);
  CHECK_EXCEPTION(env_) << "";
  if (previous != nullptr) env_->DeleteLocalRef(previous);
}

JavaLocalRef<jobject> NewDirectByteBufferChecked(JNIEnv* env, void* address, jlong capacity) {
  jobject buffer = env->NewDirectByteBuffer(address, capacity);
  CHECK_EXCEPTION(env) << "error NewDirectByteBuffer";
  return JavaLocalRef<jobject>(env, buffer);
}

ScopedJniLocalFrame::ScopedJniLocalFrame(JNIEnv* jni) : jni_(jni) {
  RTC_CHECK(!jni_->PushLocalFrame(0)) << "Failed to PushLocalFrame";
}

ScopedJniLocalFrame::~ScopedJniLocalFrame() { jni_->PopLocalFrame(nullptr); }

}  // namespace webrtc
