// Natives of io.qovix.base.internal.Histogram.

#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/jni_natives.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

jlong JNICALL Java_io_qovix_base_internal_Histogram_nativeCreateCounts(JNIEnv* env, jclass,
                                                                       jstring j_name, jint min,
                                                                       jint max,
                                                                       jint bucket_count) {
  std::string name = webrtc::JavaToStdString(env, j_name);
  return webrtc::JlongFromPointer(
      webrtc::metrics::HistogramFactoryGetCounts(name, min, max, bucket_count));
}

jlong JNICALL Java_io_qovix_base_internal_Histogram_nativeCreateEnumeration(JNIEnv* env, jclass,
                                                                            jstring j_name,
                                                                            jint max) {
  std::string name = webrtc::JavaToStdString(env, j_name);
  return webrtc::JlongFromPointer(webrtc::metrics::HistogramFactoryGetEnumeration(name, max));
}

void JNICALL Java_io_qovix_base_internal_Histogram_nativeAddSample(JNIEnv*, jclass, jlong histogram,
                                                                   jint sample) {
  if (histogram == 0) return;
  webrtc::metrics::HistogramAdd(webrtc::PointerFromJlong<webrtc::metrics::RtcHistogram>(histogram),
                                sample);
}
