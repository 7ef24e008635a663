#ifndef SEK_SDK_SRC_MAIN_CORE_PEER_TEST_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_CORE_PEER_TEST_SUPPORT_H_

// A call context with two known remote accounts, a recording call manager,
// a hand-moved clock and a journal of the peer signals, for the tests of the
// remote peers and the peer manager.

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/relay_receive/packet_receivers.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/fake_clock.h"

namespace qovix {
namespace rtc {

constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;

// Every peer signal as "name" -> its arguments joined with commas.
class PeerSignalJournal : public SignalSubscriber {
 public:
  explicit PeerSignalJournal(CallContext& c) {
    c.peerOnlineSignal.connect(this, [this](uint32_t uid, uint32_t) { add("online", uid); });
    c.peerOfflineSignal.connect(this, [this](uint32_t uid, const std::string& text, int32_t r) {
      add("offline", uid, text, r);
    });
    c.remoteAudioStateSignal.connect(this,
                                     [this](uint32_t u, bool v) { add("audioStopped", u, v); });
    c.remoteVideoStateSignal.connect(this,
                                     [this](uint32_t u, bool v) { add("videoStopped", u, v); });
    c.remoteAudioPublishedSignal.connect(this,
                                         [this](uint32_t u, bool v) { add("audioMuted", u, v); });
    c.remoteVideoPublishedSignal.connect(this,
                                         [this](uint32_t u, bool v) { add("videoMuted", u, v); });
    c.remoteVideoEnabledSignal.connect(this,
                                       [this](uint32_t u, bool v) { add("videoEnabled", u, v); });
    c.remoteLocalVideoEnabledSignal.connect(
        this, [this](uint32_t u, bool v) { add("localVideoEnabled", u, v); });
    c.remoteAudioSubscriptionSignal.connect(
        this, [this](uint32_t u, bool v) { add("audioSubscription", u, v); });
    c.remoteVideoSubscriptionSignal.connect(
        this, [this](uint32_t u, bool v) { add("videoSubscription", u, v); });
    c.remoteVideoStreamSignal.connect(this,
                                      [this](uint32_t u, int32_t t) { add("streamType", u, t); });
    c.peerSubscriptionChangedSignal.connect(this,
                                            [this](uint32_t u, int32_t o, int32_t n, int32_t s) {
                                              add("subscriptionChanged", u, o, n, s);
                                            });
    c.firstRemoteAudioSignal.connect(
        this, [this](uint32_t u, const FirstRemoteInfo& i) { add("firstAudio", u, i.codec); });
    c.firstRemoteVideoSignal.connect(
        this, [this](uint32_t u, const FirstRemoteInfo& i) { add("firstVideo", u, i.codec); });
    c.firstRemoteDataStreamSignal.connect(
        this, [this](uint32_t u, const FirstRemoteInfo& i) { add("firstData", u, i.streamId); });
    c.audioListenerStatsSignal.connect(
        this, [this](uint32_t u, const ListenerStats&) { add("audioStats", u); });
    c.listenerStatsDetailSignal.connect(
        this, [this](uint32_t u, int32_t a, int32_t v, int32_t w) { add("jitter", u, a, v, w); });
  }

  const std::vector<std::string>& all(const std::string& name) { return events_[name]; }
  size_t count(const std::string& name) { return events_[name].size(); }
  std::string last(const std::string& name) {
    const std::vector<std::string>& list = events_[name];
    return list.empty() ? std::string("<none>") : list.back();
  }
  void clear() { events_.clear(); }

 private:
  static std::string text(const std::string& v) { return v; }
  static std::string text(bool v) { return v ? "1" : "0"; }
  template <typename T>
  static std::string text(T v) {
    return std::to_string(v);
  }
  template <typename... Args>
  void add(const std::string& name, const Args&... args) {
    std::string joined;
    ((joined += (joined.empty() ? "" : ",") + text(args)), ...);
    events_[name].push_back(joined);
  }

  std::map<std::string, std::vector<std::string>> events_;
};

class PeerTestBase : public ::testing::Test {
 protected:
  PeerTestBase() {
    context_.setCallManager(&manager_);
    // The users have string accounts: in uid-compatible mode every uid
    // would name a user of its own.
    context_.setCompatibleMode(false);
    context_.registerUserAccount(kAlice, "alice");
    context_.registerUserAccount(kBob, "bob");
    setInt("rtc.channel_profile", 1);
  }

  void setInt(const char* key, int32_t value) {
    ASSERT_EQ(context_.getCallParameterHelper().setInt(key, value), 0) << key;
  }
  void setBool(const char* key, bool value) {
    ASSERT_EQ(context_.getCallParameterHelper().setBool(key, value), 0) << key;
  }

  RemoteAudioPacket audioPacket(uint32_t uid, uint16_t seq, uint8_t codec = 97) {
    RemoteAudioPacket packet;
    packet.uid = uid;
    packet.seq = seq;
    packet.codec = codec;
    packet.receiveMs = static_cast<int64_t>(clock_.now);
    packet.payloadLength = 40;
    return packet;
  }
  DataStreamPacket dataPacket(uint32_t uid, uint16_t stream, uint32_t seq,
                              const std::string& payload) {
    DataStreamPacket packet;
    packet.uid = uid;
    packet.streamId = stream;
    packet.seq = seq;
    packet.payload = payload;
    packet.payloadLength = static_cast<uint16_t>(payload.size());
    packet.receiveMs = static_cast<int64_t>(clock_.now);
    return packet;
  }
  RemoteVideoPacket videoPacket(uint32_t uid, uint32_t seq, uint8_t kind) {
    RemoteVideoPacket packet;
    packet.media.uid = uid;
    packet.media.seq = seq;
    packet.media.streamNo = kind;
    packet.media.receiveMs = static_cast<int64_t>(clock_.now);
    packet.media.payload = "frame";
    packet.codec = 3;
    return packet;
  }

  testing::FakeClock clock_;
  base::ParameterEngine engine_;
  CallContext context_{&engine_, nullptr};
  testing::FakeCallManager manager_;
  PeerSignalJournal events_{context_};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_PEER_TEST_SUPPORT_H_
