#ifndef SEK_SDK_SRC_MAIN_CORE_PEER_MANAGER_H_
#define SEK_SDK_SRC_MAIN_CORE_PEER_MANAGER_H_

// The remote peers of one connection's local user, and the single entry for
// everything that concerns them: it routes each received packet to the peer
// of its sender (making the peer on first sight of a known account), applies
// the servers' user state messages, carries out the local user's subscribe
// calls, answers the remote-user queries, declares silent peers offline and
// drives the peers' periodic work with two timers (1000 ms and 50 ms) that
// start on the call's join success.
//
//   auto peers = std::make_shared<PeerManager>(&context, true, true, worker);
//   context.setPeerManager(peers);
//   peers->subscribeAudio("alice");
//   peers->onAudioPacket(packet);   // 0 taken, 1 dropped
//
// An offline peer that carries a per-user choice different from the
// defaults is kept, so the choice holds when the user comes back; other
// offline peers are dropped by the next sweep.
//
// Thread: the major worker (the call context's and the connection context's
// worker): every operation and both timers run there; no locks. Peers are
// shared so that one removed during an operation lives until it returns.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/main/core/remote_user_list.h"
#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_engine/relay_receive/packet_receivers.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class BaseWorker;
class IoTimer;
}  // namespace commons

namespace rtc {

class CallContext;
class PeerDataStreamHook;
class RemotePeer;

// One remote user as the queries list it.
using RemoteUserRecord = UserList::Entry;

struct VideoSubscriptionOptions {
  int32_t type = 0;
  bool encodedFrameOnly = false;
};

class PeerManager : public IPeerManager,
                    public IAudioPacketReceiver,
                    public IVideoPacketReceiver,
                    public ISequencedPacketReceiver,
                    public IAudioPacketExReceiver,
                    public IDataStreamPacketReceiver,
                    public SignalSubscriber {
 public:
  // More peers than this and subscription maps are declined.
  static constexpr size_t kMaxMappedPeers = 50;
  static constexpr uint64_t kStatsIntervalMs = 1000;
  static constexpr uint64_t kRetransmitIntervalMs = 50;
  static constexpr int64_t kMinuteMs = 60000;

  // `context` outlives the manager. `worker` (may be null: tests drive the
  // passes themselves) runs the timers; `tick` defaults to tickMs.
  PeerManager(CallContext* context, bool auto_subscribe_audio, bool auto_subscribe_video,
              commons::BaseWorker* worker = nullptr, commons::TickSource tick = nullptr);
  ~PeerManager() override;
  PeerManager(const PeerManager&) = delete;
  PeerManager& operator=(const PeerManager&) = delete;

  // IPeerManager.
  void clear() override;
  int32_t onlineCount() override;
  bool isPeerOnline(uint32_t uid) override;
  bool onPeerEvent(uint32_t uid, int32_t type) override;
  void setPeerOffline(uint32_t uid, int32_t reason) override;
  void touch(uint32_t uid) override;
  void markUnifiedModePeer(uint32_t uid) override;
  void applyPeerState(uint32_t uid, uint32_t bits) override;
  bool hasUnifiedModePeer() override;
  bool getPeerStates(std::vector<PeerStateRecord>& states) override;
  bool getSubscriptionCodes(std::map<uint32_t, int32_t>& codes) override;
  // Per remote user: audio (1) when the local stream state's full set has
  // audio and the user's audio is subscribed; video 2 (low stream) or 4
  // when it has video and the user's video is subscribed. A user without a
  // wish of its own follows the effective set. False above 50 users.
  bool collectStreamTypes(std::unordered_map<uint32_t, uint32_t>& masks) override;
  bool setPeerRtt(uint32_t uid, uint16_t rtt_ms) override;
  void setReceiveDelay(int32_t ms) override;
  bool delayEstimate(uint32_t uid, uint16_t& delay_ms) override;
  bool videoStreamTypeWanted(uint32_t uid, uint8_t& type) override;
  bool videoStreamKind(uint32_t uid, uint8_t& kind) override;
  void updateUsersStreamInfo(const std::vector<UserStreamInfo>& entries) override;
  // The audio windows' loss detection over each packet of `received`, in
  // order (nothing while "rtc.audio_resend" is off).
  bool missingAudio(const AudioPacketList& received, std::set<uint16_t>& missing) override;
  // A sender's data-stream state: its latest sequence of the stream.
  void onDataStreamState(const DataStreamMessage& state) override;
  // Received data-stream messages pass the sender's stream state:
  // duplicates and messages of unknown senders or streams are consumed,
  // ordered streams deliver in order; a sync is consumed when empty.
  IDataStreamHook* dataStreamHook() override;

  // Packet routing: 1 without delivery (uid 0, unknown account, ...),
  // otherwise the peer's verdict.
  int32_t onAudioPacket(RemoteAudioPacket& packet) override;
  int32_t onAudioPacketEx(const MediaAudioPacket& packet) override;
  int32_t onVideoPacket(const RemoteVideoPacket& packet) override;
  int32_t onSequencedPacket(const RemoteSequencedPacket& packet) override;
  int32_t onDataStreamPacket(const DataStreamPacket& packet) override;
  int32_t onDataStreamPacketEx(const ConvertedDataStreamPacket& packet) override;

  // A user's received audio or video: brings the user online at its first
  // packet, as its state broadcast would (which comes only every 3 s), and
  // counts as its activity. Media of a user who quit or became audience is
  // still on its way then and brings nobody back: the next peer packet of
  // that user does.
  void onMediaFrom(uint32_t uid);

  // Queries.
  int64_t reserved64() const { return 0; }
  bool streamType(uint32_t uid, int32_t& type);
  // Appends every peer's record; the list's size.
  size_t getRemoteUsers(std::vector<RemoteUserRecord>& users);
  bool getUserInfo(uint32_t uid, RemoteUserRecord& info);
  bool subscriptionCode(uint32_t uid, int32_t& code);
  void updateVideoInfo(uint32_t uid, uint32_t quality_sample, uint16_t width, uint16_t height,
                       uint16_t fps);
  // The audio window's loss detection when "rtc.audio_resend" is on.
  bool checkAudioLoss(uint32_t uid, uint32_t channel, uint16_t seq, std::set<uint16_t>& missing);
  uint32_t quality(uint32_t uid);
  void onDataStreamAck(uint32_t uid, uint16_t stream_id, uint32_t seq);
  int32_t audioStopReason(const std::string& user_id);
  int32_t videoStopReason(const std::string& user_id);

  // Frame-only video: for every peer, and per user (0, or -2 for a user
  // without peer).
  void setEncodedOnlyAll(bool on);
  bool encodedOnlyAll() const { return encoded_only_all_; }
  int8_t setEncodedOnly(const std::string& user_id, bool on);
  int8_t encodedOnly(const std::string& user_id, bool& on);
  // For an existing peer only: its wanted stream type and the call
  // parameter "rtc.video.set_remote_video_stream".
  void setRemoteVideoStreamType(const std::string& user_id, int32_t type);

  // The local user's subscriptions (0, or -1 for an empty user id).
  int subscribeAudio(const std::string& user_id);
  int unsubscribeAudio(const std::string& user_id);
  int subscribeAllAudio();
  int unsubscribeAllAudio();
  int subscribeVideo(const std::string& user_id, const VideoSubscriptionOptions& options);
  int unsubscribeVideo(const std::string& user_id, const VideoSubscriptionOptions& options);
  int subscribeAllVideo(const VideoSubscriptionOptions& options);
  int unsubscribeAllVideo(const VideoSubscriptionOptions& options);
  bool autoSubscribeAudio() const { return auto_subscribe_audio_; }
  bool autoSubscribeVideo() const { return auto_subscribe_video_; }

  // Peers.
  std::shared_ptr<RemotePeer> getOrCreatePeer(const std::string& user_id);
  std::shared_ptr<RemotePeer> getOrCreatePeerByUid(uint32_t uid);
  std::shared_ptr<RemotePeer> findPeer(const std::string& user_id) const;
  std::shared_ptr<RemotePeer> findPeerByUid(uint32_t uid) const;
  // Drops an offline peer whose choices equal the defaults.
  void removeIfIdle(uint32_t uid);
  // removeIfIdle for every offline peer, in uid order.
  void sweep();
  size_t peerCount() const { return peers_.size(); }

  // The timers' bodies.
  void runStatsPass();
  void runRetransmitPass();
  // Starts the timers once (the call's join success).
  void startTimers();
  bool timersRunning() const { return stats_timer_ != nullptr; }

 private:
  bool checkThread() const;
  void removeIfIdle(const std::shared_ptr<RemotePeer>& peer);
  int subscribeAudioTo(const std::string& user_id, bool wanted);
  int subscribeVideoTo(const std::string& user_id, bool wanted,
                       const VideoSubscriptionOptions& options);
  void writeMutePeer(bool video, uint32_t uid, bool mute);
  bool liveProfile() const;
  template <typename Fn>
  void forEachPeer(Fn&& fn);

  CallContext* const context_;
  commons::BaseWorker* const worker_;
  const commons::TickSource tick_;
  // By user id text, with the uid index beside it for the packet path.
  std::unordered_map<std::string, std::shared_ptr<RemotePeer>> peers_;
  std::unordered_map<uint32_t, std::shared_ptr<RemotePeer>> by_uid_;
  // Users who quit or became audience since their last peer packet.
  std::set<uint32_t> departed_;
  bool auto_subscribe_audio_;
  bool auto_subscribe_video_;
  bool encoded_only_all_ = false;
  int64_t last_minute_mark_ms_;
  std::unique_ptr<commons::IoTimer> stats_timer_;
  std::unique_ptr<commons::IoTimer> retransmit_timer_;
  std::unique_ptr<PeerDataStreamHook> data_stream_hook_;
  const std::thread::id owner_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_PEER_MANAGER_H_
