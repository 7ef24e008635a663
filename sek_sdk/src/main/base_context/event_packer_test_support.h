#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_PACKER_TEST_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_PACKER_TEST_SUPPORT_H_

// A handler that writes every callback it hears as one line of its name and
// arguments ("onUserJoined 42 7"), and every record offered to onEvent as
// "onEvent <id> <size or null>". Single thread.

#include <cstdio>
#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"

namespace qovix {
namespace rtc {

class LineRecorder : public IRtcEngineEventHandler {
 public:
  explicit LineRecorder(bool take_records = true) : take_records_(take_records) {}
  std::vector<std::string> lines;
  std::vector<std::string> records;

  bool onEvent(int event_id, const std::string* record) override {
    if (record != nullptr) records.push_back(*record);
    add("onEvent", event_id,
        record == nullptr ? std::string("null") : std::to_string(record->size()));
    return take_records_;
  }
  void onWarning(int code, const char* m) override { add("onWarning", code, m); }
  void onError(int code, const char* m) override { add("onError", code, m); }
  void onLastmileProbeResult(const LastmileProbeResult& r) override {
    add("onLastmileProbeResult", r.state, r.uplinkReport.packetLossRate, r.uplinkReport.jitter,
        r.uplinkReport.availableBandwidth, r.downlinkReport.packetLossRate, r.downlinkReport.jitter,
        r.downlinkReport.availableBandwidth, r.rtt);
  }
  void onLastmileQuality(int q) override { add("onLastmileQuality", q); }
  void onApiCallResult(int code, const char* api, const char* result) override {
    add("onApiCallResult", code, api, result);
  }
  void onRequestToken() override { add("onRequestToken"); }
  void onTokenPrivilegeWillExpire(const char* token) override {
    add("onTokenPrivilegeWillExpire", token);
  }
  void onClientRoleChanged(int a, int b) override { add("onClientRoleChanged", a, b); }
  void onChannelMediaRelayStateChanged(int a, int b) override {
    add("onChannelMediaRelayStateChanged", a, b);
  }
  void onChannelMediaRelayEvent(int a) override { add("onChannelMediaRelayEvent", a); }
  void onConnectionStateChanged(int a, int b) override { add("onConnectionStateChanged", a, b); }
  void onNetworkTypeChanged(int a) override { add("onNetworkTypeChanged", a); }
  void onEncryptionError(int a) override { add("onEncryptionError", a); }
  void onJoinChannelSuccess(const char* c, const char* u, int e) override {
    add("onJoinChannelSuccess", c, u, e);
  }
  void onRejoinChannelSuccess(const char* c, const char* u, int e) override {
    add("onRejoinChannelSuccess", c, u, e);
  }
  void onPeerNetworkQuality(const char* u, int a, int b) override {
    add("onPeerNetworkQuality", u, a, b);
  }
  void onUserJoined(const char* u, int e) override { add("onUserJoined", u, e); }
  void onUserOffline(const char* u, int r) override { add("onUserOffline", u, r); }
  void onStreamMessage(const char* u, int s, const char* d, size_t n) override {
    add("onStreamMessage", u, s, std::string(d, n), n);
  }
  void onStreamMessageError(const char* u, int s, int c, int m, int k) override {
    add("onStreamMessageError", u, s, c, m, k);
  }
  void onRemoteAudioQuality(const char* u, int q, int d, int l) override {
    add("onRemoteAudioQuality", u, q, d, l);
  }
  void onPeerStreamFlagChanged(int f) override { add("onPeerStreamFlagChanged", f); }
  void onUserAccountRegistered(uint32_t uid, const char* a) override {
    add("onUserAccountRegistered", uid, a);
  }
  void onJoinChannelSuccessUid(const char* c, uint32_t u, int e) override {
    add("onJoinChannelSuccessUid", c, u, e);
  }
  void onRejoinChannelSuccessUid(const char* c, uint32_t u, int e) override {
    add("onRejoinChannelSuccessUid", c, u, e);
  }
  void onPeerNetworkQualityUid(uint32_t u, int a, int b) override {
    add("onPeerNetworkQualityUid", u, a, b);
  }
  void onUserJoinedUid(uint32_t u, int e) override { add("onUserJoinedUid", u, e); }
  void onUserOfflineUid(uint32_t u, int r) override { add("onUserOfflineUid", u, r); }
  void onStreamMessageUid(uint32_t u, int s, const char* d, size_t n) override {
    add("onStreamMessageUid", u, s, std::string(d, n), n);
  }
  void onStreamMessageErrorUid(uint32_t u, int s, int c, int m, int k) override {
    add("onStreamMessageErrorUid", u, s, c, m, k);
  }
  void onRemoteAudioQualityUid(uint32_t u, int q, int d, int l) override {
    add("onRemoteAudioQualityUid", u, q, d, l);
  }
  void onEvent13010(const EventStatistics& s) override {
    std::string line = "onEvent13010";
    for (uint32_t c : s.counters) line += " " + std::to_string(c);
    for (uint16_t v : s.values) line += " " + std::to_string(v);
    char doubles[64];
    std::snprintf(doubles, sizeof(doubles), " %u %.1f %.1f %u", s.counter9, s.double1, s.double2,
                  s.counter10);
    line += doubles;
    uint32_t uncarried = 0;
    for (uint32_t u : s.uncarried) uncarried |= u;
    line += " " + std::to_string(uncarried) + " " + std::to_string(s.extra1) + " " +
            std::to_string(s.extra2);
    lines.push_back(line);
  }
  void onEvent1002() override { add("onEvent1002"); }
  void onEvent1005() override { add("onEvent1005"); }
  void onEvent1006() override { add("onEvent1006"); }
  void onEvent1007() override { add("onEvent1007"); }
  void onEvent1101A(const char* u, uint32_t a, uint16_t b, uint16_t c) override {
    add("onEvent1101A", u, a, b, c);
  }
  void onEvent1101B(const char* u, uint32_t a, uint16_t b, uint16_t c) override {
    add("onEvent1101B", u, a, b, c);
  }
  void onEvent1104(int v) override { add("onEvent1104", v); }
  void onEvent1105(const char* t, int a, int b) override { add("onEvent1105", t, a, b); }
  void onEvent1107(const char* t, int a, int b) override { add("onEvent1107", t, a, b); }
  void onEvent1110(const char* t, int a) override { add("onEvent1110", t, a); }
  void onEvent1111(const char* t) override { add("onEvent1111", t); }
  void onEvent1112() override { add("onEvent1112"); }
  void onEvent1120(const char* t, int a, int b) override { add("onEvent1120", t, a, b); }
  void onLocalVideoStateChanged(int s, int e) override { add("onLocalVideoStateChanged", s, e); }
  void onEvent13018(int v) override { add("onEvent13018", v); }
  void onEvent14000(const char* d, size_t n) override { add("onEvent14000", std::string(d, n), n); }
  void onEvent14001(const EventListEntry* e, size_t n, uint32_t overall) override {
    std::string line = "onEvent14001 " + std::string(e == nullptr ? "null" : "array");
    for (size_t i = 0; i < n; ++i) {
      line += " {" + std::to_string(e[i].first) + " " + e[i].text + " " +
              std::to_string(e[i].second) + "}";
    }
    lines.push_back(line + " " + std::to_string(n) + " " + std::to_string(overall));
  }
  void onFirstRemoteVideoFrame(const char* u, int w, int h, int e) override {
    add("onFirstRemoteVideoFrame", u, w, h, e);
  }
  void onFirstRemoteVideoFrameUid(uint32_t u, int w, int h, int e) override {
    add("onFirstRemoteVideoFrameUid", u, w, h, e);
  }
  void onEvent14003(const EventTwelve32& v) override { addValues("onEvent14003", v.values); }
  void onEvent14004(const EventEleven32& v) override { addValues("onEvent14004", v.values); }
  void onFirstLocalVideoFrame(int w, int h, int e) override {
    add("onFirstLocalVideoFrame", w, h, e);
  }
  void onFirstRemoteVideoDecoded(const char* u, int w, int h, int e) override {
    add("onFirstRemoteVideoDecoded", u, w, h, e);
  }
  void onFirstRemoteVideoDecodedUid(uint32_t u, int w, int h, int e) override {
    add("onFirstRemoteVideoDecodedUid", u, w, h, e);
  }
  void onEvent14011(int v) override { add("onEvent14011", v); }
  void onEvent14013(const char* u, int a, int b, int c) override {
    add("onEvent14013", u, a, b, c);
  }
  void onEvent14013Uid(uint32_t u, int a, int b, int c) override {
    add("onEvent14013Uid", u, a, b, c);
  }
  void onFirstLocalAudioFramePublished(int e) override {
    add("onFirstLocalAudioFramePublished", e);
  }
  void onEvent14016(const char* u) override { add("onEvent14016", u); }
  void onEvent14016Uid(uint32_t u) override { add("onEvent14016Uid", u); }
  void onEvent14017(int a, int b, bool c) override { add("onEvent14017", a, b, c ? 1 : 0); }
  void onEvent14019() override { add("onEvent14019"); }
  void onEvent14020(int a, int b, int c, int d) override { add("onEvent14020", a, b, c, d); }
  void onRemoteVideoStateChanged(uint32_t u, int s, int r, int e) override {
    add("onRemoteVideoStateChanged", u, s, r, e);
  }
  void onEvent14023(const char* u, bool v) override { add("onEvent14023", u, v ? 1 : 0); }
  void onEvent14023Uid(uint32_t u, bool v) override { add("onEvent14023Uid", u, v ? 1 : 0); }
  void onEvent14024A(int a, uint16_t b, uint16_t c, uint16_t d) override {
    add("onEvent14024A", a, b, c, d);
  }
  void onEvent14024B(int a, uint16_t b, uint16_t c, uint16_t d) override {
    add("onEvent14024B", a, b, c, d);
  }
  void onEvent14029(int a, int b, int c, int d) override { add("onEvent14029", a, b, c, d); }
  void onEvent14030(const EventTen32& v) override { addValues("onEvent14030", v.values); }
  void onAudioRoutingChanged(int r) override { add("onAudioRoutingChanged", r); }
  void onEvent14041(const EventFour32& v) override { addValues("onEvent14041", v.values); }
  void onLocalAudioStateChanged(int s, int e) override { add("onLocalAudioStateChanged", s, e); }
  void onRemoteAudioStateChanged(uint32_t u, int s, int r, int e) override {
    add("onRemoteAudioStateChanged", u, s, r, e);
  }
  void onEvent14043(int a, int b) override { add("onEvent14043", a, b); }

 private:
  static std::string text(const char* s) { return s == nullptr ? "(null)" : s; }
  static std::string text(const std::string& s) { return s; }
  template <typename T>
  static std::string text(T v) {
    return std::to_string(v);
  }
  template <typename... Args>
  void add(const char* name, Args... args) {
    std::string line = name;
    ((line += " " + text(args)), ...);
    lines.push_back(line);
  }
  template <size_t N>
  void addValues(const char* name, const uint32_t (&values)[N]) {
    std::string line = name;
    for (uint32_t v : values) line += " " + std::to_string(v);
    lines.push_back(line);
  }

  const bool take_records_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_PACKER_TEST_SUPPORT_H_
