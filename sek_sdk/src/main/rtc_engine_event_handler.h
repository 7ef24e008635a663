#ifndef SEK_SDK_SRC_MAIN_RTC_ENGINE_EVENT_HANDLER_H_
#define SEK_SDK_SRC_MAIN_RTC_ENGINE_EVENT_HANDLER_H_

// The engine's event-handler interface in the form the connections use: user
// ids travel as texts (user accounts). Every operation has an empty default
// body, so a handler overrides only the events it wants.
//
//   class Recorder : public IRtcEngineEventHandler {
//     void onError(int code, const char* message) override { ... }
//   };
//
// EventPassThrough is the handler a connection's notification builds over
// its event target: it calls the same typed operation on every target it
// holds, in the order they were added.
//
// Thread: called on the major worker (targets that post elsewhere do so
// themselves).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qovix {
namespace rtc {

struct CallStatsRecord;

// What a last-mile probe measured.
struct LastmileProbeOneWay {
  uint32_t packetLossRate = 0;
  uint32_t jitter = 0;
  uint32_t availableBandwidth = 0;
};
struct LastmileProbeResult {
  int32_t state = 0;
  LastmileProbeOneWay uplinkReport;
  LastmileProbeOneWay downlinkReport;
  uint32_t rtt = 0;
};

class IRtcEngineEventHandler {
 public:
  virtual ~IRtcEngineEventHandler() = default;

  virtual void onWarning(int code, const char* message) {
    (void)code;
    (void)message;
  }
  virtual void onError(int code, const char* message) {
    (void)code;
    (void)message;
  }
  virtual void onLastmileProbeResult(const LastmileProbeResult& result) { (void)result; }
  virtual void onCallStatistics(const CallStatsRecord& record) { (void)record; }
  virtual void onLastmileQuality(int quality) { (void)quality; }
  virtual void onApiCallResult(int code, const char* api, const char* result) {
    (void)code;
    (void)api;
    (void)result;
  }
  virtual void onRequestToken() {}
  virtual void onTokenPrivilegeWillExpire(const char* token) { (void)token; }
  virtual void onClientRoleChanged(int old_role, int new_role) {
    (void)old_role;
    (void)new_role;
  }
  virtual void onChannelMediaRelayStateChanged(int state, int code) {
    (void)state;
    (void)code;
  }
  virtual void onChannelMediaRelayEvent(int code) { (void)code; }
  virtual void onConnectionStateChanged(int state, int reason) {
    (void)state;
    (void)reason;
  }
  virtual void onNetworkTypeChanged(int type) { (void)type; }
  virtual void onEncryptionError(int error_type) { (void)error_type; }
  virtual void onJoinChannelSuccess(const char* channel, const char* user_id, int elapsed) {
    (void)channel;
    (void)user_id;
    (void)elapsed;
  }
  virtual void onRejoinChannelSuccess(const char* channel, const char* user_id, int elapsed) {
    (void)channel;
    (void)user_id;
    (void)elapsed;
  }
  virtual void onPeerNetworkQuality(const char* user_id, int tx_quality, int rx_quality) {
    (void)user_id;
    (void)tx_quality;
    (void)rx_quality;
  }
  virtual void onUserJoined(const char* user_id, int elapsed) {
    (void)user_id;
    (void)elapsed;
  }
  virtual void onUserOffline(const char* user_id, int reason) {
    (void)user_id;
    (void)reason;
  }
  virtual void onStreamMessage(const char* user_id, int stream_id, const char* data,
                               size_t length) {
    (void)user_id;
    (void)stream_id;
    (void)data;
    (void)length;
  }
  virtual void onStreamMessageError(const char* user_id, int stream_id, int code, int missed,
                                    int cached) {
    (void)user_id;
    (void)stream_id;
    (void)code;
    (void)missed;
    (void)cached;
  }
  virtual void onRemoteAudioQuality(const char* user_id, int quality, int delay, int lost) {
    (void)user_id;
    (void)quality;
    (void)delay;
    (void)lost;
  }
  virtual void onPeerStreamFlagChanged(int flag) { (void)flag; }
  virtual void onUserAccountRegistered(uint32_t uid, const char* user_account) {
    (void)uid;
    (void)user_account;
  }
};

// Hands every event to each of its targets' typed operation. The packing of
// events into records (the flag of each target) comes with the event packer;
// until then the flags are kept but do not change the delivery.
class EventPassThrough : public IRtcEngineEventHandler {
 public:
  // `target` (may be null) is the first target; not owned.
  EventPassThrough(IRtcEngineEventHandler* target, bool target_flag, bool handler_flag);

  // True when added; false for null or a target already held.
  bool addEventTarget(IRtcEngineEventHandler* target, bool flag);
  // True when the target was held.
  bool removeEventTarget(IRtcEngineEventHandler* target);
  // No effect on the delivery.
  void setEngineStopping(bool stopping) { (void)stopping; }
  bool handlerFlag() const { return handler_flag_; }
  size_t targetCount() const;

  void onWarning(int code, const char* message) override;
  void onError(int code, const char* message) override;
  void onLastmileProbeResult(const LastmileProbeResult& result) override;
  void onCallStatistics(const CallStatsRecord& record) override;
  void onLastmileQuality(int quality) override;
  void onApiCallResult(int code, const char* api, const char* result) override;
  void onRequestToken() override;
  void onTokenPrivilegeWillExpire(const char* token) override;
  void onClientRoleChanged(int old_role, int new_role) override;
  void onChannelMediaRelayStateChanged(int state, int code) override;
  void onChannelMediaRelayEvent(int code) override;
  void onConnectionStateChanged(int state, int reason) override;
  void onNetworkTypeChanged(int type) override;
  void onEncryptionError(int error_type) override;
  void onJoinChannelSuccess(const char* channel, const char* user_id, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, const char* user_id, int elapsed) override;
  void onPeerNetworkQuality(const char* user_id, int tx_quality, int rx_quality) override;
  void onUserJoined(const char* user_id, int elapsed) override;
  void onUserOffline(const char* user_id, int reason) override;
  void onStreamMessage(const char* user_id, int stream_id, const char* data,
                       size_t length) override;
  void onStreamMessageError(const char* user_id, int stream_id, int code, int missed,
                            int cached) override;
  void onRemoteAudioQuality(const char* user_id, int quality, int delay, int lost) override;
  void onPeerStreamFlagChanged(int flag) override;
  void onUserAccountRegistered(uint32_t uid, const char* user_account) override;

 private:
  struct Target {
    IRtcEngineEventHandler* handler;
    bool flag;
  };
  // Walks a copy of the targets, so a target may add or remove targets from
  // inside its event; one removed meanwhile is skipped.
  std::vector<IRtcEngineEventHandler*> snapshot() const;
  bool holds(IRtcEngineEventHandler* target) const;
  template <typename Call>
  void forEach(Call call) const {
    for (IRtcEngineEventHandler* target : snapshot()) {
      if (holds(target)) call(target);
    }
  }

  const bool handler_flag_;
  // Guards targets_: targets are added from the caller's thread.
  mutable std::mutex mutex_;
  std::vector<Target> targets_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_RTC_ENGINE_EVENT_HANDLER_H_
