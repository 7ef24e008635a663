#ifndef SEK_SDK_SRC_MAIN_CORE_CONNECTION_LOCAL_USER_H_
#define SEK_SDK_SRC_MAIN_CORE_CONNECTION_LOCAL_USER_H_

// The local user as its connection drives it: the operations the connection
// calls, the record it is made with, and the maker the local user installs.
// An installed maker wins; without one a connection takes the fallback its
// services name (the service's connections: LocalUserImpl), and with neither
// it has no local user and the steps that need one are skipped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sek_sdk/src/engine_adapter/base/connection_packet_records.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

class CallContext;
class ILocalUser;
class ITransportPacketObserver;
class PeerManager;
class RtcConnectionImpl;
struct VideoSubscriptionOptions;

struct LocalUserConfig {
  bool enableAudioProcessor = true;
  bool enableVideo = false;
  bool autoSubscribeAudio = true;
  bool autoSubscribeVideo = true;
  bool enableAudioRecordingOrPlayout = true;
  int32_t clientRole = 2;
  int32_t ccType = 0;
  uint8_t recvType = 0;
  RtcConnectionImpl* connection = nullptr;
  AudioSubscriptionOptions audioSubscriptionOptions;
  // Passed on unchanged; their meaning is the local user's.
  int32_t value0 = 0;
  int32_t value300000 = 300000;
  int32_t value22800000 = 22800000;
  int32_t channelProfile = 1;
  // The connection's call context and the connection context's worker:
  // makeLocalUser gives the local user its peer manager over them.
  CallContext* callContext = nullptr;
  commons::BaseWorker* worker = nullptr;
};

// Tick times (ms) of the video milestones of a local user's call, 0 for
// one not reached (the connection reads the last two, times 7 and 8):
//   0 the local video published        4 first remote video packet taken
//   1 first local video packet sent    5 first remote key-frame packet taken
//   2 first local key-frame packet     6 latest first frame decoded of a remote track
//   3 latest key frame asked for       7 latest first frame rendered of a remote track
// Marks 0, 1, 2, 4 and 5 keep the first time since the call started; 3, 6
// and 7 take every new occurrence, so after the remote video was muted and
// unmuted, 6 and 7 tell when it came back.
struct LocalVideoTiming {
  static constexpr int kCount = 8;
  enum Mark : int {
    kPublished = 0,
    kFirstPacketSent = 1,
    kFirstKeyFrameSent = 2,
    kKeyFrameRequested = 3,
    kFirstPacketReceived = 4,
    kFirstKeyFrameReceived = 5,
    kFirstFrameDecoded = 6,
    kFirstFrameRendered = 7,
  };
  int64_t times[kCount] = {};
};

// What the media relays tell the local user of its sent video.
struct VideoSendInfo {
  // kKeyFrameRequest: `uid` asks for a key frame of the local stream of
  // `streamType`.
  static constexpr int32_t kKeyFrameRequest = 1;
  uint32_t uid = 0;
  uint32_t streamType = 0;
};

// Where a connection hands the media records it receives; the local user
// installs one (audio members to its audio stream manager, the others to its
// video stream manager). Every member may be empty.
struct ReceivePacketHandler {
  // Takes the record's payload.
  std::function<void(AudioPacketRecord&)> audioPacketHandler;
  std::function<void(ConnectionVideoPacket&)> videoPacketHandler;
  std::function<void(RtcpPacketRecord&)> rtcpPacketHandler;
  std::function<void(VideoReportPacketRecord&)> videoReportPacketHandler;
  std::function<void(MediaControlRecord&)> broadcastControlPacketHandler;
  std::function<void(AudioPacketExRecord&)> audioPacketExHandler;
};

// Thread: the major worker.
class IConnectionLocalUser {
 public:
  virtual ~IConnectionLocalUser() = default;
  // The application side of this local user; null for one that has none.
  virtual ILocalUser* localUser() { return nullptr; }
  virtual void setChannelProfile(int32_t profile) = 0;
  virtual void setVideoPlayoutDelayMaxMs(int32_t ms) = 0;
  virtual void setVideoPlayoutDelayMinMs(int32_t ms) = 0;
  virtual void setPrerendererSmooth(bool on) = 0;
  // Clears what the last call left (called on leave).
  virtual void resetForLeave() = 0;
  virtual LocalVideoTiming getLocalVideoTiming() = 0;

