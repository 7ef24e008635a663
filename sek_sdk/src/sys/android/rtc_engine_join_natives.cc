// The natives that join and leave channels, update a connection's media
// options, look up user accounts, renew the token and set parameters.

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/sys/android/native_support.h"
#include "sek_sdk/src/sys/android/rtc_engine_android.h"
#include "sek_sdk/src/sys/android/rtc_engine_natives.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kOptionsClass[] = "io/qovix/rtc2/ChannelMediaOptions";
constexpr char kLeaveOptionsClass[] = "io/qovix/rtc2/LeaveChannelOptions";
constexpr char kUserInfoClass[] = "io/qovix/rtc2/UserInfo";
constexpr char kConnectionClass[] = "io/qovix/rtc2/RtcConnection";

void logError(const char* what) {
  commons::log(commons::kLogError, "%s %s", kRtcEngineAndroidTag, what);
}

// Reads the fifteen getters of a Java ChannelMediaOptions, in order; every
// member comes out present. False when a getter raised (cleared).
bool readOptions(JNIEnv* env, jobject object, ChannelMediaOptions* out) {
  static std::atomic<jclass> class_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kOptionsClass, &class_cell);
  struct BoolGetter {
    const char* name;
    absl::optional<bool> ChannelMediaOptions::*member;
  };
  struct IntGetter {
    const char* name;
    absl::optional<int32_t> ChannelMediaOptions::*member;
  };
  static std::atomic<jmethodID> cells[15];
  // Java's order of the getters; the player id and the role come between
  // booleans, so the two tables are walked by position.
  static const BoolGetter kBools[] = {
      {"isPublishCameraTrack", &ChannelMediaOptions::publishCamera},
      {"isPublishScreenTrack", &ChannelMediaOptions::publishScreen},
      {"isPublishCustomAudioTrack", &ChannelMediaOptions::publishCustomAudio},
      {"isPublishCustomVideoTrack", &ChannelMediaOptions::publishCustomVideo},
      {"isPublishEncodedVideoTrack", &ChannelMediaOptions::publishEncodedVideo},
      {"isPublishAudioTrack", &ChannelMediaOptions::publishAudio},
      {"isAutoSubscribeAudio", &ChannelMediaOptions::autoSubscribeAudio},
      {"isAutoSubscribeVideo", &ChannelMediaOptions::autoSubscribeVideo},
      {"isPublishMediaPlayerAudioTrack", &ChannelMediaOptions::publishMediaPlayerAudio},
      {"isPublishMediaPlayerVideoTrack", &ChannelMediaOptions::publishMediaPlayerVideo},
  };
  static const IntGetter kPlayerId = {"getPublishMediaPlayerId",
                                      &ChannelMediaOptions::publishMediaPlayerId};
  static const BoolGetter kRecording = {"isEnableAudioRecordingOrPlayout",
                                        &ChannelMediaOptions::enableAudioRecordingOrPlayout};
  static const IntGetter kInts[] = {
      {"getClientRoleType", &ChannelMediaOptions::clientRoleType},
      {"getDefaultVideoStreamType", &ChannelMediaOptions::defaultVideoStreamType},
      {"getChannelProfile", &ChannelMediaOptions::channelProfile},
  };
  int cell = 0;
  auto read_bool = [&](const BoolGetter& getter) {
    jmethodID id = webrtc::LazyGetMethodId(env, clazz, getter.name, "()Z", &cells[cell++]);
    jboolean value = env->CallBooleanMethod(object, id);
    if (webrtc::jni::ClearPendingException(env, getter.name)) return false;
    out->*getter.member = value != JNI_FALSE;
    return true;
  };
  auto read_int = [&](const IntGetter& getter) {
    jmethodID id = webrtc::LazyGetMethodId(env, clazz, getter.name, "()I", &cells[cell++]);
    jint value = env->CallIntMethod(object, id);
    if (webrtc::jni::ClearPendingException(env, getter.name)) return false;
    out->*getter.member = static_cast<int32_t>(value);
    return true;
  };
  for (const BoolGetter& getter : kBools) {
    if (!read_bool(getter)) return false;
  }
  if (!read_int(kPlayerId) || !read_bool(kRecording)) return false;
  for (const IntGetter& getter : kInts) {
    if (!read_int(getter)) return false;
  }
  return true;
}

bool readLeaveOptions(JNIEnv* env, jobject object, LeaveChannelOptions* out) {
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> mixing_cell{nullptr};
  static std::atomic<jmethodID> microphone_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kLeaveOptionsClass, &class_cell);
  jboolean mixing = env->CallBooleanMethod(
      object, webrtc::LazyGetMethodId(env, clazz, "isStopAudioMixing", "()Z", &mixing_cell));
  if (webrtc::jni::ClearPendingException(env, "isStopAudioMixing")) return false;
  jboolean microphone = env->CallBooleanMethod(
      object,
      webrtc::LazyGetMethodId(env, clazz, "isStopMicrophoneRecording", "()Z", &microphone_cell));
  if (webrtc::jni::ClearPendingException(env, "isStopMicrophoneRecording")) return false;
  out->stopAudioMixing = mixing != JNI_FALSE;
  out->stopMicrophoneRecording = microphone != JNI_FALSE;
  return true;
}

