#ifndef SEK_SDK_SRC_SYS_ANDROID_RTC_ENGINE_NATIVES_H_
#define SEK_SDK_SRC_SYS_ANDROID_RTC_ENGINE_NATIVES_H_

// The exported natives of io.qovix.rtc2.internal.RtcEngineImpl that create
// and destroy the engine and join and leave channels, and the library's load
// hook. Every native but nativeDestroy finds its holder through the handle
// and answers -7 (null for object results) when the handle is 0, names no
// live holder, or the holder has no engine. A Java exception raised by any
// call into Java is described, cleared and logged; the native then answers
// -2 (or null).

#include <jni.h>

#define QOVIX_RTC_JNI_EXPORT extern "C" __attribute__((visibility("default"))) JNIEXPORT

QOVIX_RTC_JNI_EXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved);

QOVIX_RTC_JNI_EXPORT jobject JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeObjectInit(
    JNIEnv* env, jobject thiz, jobject config);
QOVIX_RTC_JNI_EXPORT jint JNICALL
Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDestroy(JNIEnv* env, jobject thiz, jlong handle);

QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel(
    JNIEnv* env, jobject thiz, jlong handle, jstring token, jstring channel_id, jstring info,
    jint uid);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel2(
    JNIEnv* env, jobject thiz, jlong handle, jstring token, jstring channel_id, jint uid,
    jobject options);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelEx(
    JNIEnv* env, jobject thiz, jlong handle, jstring token, jstring channel_id, jint uid,
    jobject options, jobject connection);
QOVIX_RTC_JNI_EXPORT jint JNICALL
Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelWithUserAccount(
    JNIEnv* env, jobject thiz, jlong handle, jstring token, jstring channel_id,
    jstring user_account, jobject options);
QOVIX_RTC_JNI_EXPORT jint JNICALL
Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelWithUserAccountEx(
    JNIEnv* env, jobject thiz, jlong handle, jstring token, jstring channel_id,
    jstring user_account, jobject options, jobject connection);
QOVIX_RTC_JNI_EXPORT jint JNICALL
Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeUpdateChannelMediaOptions(JNIEnv* env, jobject thiz,
                                                                          jlong handle,
                                                                          jobject options,
                                                                          jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannel(
    JNIEnv* env, jobject thiz, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL
Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelWithOptions(JNIEnv* env, jobject thiz,
                                                                        jlong handle,
                                                                        jobject options);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelEx(
    JNIEnv* env, jobject thiz, jlong handle, jstring channel_id, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL
Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRegisterLocalUserAccount(JNIEnv* env, jobject thiz,
                                                                         jlong handle,
                                                                         jstring app_id,
                                                                         jstring user_account);
QOVIX_RTC_JNI_EXPORT jobject JNICALL
Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetUserInfoByUserAccount(JNIEnv* env, jobject thiz,
                                                                         jlong handle,
                                                                         jstring user_account,
                                                                         jint connection_id);
QOVIX_RTC_JNI_EXPORT jobject JNICALL
Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetUserInfoByUid(JNIEnv* env, jobject thiz,
                                                                 jlong handle, jint uid,
                                                                 jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRenewToken(
    JNIEnv* env, jobject thiz, jlong handle, jstring token);
// The engine's setParameters with a JSON object text; -2 for a null text.
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetParameters(
    JNIEnv* env, jobject thiz, jlong handle, jstring parameters);

#endif  // SEK_SDK_SRC_SYS_ANDROID_RTC_ENGINE_NATIVES_H_
