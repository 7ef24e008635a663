#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_JNI_NATIVES_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_JNI_NATIVES_H_

// The exported natives of the io.qovix.base.internal classes.

#include <jni.h>

#define QOVIX_JNI_EXPORT extern "C" __attribute__((visibility("default"))) JNIEXPORT

QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_JniCommon_nativeAddRef(JNIEnv*, jclass,
                                                                                 jlong);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_JniCommon_nativeReleaseRef(JNIEnv*,
                                                                                     jclass, jlong);
QOVIX_JNI_EXPORT jobject JNICALL
Java_io_qovix_base_internal_JniCommon_nativeAllocateByteBuffer(JNIEnv*, jclass, jint);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_JniCommon_nativeFreeByteBuffer(JNIEnv*,
                                                                                         jclass,
                                                                                         jobject);

QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_Logging_nativeEnableLogToDebugOutput(JNIEnv*, jclass, jint);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_Logging_nativeEnableLogThreads(JNIEnv*,
                                                                                         jclass);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_Logging_nativeEnableLogTimeStamps(JNIEnv*,
                                                                                            jclass);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_Logging_nativeLog(JNIEnv*, jclass, jint,
                                                                            jstring, jstring);

QOVIX_JNI_EXPORT jlong JNICALL Java_io_qovix_base_internal_Histogram_nativeCreateCounts(
    JNIEnv*, jclass, jstring, jint, jint, jint);
QOVIX_JNI_EXPORT jlong JNICALL
Java_io_qovix_base_internal_Histogram_nativeCreateEnumeration(JNIEnv*, jclass, jstring, jint);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_Histogram_nativeAddSample(JNIEnv*, jclass,
                                                                                    jlong, jint);

QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyConnectionTypeChanged(JNIEnv*, jobject,
                                                                             jlong);
QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyOfNetworkConnect(JNIEnv*, jobject, jlong,
                                                                        jobject);
QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyOfNetworkDisconnect(JNIEnv*, jobject, jlong,
                                                                           jlong);
QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyOfActiveNetworkList(JNIEnv*, jobject, jlong,
                                                                           jobjectArray);

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_JNI_NATIVES_H_