// Tells the Java connection its id; false when Java raised (cleared).
bool setConnectionId(JNIEnv* env, jobject connection, conn_id_t id) {
  if (connection == nullptr) return true;
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> set_id_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kConnectionClass, &class_cell);
  env->CallVoidMethod(connection,
                      webrtc::LazyGetMethodId(env, clazz, "setId", "(I)V", &set_id_cell),
                      static_cast<jint>(id));
  return !webrtc::jni::ClearPendingException(env, "RtcConnection.setId");
}

jobject newUserInfo(JNIEnv* env, const UserInfo& info) {
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> init_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kUserInfoClass, &class_cell);
  char account[kUserAccountSize];
  std::memcpy(account, info.userAccount, sizeof(account));
  account[kUserAccountSize - 1] = '\0';  // an engine that forgot the terminator
  jstring text = env->NewStringUTF(account);
  if (webrtc::jni::ClearPendingException(env, "UserInfo account") || text == nullptr) {
    return nullptr;
  }
  jobject object = env->NewObject(
      clazz, webrtc::LazyGetMethodId(env, clazz, "<init>", "(ILjava/lang/String;)V", &init_cell),
      static_cast<jint>(info.uid), text);
  env->DeleteLocalRef(text);
  if (webrtc::jni::ClearPendingException(env, "UserInfo")) return nullptr;
  return object;
}

enum class ExJoinKind { kUid, kUserAccount };

// The two Ex joins: the handler comes from the holder's registry and goes
// back to it with the engine's answer.
jint exJoin(JNIEnv* env, RtcEngineAndroid* holder, ExJoinKind kind, jstring token,
            jstring channel_id, jint uid, jstring user_account, jobject options,
            jobject connection) {
  JavaChars token_chars(env, token);
  JavaChars channel_chars(env, channel_id);
  JavaChars account_chars(env, user_account);
  if (channel_chars.get() == nullptr) return errorResult(kErrInvalidArgument);
  ChannelMediaOptions media_options;
  // Read before a handler is taken, so a raising getter changes nothing.
  if (!readOptions(env, options, &media_options)) return errorResult(kErrInvalidArgument);
  std::unique_ptr<JavaExEventHandler> handler =
      holder->acquireExHandler(std::string(channel_chars.get()));
  JavaExEventHandler* raw = handler.get();
  conn_id_t connection_id = 0;
  int result = 0;
  if (kind == ExJoinKind::kUid) {
    result = holder->engine()->joinChannelEx(token_chars.get(), channel_chars.get(),
                                             static_cast<uint32_t>(uid), media_options, raw,
                                             &connection_id);
  } else {
    result = holder->engine()->joinChannelWithUserAccountEx(token_chars.get(), channel_chars.get(),
                                                            account_chars.get(), media_options, raw,
                                                            &connection_id);
  }
  holder->settleExHandler(std::move(handler), result, connection_id);
  if (result == 0 && !setConnectionId(env, connection, connection_id))
    return errorResult(kErrInvalidArgument);
  return result;
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

using qovix::rtc::engineHolder;
using qovix::rtc::errorResult;
using qovix::rtc::JavaChars;
using qovix::rtc::kErrInvalidArgument;
using qovix::rtc::kErrNotInitialized;
using qovix::rtc::logError;
using qovix::rtc::RtcEngineAndroid;

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jstring token, jstring channel_id, jstring info,
    jint uid) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (channel_id == nullptr) {
    logError("joinChannel(): Invalid connection string (NULL)");
    return errorResult(kErrInvalidArgument);
  }
  JavaChars token_chars(env, token);
  JavaChars channel_chars(env, channel_id);
  JavaChars info_chars(env, info);
  if (channel_chars.get() == nullptr) return errorResult(kErrInvalidArgument);
  return holder->engine()->joinChannel(token_chars.get(), channel_chars.get(), info_chars.get(),
                                       static_cast<uint32_t>(uid));
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannel2(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jstring token, jstring channel_id, jint uid,
    jobject options) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (options == nullptr) {
    logError("JoinChannel2(): Invalid options obj (NULL)");
    return errorResult(kErrInvalidArgument);
  }
  qovix::rtc::ChannelMediaOptions media_options;
  if (!qovix::rtc::readOptions(env, options, &media_options))
    return errorResult(kErrInvalidArgument);
  JavaChars token_chars(env, token);
  JavaChars channel_chars(env, channel_id);
  return holder->engine()->joinChannel(token_chars.get(), channel_chars.get(),
                                       static_cast<uint32_t>(uid), media_options);
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelEx(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jstring token, jstring channel_id, jint uid,
    jobject options, jobject connection) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (channel_id == nullptr) {
    logError("JoinChannelEx(): Invalid channelId string (NULL)");
    return errorResult(kErrInvalidArgument);
  }
  if (options == nullptr) {
    logError("JoinChannelEx(): Invalid options obj (NULL)");
    return errorResult(kErrInvalidArgument);
  }
  return qovix::rtc::exJoin(env, holder, qovix::rtc::ExJoinKind::kUid, token, channel_id, uid,
                            nullptr, options, connection);
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelWithUserAccount(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jstring token, jstring channel_id,
    jstring user_account, jobject options) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  JavaChars token_chars(env, token);
  JavaChars channel_chars(env, channel_id);
  JavaChars account_chars(env, user_account);
  if (options == nullptr) {
    return holder->engine()->joinChannelWithUserAccount(token_chars.get(), channel_chars.get(),
                                                        account_chars.get());
  }
  qovix::rtc::ChannelMediaOptions media_options;
  if (!qovix::rtc::readOptions(env, options, &media_options))
    return errorResult(kErrInvalidArgument);
  return holder->engine()->joinChannelWithUserAccount(token_chars.get(), channel_chars.get(),
                                                      account_chars.get(), media_options);
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeJoinChannelWithUserAccountEx(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jstring token, jstring channel_id,
    jstring user_account, jobject options, jobject connection) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (channel_id == nullptr || user_account == nullptr) {
    logError("JoinChannelWithUserAccountEx(): Invalid channelId/userAccount string (NULL)");
    return errorResult(kErrInvalidArgument);
  }
  if (options == nullptr) {
    logError("JoinChannelWithUserAccountEx(): Invalid options obj (NULL)");
    return errorResult(kErrInvalidArgument);
  }
  return qovix::rtc::exJoin(env, holder, qovix::rtc::ExJoinKind::kUserAccount, token, channel_id, 0,
                            user_account, options, connection);
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeUpdateChannelMediaOptions(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jobject options, jint connection_id) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (options == nullptr) {
    logError("UpdateChannelMediaOptions(): Invalid options obj (NULL)");
    return errorResult(kErrInvalidArgument);
  }
  qovix::rtc::ChannelMediaOptions media_options;
  if (!qovix::rtc::readOptions(env, options, &media_options))
    return errorResult(kErrInvalidArgument);
  return holder->engine()->updateChannelMediaOptions(
      media_options, static_cast<qovix::rtc::conn_id_t>(connection_id));
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannel(JNIEnv* /*env*/,
                                                                          jobject /*thiz*/,
                                                                          jlong handle) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  return holder->engine()->leaveChannel();
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelWithOptions(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jobject options) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (options == nullptr) {
    logError("LeaveChannelWithOptions(): Invalid options obj (NULL)");
    return errorResult(kErrInvalidArgument);
  }
  qovix::rtc::LeaveChannelOptions leave_options;
  if (!qovix::rtc::readLeaveOptions(env, options, &leave_options))
    return errorResult(kErrInvalidArgument);
  return holder->engine()->leaveChannel(leave_options);
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLeaveChannelEx(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jstring channel_id, jint connection_id) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  auto id = static_cast<qovix::rtc::conn_id_t>(connection_id);
  int result = 0;
  {
    JavaChars channel_chars(env, channel_id);
    result = holder->engine()->leaveChannelEx(channel_chars.get(), id);
  }
  holder->recycleExHandler(id);
  return result;
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRegisterLocalUserAccount(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jstring app_id, jstring user_account) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  JavaChars app_chars(env, app_id);
  JavaChars account_chars(env, user_account);
  return holder->engine()->registerLocalUserAccount(app_chars.get(), account_chars.get());
}

