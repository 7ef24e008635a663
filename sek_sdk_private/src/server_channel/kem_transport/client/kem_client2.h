#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_CLIENT2_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_CLIENT2_H_

// The media-relay client over the universal transport: one link of a call
// to one media-relay server, driven by the link manager like the UDP
// client. It packs the login into the handshake's initial data, keeps a
// reliable control stream (kind 5: keep-alive, token, role, capability,
// stream information) and the media streams (kinds 0 to 4: audio, video,
// data streams, peer messages), sends a receive report per remote user
// every 500 ms, and reports every join outcome as a KemLinkEvent on the
// call context's kemLoginSignal and then to its owner
// (IKemClientListener), as it does the answers to token renewals.
//
//   KemClient2 client(&context, &owner, &factory, 0, [] { markActivity(); });
//   client.join(server, ticket, 2);   // session set-up; the login follows
//
// Only a login answer (uri 72) with result 0 joins; anything the server
// sends before it is dropped, counted and logged once. Tokens never reach
// the log (length and a short hash only). After emitting an event or a
// signal the client touches none of its members: its owner may destroy it
// there.
//
// Thread: the major worker owns it (construction, transport callbacks,
// timers, signals and destruction all run there); no locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"
#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_transport_link.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_transport_frames.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/transport_rexfer_stats.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"

namespace qovix {
namespace commons {
class ILinkFactory;
class IoTimer;
}  // namespace commons

namespace zorvat {
class ToleranceQueue;
}  // namespace zorvat

namespace rtc {

class ICapabilitySync;
class KemLoginResponse;
class KemPing1Response;
class KemServerNotification;

// The periods of the client's timers; tests shorten them or drive the
// ticks themselves.
struct KemClient2Timings {
  uint64_t keepAliveMs = 500;
  uint64_t reportMs = 500;
  uint64_t queueGuardMs = 500;
  // From a change of the local streams (or a pong that disagrees) to the
  // sync sent: changes within it go in one sync.
  uint64_t syncDelayMs = 10;
  uint64_t linkStatsMs = 2000;
};

// "len=N hash=XXXXXXXX": how a token or ticket appears in a log line.
std::string tokenLogText(const std::string& token);

class KemClient2 : public SignalSubscriber, public IKemClient, public IKemTransportLinkVisitor {
 public:
  // Peer table caps: remote users and streams per user.
  static constexpr size_t kMaxPeers = 256;
  static constexpr size_t kMaxStreamsPerPeer = 8;
  static constexpr int64_t kPeerSilenceMs = 20000;
  static constexpr int64_t kQueueLimitMs = 2000;
  static constexpr int64_t kVideoRequestThrottleMs = 2000;

  // As KemClient. `factory` gives the worker and the datagram links of the
  // default transport link; `make_link` replaces that link (tests).
  KemClient2(IKemCall* context, IKemClientOwner* owner, commons::ILinkFactory* factory,
             int32_t link_index, std::function<void()> on_receive_activity,
             ICapabilitySync* capability = nullptr, KemClient2Timings timings = KemClient2Timings(),
             commons::TickSource tick = nullptr, KemTransportLinkMaker make_link = nullptr);
  ~KemClient2() override;
  KemClient2(const KemClient2&) = delete;
  KemClient2& operator=(const KemClient2&) = delete;

  // IKemClient.
  bool hasLocalStreams() override;
  bool isJoined() override { return joined_; }
  int32_t getLinkIndex() override { return link_index_; }
  uint16_t getRtt() override;
  void renewToken(const std::string& token) override;
  uint64_t getLastReceiveTime() override { return last_receive_time_; }
  const commons::SocketAddress& getServerAddress() override { return server_address_; }
  KemLinkQuality getLinkStatsSummary() override { return KemLinkQuality(); }
  // SetServer: -5 joined; else stores server, ticket and attempts and
  // starts the join.
  int join(const commons::SocketAddress& server, const std::string& ticket,
           int32_t attempts) override;
  // StartJoin (attempts <= 0 keeps the count): -5 joined, -11 no attempt
  // left, -2 no ticket, -13 no session could be set up, else 0.
  int connect(int32_t attempts) override;
  // Drops session and builder.
  void disconnect() override;
  // Closes the session with error 2 once the messages written before are
  // delivered (bounded; the link outlives this client for it): -3 when not
  // joined.
  int leave() override;
  // One record (the engine's relayed audio) or a list, each as one media
  // packet on the audio stream.
  int sendAudioPacket(const AudioPacketRecord& record) override;
  int sendAudioBundle(const AudioPacketList& packets) override;
  int sendVideoPacket(const VideoPacketRecord& packet) override;
  int sendVideoResendRequest(uint32_t, const std::set<uint16_t>&, uint32_t, uint8_t) override {
    return 0;
  }
  int sendAudioResendRequest(uint32_t, const std::set<uint16_t>&, uint32_t) override { return 0; }
  int sendDataStreamMessage(const DataStreamMessage& message) override;
  // A prepared control message (the link manager's generic send).
  int sendMessage(const commons::PackableMessage& message) override;
  int sendDataStreamState(const DataStreamMessage&) override { return 0; }
  int sendPeerTimedPacket(const PeerPacketRecord& packet) override;
  int sendPeerPacket(const std::string& bytes) override;
  int sendEmbeddedMessage(const commons::PackableMessage& message) override;
  int sendOpaquePayload(const std::string& payload) override;
  int sendVideoRtcpFeedback(uint32_t peer_uid, uint16_t type, const std::string& feedback) override;
  int changeClientRole() override;
  void onJoinTimeout() override;
  // 0 without an audio stream or when the stream refuses the pair (k must
  // stay below n), else 1.
  int updateAudioFecLevel(uint8_t n, uint8_t k) override;
  int getAudioFecLevel(uint8_t* n, uint8_t* k) override;
  int getLinkSocket() override;
  std::shared_ptr<commons::ILink> getLink() override { return nullptr; }

