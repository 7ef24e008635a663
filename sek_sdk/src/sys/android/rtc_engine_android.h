#ifndef SEK_SDK_SRC_SYS_ANDROID_RTC_ENGINE_ANDROID_H_
#define SEK_SDK_SRC_SYS_ANDROID_RTC_ENGINE_ANDROID_H_

// The Android bridge of the RTC engine, the natives Java calls: the engine
// holder (this header); the natives declared in rtc_engine_natives.h (with the
// library's load hook) and rtc_engine_control_natives.h, defined by kind in
// rtc_engine_join_natives.cc, rtc_engine_media_natives.cc (pushes, observers,
// filters, screen capture, media player sources) and rtc_engine_cdn_natives.cc
// (with the packed records of cdn_records.h); what every native shares
// (native_support.h); the Java observer bridges (java_observers.h); the base
// context's platform bridge over the Java CommonUtility (android_rtc_bridge.h,
// network_info_bridge.h); the audio session store over the Java
// AudioRoutingController (audio_routing_bridge.h); and the capture install that
// gives the SDK Java's cameras, screen capturer, media player source and camera
// events, with the Java video codecs the load hook installs
// (android_capture_install.h); and the local tracks' Java frame rotator,
// crop-and-scale and mirror the load hook installs (java_frame_filters.h).
//
// The native holder behind one Java engine object (RtcEngineImpl): the
// engine, the event handlers through which the engine's packed event
// records reach Java (onEvent for the default connection, onEventEx for the
// connections of the Ex joins), and the registry of those per-connection
// handlers. Java keeps the holder as a handle: its full 64-bit address.
//
//   RtcEngineAndroid* holder = new RtcEngineAndroid(env, java_engine, context);
//   int result = holder->initialize(env, app_id, profile, scenario, area);
//   jlong handle = holder->handle();          // RtcEngineAndroid::fromHandle(handle) == holder
//   ...
//   delete holder;                            // releases the engine first
//
// Thread: created, used and deleted on Java threads (Java serialises the
// natives of one engine); the event handlers run on the engine's callback
// worker, which is attached to the JVM on its first upcall. The registry is
// guarded by its own lock, never held across an engine or a Java call.

#include <jni.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/sys/android/java_observers.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class RtcEngineAndroid;

// Tag of the engine layer's log lines.
constexpr char kRtcEngineAndroidTag[] = "RtcEngineAndroid";

// The default connection's handler: every record goes to Java onEvent.
class JavaEventHandler : public IRtcEngineEventHandler {
 public:
  explicit JavaEventHandler(RtcEngineAndroid* owner) : owner_(owner) {}
  // Always true: a record Java could not take is dropped, never retyped.
  bool onEvent(int event_id, const std::string* record) override;

 private:
  RtcEngineAndroid* const owner_;
};

// The handler of one Ex connection: records go to Java onEventEx with the
// channel and connection ids. Both ids sit under one lock, so an event
// never pairs the channel of one join with the connection of another.
class JavaExEventHandler : public IRtcEngineEventHandler {
 public:
  JavaExEventHandler(RtcEngineAndroid* owner, std::string channel_id);
  bool onEvent(int event_id, const std::string* record) override;

  void setChannelId(std::string channel_id);
  void setConnectionId(conn_id_t connection_id);
  std::string channelId() const;
  conn_id_t connectionId() const;

 private:
  RtcEngineAndroid* const owner_;
  mutable commons::Mutex mutex_;
  std::string channel_id_ GUARDED_BY(mutex_);
  conn_id_t connection_id_ GUARDED_BY(mutex_) = 0;
};

class RtcEngineAndroid {
 public:
  // Holds global references to `java_engine` and `context` (may be null).
  RtcEngineAndroid(JNIEnv* env, jobject java_engine, jobject context);
  // Switches the external video source off, releases the engine and frees
  // the handlers; then drops the global references.
  ~RtcEngineAndroid();
  RtcEngineAndroid(const RtcEngineAndroid&) = delete;
  RtcEngineAndroid& operator=(const RtcEngineAndroid&) = delete;