jobject JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetUserInfoByUserAccount(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jstring user_account, jint connection_id) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return nullptr;
  qovix::rtc::UserInfo info;
  int result = 0;
  {
    JavaChars account_chars(env, user_account);
    result = holder->engine()->getUserInfoByUserAccount(
        account_chars.get(), &info, static_cast<qovix::rtc::conn_id_t>(connection_id));
  }
  return result == 0 ? qovix::rtc::newUserInfo(env, info) : nullptr;
}

jobject JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetUserInfoByUid(
    JNIEnv* env, jobject /*thiz*/, jlong handle, jint uid, jint connection_id) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return nullptr;
  qovix::rtc::UserInfo info;
  int result = holder->engine()->getUserInfoByUid(
      static_cast<uint32_t>(uid), &info, static_cast<qovix::rtc::conn_id_t>(connection_id));
  return result == 0 ? qovix::rtc::newUserInfo(env, info) : nullptr;
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRenewToken(JNIEnv* env,
                                                                        jobject /*thiz*/,
                                                                        jlong handle,
                                                                        jstring token) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (token == nullptr) return errorResult(kErrInvalidArgument);
  JavaChars token_chars(env, token);
  if (token_chars.get() == nullptr) return errorResult(kErrInvalidArgument);
  return holder->engine()->renewToken(token_chars.get());
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetParameters(JNIEnv* env,
                                                                           jobject /*thiz*/,
                                                                           jlong handle,
                                                                           jstring parameters) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (parameters == nullptr) return errorResult(kErrInvalidArgument);
  JavaChars text(env, parameters);
  if (text.get() == nullptr) return errorResult(kErrInvalidArgument);
  return holder->engine()->setParameters(text.get());
}
