#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_RTC_ENGINE_EVENT_HANDLER_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_RTC_ENGINE_EVENT_HANDLER_H_

// The engine's event-handler interface in the form the connections use: user
// ids travel as texts (user accounts). Every operation has an empty default
// body, so a handler overrides only the events it wants.
//
//   class Recorder : public IRtcEngineEventHandler {
//     void onError(int code, const char* message) override { ... }
//   };
//
// The events also travel as packed records beside a numeric id (onEvent).
// event_table.h lists every id with what it means, its fields and the
// callback here it comes back as; the numbered callbacks are read there.
//
// Thread: called on the major worker (targets that post elsewhere do so
// themselves).

#include <cstddef>
#include <cstdint>
#include <string>

namespace qovix {
namespace rtc {

struct CallStatsRecord;

// Connection statistics as the packed statistics record carries them: eight
// u32 counters, seven u16 values, a counter, two doubles, a counter, nine
// members the record leaves out and two more u32 members.
struct EventStatistics {
  uint32_t counters[8] = {};
  uint16_t values[7] = {};
  uint32_t counter9 = 0;
  double double1 = 0.0;
  double double2 = 0.0;
  uint32_t counter10 = 0;
  uint32_t uncarried[9] = {};
  uint32_t extra1 = 0;
  uint32_t extra2 = 0;
};

// One speaker of a 14001 volume indication: uid, user id, volume.
struct EventListEntry {
  uint32_t first = 0;
  const char* text = nullptr;
  uint32_t second = 0;
};

// Fixed blocks of u32 members (events 14041, 14030, 14004, 14003).
struct EventFour32 {
  uint32_t values[4] = {};
};
struct EventTen32 {
  uint32_t values[10] = {};
};
struct EventEleven32 {
  uint32_t values[11] = {};
};
struct EventTwelve32 {
  uint32_t values[12] = {};
};

struct RemoteVideoStreamInfo {
  uint32_t userId = 0;
  uint8_t streamType = 0;
  uint8_t current_downscale_level = 0;
  uint8_t total_downscale_level_counts = 0;
};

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

  // The packed form of every event: `record` is the packed event record of
  // `event_id` (null when the event has no fields). A handler answers true
  // when it took the record; false asks for the typed callback as well.
  virtual bool onEvent(int event_id, const std::string* record) {
    (void)event_id;
    (void)record;
    return false;
  }

  // Callbacks that exist with a numeric uid besides the text user id carry
  // "Uid" in their name, so an override of one form never hides the other.
  virtual void onJoinChannelSuccessUid(const char* channel, uint32_t uid, int elapsed) {
    (void)channel;
    (void)uid;
    (void)elapsed;
  }
  virtual void onRejoinChannelSuccessUid(const char* channel, uint32_t uid, int elapsed) {
    (void)channel;
    (void)uid;
    (void)elapsed;
  }
  virtual void onPeerNetworkQualityUid(uint32_t uid, int tx_quality, int rx_quality) {
    (void)uid;
    (void)tx_quality;
    (void)rx_quality;
  }
  virtual void onUserJoinedUid(uint32_t uid, int elapsed) {
    (void)uid;
    (void)elapsed;
  }
  virtual void onUserOfflineUid(uint32_t uid, int reason) {
    (void)uid;
    (void)reason;
  }
  virtual void onStreamMessageUid(uint32_t uid, int stream_id, const char* data, size_t length) {
    (void)uid;
    (void)stream_id;
    (void)data;
    (void)length;
  }
  virtual void onStreamMessageErrorUid(uint32_t uid, int stream_id, int code, int missed,
                                       int cached) {
    (void)uid;
    (void)stream_id;
    (void)code;
    (void)missed;
    (void)cached;
  }
  virtual void onRemoteAudioQualityUid(uint32_t uid, int quality, int delay, int lost) {
    (void)uid;
    (void)quality;
    (void)delay;
    (void)lost;
  }