  // IKemTransportLinkVisitor.
  void onLinkReady(bool ok) override;
  void onSessionCreated() override;
  void onStreamData(uint16_t kind, uint16_t stream_id, const uint8_t* data, size_t size) override;
  void onSessionClosed(uint16_t error) override;
  void onMaxPayloadChanged(int32_t bytes) override;
  void onWriteBlocked() override;
  // The session's unsent bytes changed: the send estimate is taken again
  // from the tolerance queue; a new one goes to the media control and on
  // kemEvent125Signal.
  void onBandwidthUpdate(int32_t buffered) override;
  // A new writer and session towards the same server, and the login again;
  // no attempt is used. While it runs the client is not joined; the
  // keep-alive timer, still running, reports 106 if no answer comes.
  void onLinkRebuild() override;

  // Control channel sends: -3 when not joined, else the write result.
  int sendPing1();
  int requestUsersStreamInfo();
  // 0, -3, -12 throttled, or the write result.
  int requestVideoStream(uint32_t peer_uid, uint32_t stream_type, bool forced);

  // The timers' ticks; public so that tests drive them with a fake clock.
  void onKeepAliveTick();
  void onReportTick();
  void onQueueGuardTick();
  void onSyncAlarm();
  // Six link values on kemEvent124Signal (see there), while a session
  // exists; then the send estimate afresh, as onBandwidthUpdate does.
  void onLinkStatsTick();
  // A sync is scheduled and not sent yet.
  bool syncPending() const { return sync_pending_; }

  // Start, minimum and maximum bitrate (bit/s): the session's send
  // algorithm keeps within minimum and maximum, and the tolerance queue
  // starts from `start` (0: derived from the other two).
  void setBitrateLimits(int64_t start_bps, int64_t min_bps, int64_t max_bps);
  // Code 3 (the video queue was dropped) restarts the tolerance queue's
  // delay estimate; other codes are ignored.
  void onMediaQueueEvent(int32_t code);
  // The last send estimate given upwards (bit/s), 0 after a reset.
  int64_t lastBandwidthBps() const { return last_bandwidth_bps_; }
  // The byte and frame counters of the media streams and the per-direction
  // quality judged at each pong; its report runs every 2 s on the worker.
  TransportRexferStats& rexferStats() { return *rexfer_; }
  zorvat::ToleranceQueue& toleranceQueue() { return *tolerance_; }

  void setLoginEnvironment(KemLoginEnvironment environment) {
    environment_ = std::move(environment);
  }

  int32_t attemptsLeft() const { return attempts_left_; }
  uint32_t joinCount() const { return join_count_; }
  bool keepAliveRunning() const { return keep_alive_on_; }
  // Messages the server sent before the login answer, dropped.
  uint64_t earlyDataDropped() const { return early_dropped_; }
  // Deliveries dropped as malformed (length, counts, unreadable body).
  uint64_t malformedDropped() const { return malformed_dropped_; }
  size_t peerCount() const { return peers_.size(); }
  bool hasPeer(uint32_t uid) const { return peers_.count(uid) != 0; }
  size_t peerStreamCount(uint32_t uid) const;

 private:
  using TimerPtr = std::unique_ptr<commons::IoTimer>;
  struct PeerStream {
    uint8_t kind = 0;  // 1 audio, 2 video high, 3 video low
    uint64_t lastReceiveMs = 0;
  };
  struct Peer {
    std::map<uint16_t, PeerStream> streams;  // by stream id
    uint64_t lastReceiveMs = 0;
  };

