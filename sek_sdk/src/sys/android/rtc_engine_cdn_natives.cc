// The CDN publishing natives: publish and unpublish URLs, the transcoding
// layout and the injected streams, whose configurations come packed.

#include <jni.h>

#include <vector>

#include "sek_sdk/src/sys/android/cdn_records.h"
#include "sek_sdk/src/sys/android/native_support.h"
#include "sek_sdk/src/sys/android/rtc_engine_control_natives.h"
#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {
namespace {

// A private copy of the array's bytes (empty for null); false when Java
// raised (cleared).
bool copyBytes(JNIEnv* env, jbyteArray array, const char* site, std::vector<uint8_t>* out) {
  out->clear();
  if (array == nullptr) return true;
  jsize length = env->GetArrayLength(array);
  if (length <= 0) return true;
  out->resize(static_cast<size_t>(length));
  env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(out->data()));
  return !javaRaised(env, site);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

using qovix::rtc::engineHolder;
using qovix::rtc::errorResult;
using qovix::rtc::JavaChars;
using qovix::rtc::kErrInvalidArgument;
using qovix::rtc::kErrNotInitialized;
using qovix::rtc::RtcEngineAndroid;

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAddPublishStreamUrl(
    JNIEnv* env, jobject, jlong handle, jstring url, jboolean transcoding_enabled) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  JavaChars url_chars(env, url);
  return holder->engine()->addPublishStreamUrl(url_chars.get(), transcoding_enabled == 1);
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRemovePublishStreamUrl(JNIEnv* env,
                                                                                    jobject,
                                                                                    jlong handle,
                                                                                    jstring url) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  JavaChars url_chars(env, url);
  return holder->engine()->removePublishStreamUrl(url_chars.get());
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLiveTranscoding(
    JNIEnv* env, jobject, jlong handle, jbyteArray transcoding) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  std::vector<uint8_t> bytes;
  if (!qovix::rtc::copyBytes(env, transcoding, "setLiveTranscoding", &bytes) || bytes.empty()) {
    return errorResult(kErrInvalidArgument);
  }
  qovix::rtc::TranscodingRecord record;
  // A truncated or over-counted record never reaches the engine.
  if (qovix::rtc::readTranscodingRecord(bytes.data(), bytes.size(), &record) != 0)
    return errorResult(kErrInvalidArgument);
  return holder->engine()->setLiveTranscoding(record.transcoding());
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAddInjectStreamUrl(
    JNIEnv* env, jobject, jlong handle, jstring url, jbyteArray config) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  std::vector<uint8_t> bytes;
  if (!qovix::rtc::copyBytes(env, config, "addInjectStreamUrl", &bytes) || bytes.empty()) {
    return errorResult(kErrInvalidArgument);
  }
  qovix::rtc::InjectStreamConfig record;
  if (qovix::rtc::readInjectStreamRecord(bytes.data(), bytes.size(), &record) != 0)
    return errorResult(kErrInvalidArgument);
  JavaChars url_chars(env, url);
  return holder->engine()->addInjectStreamUrl(url_chars.get(), record);
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRemoveInjectStreamUrl(JNIEnv* env,
                                                                                   jobject,
                                                                                   jlong handle,
                                                                                   jstring url) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  JavaChars url_chars(env, url);
  return holder->engine()->removeInjectStreamUrl(url_chars.get());
}