  // Remote subscriptions, carried out by the peer manager (results: 0, or
  // -1 without a peer manager or for an empty user id).
  virtual int subscribeAudio(user_id_t user_id);
  virtual int unsubscribeAudio(user_id_t user_id);
  virtual int subscribeAllAudio();
  virtual int unsubscribeAllAudio();
  virtual int subscribeVideo(user_id_t user_id, const VideoSubscriptionOptions& options);
  virtual int unsubscribeVideo(user_id_t user_id, const VideoSubscriptionOptions& options);
  virtual int subscribeAllVideo(const VideoSubscriptionOptions& options);
  virtual int unsubscribeAllVideo(const VideoSubscriptionOptions& options);

  // The peer manager made with the local user (null without a call
  // context); the call context holds the other reference.
  const std::shared_ptr<PeerManager>& peerManager() const { return peer_manager_; }
  // Major worker; a local user overrides it to hand the manager on to what
  // reaches it for every received packet.
  virtual void attachPeerManager(std::shared_ptr<PeerManager> manager);

  // Gets ready for a join (runs inside the connection's join check).
  virtual void prepareJoin() {}
  // 1 when the local video runs in the low-latency mode; outgoing video
  // packets are then flagged.
  virtual int videoMode() { return 0; }
  // Sees every outgoing video packet before it leaves.
  virtual void onOutgoingVideoPacket(ConnectionVideoPacket& packet) { (void)packet; }
  // The media engine call's answer to a query (any thread); null without
  // an engine call.
  virtual void* queryEngineCall(int a, int b, int c, int d) {
    (void)a;
    (void)b;
    (void)c;
    (void)d;
    return nullptr;
  }
  // Asks `user_id` for a key frame of its video.
  virtual int sendIntraRequest(const std::string& user_id) {
    (void)user_id;
    return 0;
  }
  // The relays' word on the local video (VideoSendInfo kinds); other kinds
  // are ignored. Major worker.
  virtual void onVideoSendInfo(int32_t kind, const VideoSendInfo& info) {
    (void)kind;
    (void)info;
  }
  // The call's link to the relays was lost and is back: the video starts
  // over from key frames both ways (major worker).
  virtual void onLinkRejoined() {}
  // Hands the transport's send estimate to the engine call (major
  // worker); nothing without an engine call.
  virtual void applyNetworkEstimate(int64_t bps, float loss_fraction) {
    (void)bps;
    (void)loss_fraction;
  }
  // The call's playout delays (ms; -1 none): received audio plays at least
  // `audio_ms` late, received video at least `video_ms` unless a video
  // playout setting of its own says otherwise. Major worker.
  virtual void applyPlayoutDelays(int32_t audio_ms, int32_t video_ms) {
    (void)audio_ms;
    (void)video_ms;
  }
  // The target bitrate (kbps) the relays' word gives the local video
  // encoders. Major worker.
  virtual void setVideoEncoderTargetBitrate(int32_t kbps) { (void)kbps; }
  // The application's transport packet observer of this connection, or
  // none (null); once this returns, a replaced one is not called again.
  // Major worker.
  virtual void setTransportPacketObserver(ITransportPacketObserver* observer) { (void)observer; }

 private:
  std::shared_ptr<PeerManager> peer_manager_;
};

using LocalUserMaker = std::function<std::unique_ptr<IConnectionLocalUser>(const LocalUserConfig&)>;
// An empty maker: connections get their fallback (or none).
void setLocalUserMaker(LocalUserMaker maker);
// The installed maker's local user, else `fallback`'s (may be empty); with a
// call context in `config` it gets a peer manager (the configuration's
// automatic subscriptions), which is also registered with the call context.
std::unique_ptr<IConnectionLocalUser> makeLocalUser(const LocalUserConfig& config,
                                                    const LocalUserMaker& fallback = nullptr);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CONNECTION_LOCAL_USER_H_