  // The holder of a handle while it lives; null for 0 or a handle that names
  // no live holder (logged).
  static RtcEngineAndroid* fromHandle(jlong handle);
  jlong handle() const;

  // Makes the engine and initialises it for packed events with text user
  // ids; answers the engine's result (-7 when no engine could be made).
  // `tls_roots` and `tls_server_name`: the application's own trust, as the
  // engine context takes it (empty: the built-in trust only).
  int initialize(JNIEnv* env, jstring app_id, int channel_profile, int audio_scenario,
                 int area_code, const std::string& tls_roots = std::string(),
                 const std::string& tls_server_name = std::string());
  // Releases the engine synchronously and frees every handler. Always 0.
  int destroy();

  // The upcalls: 0 delivered, -7 no Java object, -1 the byte array could
  // not be made, -2 Java raised (the exception is cleared; the event is
  // dropped).
  int onEvent(int event_id, const std::string* record);
  int onEventEx(const std::string& channel_id, conn_id_t connection_id, int event_id,
                const std::string* record);

  // The Ex-join registry. acquire gives a spare handler (renamed) or a new
  // one; settle files it after the join: a failed join's handler goes back
  // to the spares, a successful one is registered under its connection id
  // (deleting any handler registered there before); recycle moves a
  // connection's handler to the spares, so late events of the left
  // connection still reach a live object.
  std::unique_ptr<JavaExEventHandler> acquireExHandler(const std::string& channel_id);
  void settleExHandler(std::unique_ptr<JavaExEventHandler> handler, int join_result,
                       conn_id_t connection_id);
  void recycleExHandler(conn_id_t connection_id);
  size_t exHandlerCount() const;
  size_t spareExHandlerCount() const;
  // The handler registered for `connection_id`, or null.
  JavaExEventHandler* exHandlerOf(conn_id_t connection_id) const;

  RtcEngine* engine() const { return engine_; }
  IMediaEngine* mediaEngine() const { return media_engine_; }

  // The observer bridges the registration natives made (one of each kind);
  // freed after the engine is released.
  struct ObserverBridges {
    std::unique_ptr<JavaAudioFrameObserver> audioFrameObserver;
    std::unique_ptr<JavaVideoFrameObserver> videoFrameObserver;
    std::unique_ptr<JavaEncodedImageReceiver> encodedImageReceiver;
    std::unique_ptr<JavaMetadataObserver> metadataObserver;
  };
  ObserverBridges& observers() { return observers_; }

 private:
  RtcEngine* engine_ = nullptr;
  // Whether this holder's initialisation installed the SDK's makers (undone
  // by destroy()).
  bool sdk_makers_ = false;
  std::unique_ptr<JavaEventHandler> event_handler_;
  IMediaEngine* media_engine_ = nullptr;
  jobject java_engine_ = nullptr;
  jobject java_context_ = nullptr;
  mutable commons::Mutex ex_handler_lock_;
  std::map<conn_id_t, std::unique_ptr<JavaExEventHandler>> ex_handlers_
      GUARDED_BY(ex_handler_lock_);
  std::deque<std::unique_ptr<JavaExEventHandler>> spare_ex_handlers_ GUARDED_BY(ex_handler_lock_);
  ObserverBridges observers_;
};

// A holder's address as the Java long of its handle and back: the whole
// 64 bits, sign-extended, so a high address is a negative handle.
jlong handleOfAddress(const void* address);
void* addressOfHandle(jlong handle);

// Calls the String getter `getter` of `object` into *out (empty for null).
// False when Java raised (described, cleared and logged under `what`) or
// the text could not be read.
bool readJavaText(JNIEnv* env, jobject object, jmethodID getter, const char* what,
                  std::string* out);

// Detaches the process's shared workers (callback, major, event listener and
// the named ones) from the VM. Called when an engine or a streaming kit is
// destroyed: a worker still attached when the VM exits blocks the exit (its
// detach at thread end waits on the exiting VM while the SDK's teardown at
// exit waits for the thread). The next call into Java attaches it again.
void detachSharedWorkersFromJvm();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_RTC_ENGINE_ANDROID_H_