  void registerHandlers();
  // The counters and estimates of a client starting over.
  void resetLinkState();
  // The video packets' largest payload follows the session's largest
  // stream frame, so that a packet never spans two frames.
  void setMaxVideoPayload(int32_t bytes);
  void startTimer(TimerPtr& timer, uint64_t period_ms, void (KemClient2::*tick)(),
                  bool repeat = true);
  // Sets the sync alarm unless one is pending; only while joined.
  void scheduleSync();
  bool setUpSession();
  // The call statistics' counters behind the media streams' counters.
  void installMediaObservers();
  // The media streams' visitors and configured priorities, on a new link.
  void configureMediaStreams();
  void resetSession();
  bool ticketMissing();
  void connectSession();
  void markReceived();
  // Drops and counts what arrives before the login answer.
  bool acceptBeforeJoin(uint16_t uri);
  void onMessageDelivery(const uint8_t* data, size_t size, bool control);
  void onAudioDelivery(uint16_t stream_id, const uint8_t* data, size_t size);
  void onVideoDelivery(uint16_t stream_id, bool low, const uint8_t* data, size_t size);
  void notePeerStream(uint32_t uid, uint16_t stream_id, uint8_t kind);

  // Join outcomes.
  void onLoginResponse(const KemLoginResponse& response);
  void onJoined(const commons::SocketAddress& address);
  void onRefused(uint32_t server_code, const commons::SocketAddress* address);
  void onServerNotification(const KemServerNotification& notification);
  // Emits the event; the caller must not touch members afterwards.
  void reportResult(int32_t code, int32_t server_code, const commons::SocketAddress* address,
                    const std::string& text = std::string());
  void dropJoin();

  // Server messages.
  void onPong(const KemPing1Response& pong);
  void onTokenWillExpire(const PrivilegeWillExpireNotice& notice);
  void onRenewTokenResponse(const KemRenewTokenResponse& response);
  void onCommand(const std::string& payload);
  void onPeerFeedback(uint32_t uid, uint16_t type, const std::string& payload);

  // Sends one framed message on `kind`: kKemWriteNoStream when not joined
  // or without a session, else the write result. `packed` receives the
  // packed length.
  int writeMessage(uint16_t kind, const commons::PackableMessage& message,
                   size_t* packed = nullptr);
  // One audio record on the audio stream: 0 or the write result.
  int writeAudio(const AudioPacketRecord& record, const std::vector<uint8_t>& meta);
  bool isLiveAudience();
  bool audioSendAllowed();
  bool videoSendAllowed();
  // The outgoing streams' meta: channel id and uid, 4 bytes each.
  const std::vector<uint8_t>& streamMeta() const;
  void sendPeerReports(const KemTransportStats& stats);
  // A received video packet of `uid` came on `stream_type`: asks the
  // server for the type the user wants, when it differs.
  void onReceivedVideoStreamType(uint32_t uid, int32_t stream_type);
  // Unified communication or a live profile: the server picks streams.
  bool videoRequestsSuppressed();
  // The send estimate, with the snapshot's loss, to the media control.
  void giveNetworkEstimate(int64_t bps);

  IKemCall* context_;
  IKemClientOwner* owner_;
  commons::ILinkFactory* factory_;
  int32_t link_index_;
  std::function<void()> on_receive_activity_;
  ICapabilitySync* capability_;
  KemClient2Timings timings_;
  commons::TickSource tick_;
  KemTransportLinkMaker make_link_;
  KemLoginEnvironment environment_;
  commons::UriHandlerMap handlers_;
  std::unique_ptr<IKemTransportLink> link_;
  std::unique_ptr<KemMediaPacket> audio_packer_;
  // streamMeta()'s last answer.
  mutable std::vector<uint8_t> stream_meta_;
  std::unique_ptr<KemVideoMediaPacket> video_packer_;
  std::unique_ptr<TransportRexferStats> rexfer_;
  std::unique_ptr<zorvat::ToleranceQueue> tolerance_;

  commons::SocketAddress server_address_;
  std::string ticket_;
  int32_t attempts_left_ = 0;
  std::string renew_token_;
  PrivilegeWillExpireNotice token_notice_;
  bool token_notice_held_ = false;
  std::map<uint32_t, Peer> peers_;

  TimerPtr keep_alive_timer_;
  TimerPtr report_timer_;
  TimerPtr queue_timer_;
  TimerPtr link_stats_timer_;
  TimerPtr sync_timer_;

  uint64_t last_receive_time_ = 0;
  uint64_t last_ping_time_ = 0;
  uint64_t next_activity_time_ = 0;
  uint64_t connect_start_time_ = 0;
  uint64_t last_video_request_time_ = 0;
  uint64_t early_dropped_ = 0;
  uint64_t malformed_dropped_ = 0;
  uint64_t pong_values_[2] = {0, 0};
  int64_t last_bandwidth_bps_ = 0;
  uint32_t join_count_ = 0;
  uint16_t ping_sequence_ = 0;
  uint16_t role_sequence_ = 0;
  bool joined_ = false;
  bool keep_alive_on_ = false;
  bool video_high_open_ = false;
  bool early_logged_ = false;
  bool sync_pending_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_CLIENT2_H_