  virtual void onLeaveChannel(const EventStatistics& stats) { (void)stats; }
  virtual void onEvent13010(const EventStatistics& stats) { (void)stats; }
  virtual void onEvent1002() {}
  virtual void onEvent1005() {}
  virtual void onEvent1006() {}
  virtual void onEvent1007() {}
  virtual void onEvent1101A(const char* user_id, uint32_t a, uint16_t b, uint16_t c) {
    (void)user_id;
    (void)a;
    (void)b;
    (void)c;
  }
  virtual void onEvent1101B(const char* user_id, uint32_t a, uint16_t b, uint16_t c) {
    (void)user_id;
    (void)a;
    (void)b;
    (void)c;
  }
  virtual void onEvent1104(int value) { (void)value; }
  virtual void onEvent1105(const char* text, int a, int b) {
    (void)text;
    (void)a;
    (void)b;
  }
  virtual void onEvent1107(const char* text, int a, int b) {
    (void)text;
    (void)a;
    (void)b;
  }
  virtual void onEvent1110(const char* url, int error) {
    (void)url;
    (void)error;
  }
  virtual void onEvent1111(const char* url) { (void)url; }
  virtual void onEvent1112() {}
  virtual void onEvent1120(const char* url, int state, int reason) {
    (void)url;
    (void)state;
    (void)reason;
  }
  virtual void onLocalVideoStateChanged(int state, int error) {
    (void)state;
    (void)error;
  }
  virtual void onEvent13018(int value) { (void)value; }
  virtual void onEvent13021(uint32_t info) { (void)info; }
  virtual void onEvent14000(const char* data, size_t length) {
    (void)data;
    (void)length;
  }
  // `entries` is null when `count` is 0.
  virtual void onEvent14001(const EventListEntry* speakers, size_t count, uint32_t total_volume) {
    (void)speakers;
    (void)count;
    (void)total_volume;
  }
  virtual void onFirstRemoteVideoFrame(const char* user_id, int width, int height, int elapsed) {
    (void)user_id;
    (void)width;
    (void)height;
    (void)elapsed;
  }
  virtual void onFirstRemoteVideoFrameUid(uint32_t uid, int width, int height, int elapsed) {
    (void)uid;
    (void)width;
    (void)height;
    (void)elapsed;
  }
  virtual void onEvent14003(const EventTwelve32& values) { (void)values; }
  virtual void onEvent14004(const EventEleven32& values) { (void)values; }
  virtual void onFirstLocalVideoFrame(int width, int height, int elapsed) {
    (void)width;
    (void)height;
    (void)elapsed;
  }
  virtual void onFirstRemoteVideoDecoded(const char* user_id, int width, int height, int elapsed) {
    (void)user_id;
    (void)width;
    (void)height;
    (void)elapsed;
  }
  virtual void onFirstRemoteVideoDecodedUid(uint32_t uid, int width, int height, int elapsed) {
    (void)uid;
    (void)width;
    (void)height;
    (void)elapsed;
  }
  virtual void onEvent14011(int value) { (void)value; }
  virtual void onEvent14013(const char* user_id, int a, int b, int c) {
    (void)user_id;
    (void)a;
    (void)b;
    (void)c;
  }
  virtual void onEvent14013Uid(uint32_t uid, int a, int b, int c) {
    (void)uid;
    (void)a;
    (void)b;
    (void)c;
  }
  virtual void onFirstLocalAudioFramePublished(int elapsed) { (void)elapsed; }
  virtual void onEvent14016(const char* user_id) { (void)user_id; }
  virtual void onEvent14016Uid(uint32_t uid) { (void)uid; }
  virtual void onEvent14017(int a, int b, bool c) {
    (void)a;
    (void)b;
    (void)c;
  }
  virtual void onEvent14019() {}
  virtual void onEvent14020(int a, int b, int c, int d) {
    (void)a;
    (void)b;
    (void)c;
    (void)d;
  }
  virtual void onRemoteVideoStateChanged(uint32_t uid, int state, int reason, int elapsed) {
    (void)uid;
    (void)state;
    (void)reason;
    (void)elapsed;
  }
  virtual void onEvent14023(const char* user_id, bool value) {
    (void)user_id;
    (void)value;
  }
  virtual void onEvent14023Uid(uint32_t uid, bool value) {
    (void)uid;
    (void)value;
  }
  virtual void onEvent14024A(int a, uint16_t b, uint16_t c, uint16_t d) {
    (void)a;
    (void)b;
    (void)c;
    (void)d;
  }
  virtual void onEvent14024B(int a, uint16_t b, uint16_t c, uint16_t d) {
    (void)a;
    (void)b;
    (void)c;
    (void)d;
  }
  virtual void onEvent14029(int a, int b, int c, int d) {
    (void)a;
    (void)b;
    (void)c;
    (void)d;
  }
  virtual void onEvent14030(const EventTen32& values) { (void)values; }
  virtual void onAudioRoutingChanged(int route) { (void)route; }
  virtual void onEvent14041(const EventFour32& values) { (void)values; }
  virtual void onLocalAudioStateChanged(int state, int error) {
    (void)state;
    (void)error;
  }
  virtual void onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed) {
    (void)uid;
    (void)state;
    (void)reason;
    (void)elapsed;
  }
  virtual void onEvent14043(int state, int reason) {
    (void)state;
    (void)reason;
  }
  virtual void onEvent14044() {}
  // A preloaded audio effect played to its end (no packed form).
  virtual void onAudioEffectFinished(int sound_id) { (void)sound_id; }
  virtual void onConnectionLost() {}
  virtual void onConnectionInterrupted() {}
  virtual void onLocalUserRegistered(uint32_t uid, const char* user_account) {
    (void)uid;
    (void)user_account;
  }
  virtual void onRemoteVideoStreamInfoUpdated(const RemoteVideoStreamInfo& info) { (void)info; }
  // A remote user's video muted, video enabled and local video enabled
  // (events 13015, 13016 and 13019), as the user reported them.
  virtual void onUserMuteVideo(uint32_t uid, bool muted) {
    (void)uid;
    (void)muted;
  }
  virtual void onUserEnableVideo(uint32_t uid, bool enabled) {
    (void)uid;
    (void)enabled;
  }
  virtual void onUserEnableLocalVideo(uint32_t uid, bool enabled) {
    (void)uid;
    (void)enabled;
  }
};

// A call statistics record as the statistics structure of event 13010, and
// back. Every member of the record has its place in the structure except
// the call engine's own counters (counterA, counterB), which stay behind;
// the ten timing members fill the counter after the doubles and the nine
// members the packed record leaves out, so of them only the first survives
// a packed record.
EventStatistics statisticsOfCallStats(const CallStatsRecord& record);
CallStatsRecord callStatsOfStatistics(const EventStatistics& stats);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_RTC_ENGINE_EVENT_HANDLER_H_
