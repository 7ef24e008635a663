#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CLIENT_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CLIENT_H_

// The UDP media-relay client: one link of a call to one media-relay server.
// It opens a datagram link, logs in (channel, user, ticket, token), keeps
// the login alive with pings, measures the link, carries media, data-stream,
// peer and control messages both ways, and reports every join outcome and
// link failure as a KemLinkEvent on the call context's kemLoginSignal and
// then to its owner (IKemClientListener), as it does the answers to token
// renewals.
//
//   KemClient client(&context, &owner, &factory, 0, [] { markActivity(); });
//   client.join(server, ticket, 2);   // connect; the login follows
//
// Only packets from the server's own address are accepted, and only a login
// answer with result 0 joins. After emitting an event or a signal the
// client touches none of its members: its owner may destroy it there.
// What it shares with the client over the universal transport (KemClient2):
// the login refusals (kem_login_refusal.h), the command allow list, and the
// relayed records and link events (kem_relay_records.h).
//
// Thread: the major worker owns it (construction, link callbacks, timers,
// signals and destruction all run there); no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_link_stats.h"
#include "sek_sdk_private/src/server_channel/kem_client/rexfer_controller.h"
#include "sek_sdk_private/src/server_channel/kem_client/video_rexfer_sender.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"

namespace qovix {
namespace commons {
class ILinkFactory;
class IoTimer;
}  // namespace commons

namespace rtc {

class ICallManager;
class ICapabilitySync;
class KemAudioPacket;
struct KemAudioRecord;
struct KemVideoHeader;
class KemAudioBundlePacket;
class KemChangeClientRoleResponse;
class KemCommandNotification;
class KemConnectionResetNotification;
class KemDataStreamPacket;
class KemDataStreamResendPacket;
class KemLoginResponse;
class KemEncryptedLoginResponse;
class KemPeerPacket;
class KemPeerTimedPacket;
class KemPing1Response;
class KemServerNotification;
class KemSwitchVideoStreamResponse;
class KemUsersStreamInfoResponse;
class KemVideoHeaderPacket;
class KemVideoStreamPacket;
class KemVideoResendResponse;
class KemAudioResendResponse;
class KemAudioResendNotification;
class KemDataStreamResendRequest;
class KemDataStreamStatePacket;
class KemKeyFrameRequest;
class KemPeerPayloadNotification;

// The periods of the client's timers; tests shorten them.
struct KemClientTimings {
  uint64_t keepAliveMs = 600;
  uint64_t loginResendMs = 200;
  uint64_t announcementMs = 500;
  uint64_t roleChangeMs = 1000;
  uint64_t renewTokenMs = 1000;
  uint64_t syncMs = 200;
  uint64_t fastMs = 20;
};

// What the login carries about the device and the call beyond the call
// context: filled by the link manager from the base context, the network
// monitor and the capability manager. Empty texts are left out.
struct KemLoginEnvironment {
  std::string sdkVersion;
  // Manufacturer and model (cut to 64 bytes when longer than 63).
  std::string device;
  std::string ipv4;
  std::string ipv4Gateway;
  std::string ipv6;
  std::string ipv6Gateway;
  // Detail 4 of the gateway's answer.
  std::string gatewayText;
  // Data-stream descriptor JSON; sent only with its "peers" member.
  std::string dataStreamDescriptor;
  // The call's capability-set text; sent only while the request stays
  // below 1200 bytes.
  std::string capabilityText;
};

class KemClient : public SignalSubscriber,
                  public IKemClient,
                  public commons::ILinkListener,
                  public IKemRexferSender {
 public:
  // Strategies of the login (IKemCall::loginStrategy).
  static constexpr int32_t kSilenceLimitMs = 4000;

  // `context`, `owner` and `factory` outlive the client. `capability` may be
  // null. `on_receive_activity` runs at most once per 1000 ms of traffic.
  KemClient(IKemCall* context, IKemClientOwner* owner, commons::ILinkFactory* factory,
            int32_t link_index, std::function<void()> on_receive_activity,
            ICapabilitySync* capability = nullptr, KemClientTimings timings = KemClientTimings(),
            commons::TickSource tick = nullptr);
  ~KemClient() override;
  KemClient(const KemClient&) = delete;
  KemClient& operator=(const KemClient&) = delete;

  // IKemClient
  bool hasLocalStreams() override;
  bool isJoined() override { return joined_; }
  int32_t getLinkIndex() override { return link_index_; }
  uint16_t getRtt() override { return stats_.rtt(); }
  void renewToken(const std::string& token) override;
  uint64_t getLastReceiveTime() override { return last_receive_time_; }
  const commons::SocketAddress& getServerAddress() override { return server_address_; }
  KemLinkQuality getLinkStatsSummary() override { return stats_.summary(); }
  int join(const commons::SocketAddress& server, const std::string& ticket,
           int32_t attempts) override;
  int connect(int32_t attempts) override;
  void disconnect() override;
  int leave() override;
  int sendAudioPacket(const AudioPacketRecord& packet) override;
  int sendAudioBundle(const AudioPacketList& packets) override;
  int sendVideoPacket(const VideoPacketRecord& packet) override;
  int sendVideoResendRequest(uint32_t peer_uid, const std::set<uint16_t>& sequences,
                             uint32_t request_word, uint8_t value) override;
  int sendAudioResendRequest(uint32_t peer_uid, const std::set<uint16_t>& sequences,
                             uint32_t word) override;
  int sendDataStreamMessage(const DataStreamMessage& message) override;
  int sendMessage(const commons::PackableMessage& message) override;
  int sendDataStreamState(const DataStreamMessage& message) override;
  int sendPeerTimedPacket(const PeerPacketRecord& packet) override;
  int sendPeerPacket(const std::string& bytes) override;
  int sendEmbeddedMessage(const commons::PackableMessage& message) override;
  int sendOpaquePayload(const std::string& payload) override;
  int sendVideoRtcpFeedback(uint32_t peer_uid, uint16_t type, const std::string& feedback) override;
  int changeClientRole() override;
  void onJoinTimeout() override;
  // No FEC on the UDP link.
  int updateAudioFecLevel(uint8_t, uint8_t) override { return 0; }
  int getAudioFecLevel(uint8_t*, uint8_t*) override { return 0; }
  int getLinkSocket() override;
  std::shared_ptr<commons::ILink> getLink() override { return link_; }

  // Re-transfer sending (the video retransmission controller): false only
  // when the link refused the packet; true, nothing sent, when not joined.
  bool sendRexferPacket(KemVideoHeaderPacket& packet);
  bool sendRexferPacket(KemVideoResendResponse& packet);
  // IKemRexferSender
  bool sendQueuedRexfer(uint32_t key, bool paced) override;
  uint64_t getRexferBytesSent() const override { return rexfer_bytes_sent_; }
  uint64_t getAudioResendBytes() const override { return audio_resend_bytes_; }
  uint64_t getFirstVideoSendTime() const override { return first_video_send_time_; }
  int32_t rexferLinkIndex() const override { return link_index_; }
  // The video retransmission controller of the fast timer's state (null
  // before the first switch) and the resend sender of uri 107.
  RexferController* rexferController() { return rexfer_controller_.get(); }
  VideoRexferSender& videoRexferSender() { return *rexfer_sender_; }
  uint64_t getVideoBytesSent() const { return video_bytes_sent_; }

  // Builds and sends the login: the link's result, -3 without a ready link,
  // -20 for a strategy other than 1 or 2.
  int login();
  // Asks for `type` of the peer's video: 0, -3, -12 throttled, or the
  // send error.
  int requestVideoStream(uint32_t peer_uid, int32_t type, bool forced);
  // Keep-alive messages: -3 when not joined over a ready link.
  int sendPing1();
  int sendPing2(uint64_t echoed_time);
  int sendUsersStreamInfoRequest();

  // The timers' ticks; public so that tests can drive them with a fake
  // clock.
  void onKeepAliveTick();
  void onLoginResendTick();
  void onAnnouncementTick();
  void onRoleChangeTick();
  void onRenewTokenTick();
  // The 20 ms rate tick, running while the fast timer is switched on.
  void onFastTimerTick();
  // Switches the fast timer (the video-receive switch of the call).
  void onFastTimerSwitch(bool on);
  bool fastTimerRunning() const { return fast_timer_ != nullptr; }
  // The video send rate (bit/s) of the last full second of rate ticks.
  uint32_t videoSendRate() const { return video_send_rate_; }

  // "+A+VLH" style text of local stream flags.
  static std::string streamTypeText(uint32_t flags);

  // ILinkListener
  void onLinkConnected(commons::ILink* link, bool connected) override;
  void onLinkError(commons::ILink* link, int reason) override;
  void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                    uint16_t uri) override;

  void setLoginEnvironment(KemLoginEnvironment environment) {
    environment_ = std::move(environment);
  }

  int32_t attemptsLeft() const { return attempts_left_; }
  int32_t loginResendsLeft() const { return login_resends_left_; }
  uint32_t joinCount() const { return join_count_; }
  bool stopped() const { return stopped_; }
  const KemLinkStats& linkStats() const { return stats_; }

 private:
  using TimerPtr = std::unique_ptr<commons::IoTimer>;

  void registerHandlers();
  bool linkReady() const;
  bool joinedAndReady() const { return joined_ && linkReady(); }
  void dropLink();
  // Starts (replacing) a repeating timer running `tick`.
  void startTimer(TimerPtr& timer, uint64_t period_ms, void (KemClient::*tick)());
  LoginDetail buildLoginDetail(uint32_t& size);
  bool isLiveAudience();
  // "rtc.audio.enabled" on, "rtc.audio.paused" off, local audio not off.
  bool audioSendAllowed();
  bool unifiedState();
  bool userInfoHidden();
  uint8_t scrambleByte() const;

  // Login answers.
  void handleLoginAnswer(bool scrambled, uint32_t result, uint64_t server_time,
                         const LoginDetail& detail, const commons::SocketAddress* from);
  void onLoginRefused(uint32_t result, const commons::SocketAddress* server);
  void onLoginSuccess(const commons::SocketAddress* server, const std::string& text);
  // Emits the event; the caller must not touch members afterwards.
  void reportLinkEvent(int32_t code, int32_t result, const commons::SocketAddress* server,
                       const std::string& text);
  void leaveLink();
  // Sends the leave request (twice) over the link, joined or not.
  int sendLeaveRequest();
  // Ends whatever the server may hold for this client: the session of a
  // joined link, or the one a login still unanswered may have opened.
  void leaveServer();
  void sendAnnouncement(uint32_t key);

  // Receiving media: whether the local stream state takes `flags`; video
  // that is not wanted makes the stream types sync.
  bool receivesMedia(uint32_t flags);
  bool receivesVideo();
  uint64_t receiveTime();
  AudioPacketRecord audioRecord(uint32_t uid, KemAudioRecord& wire, int32_t origin,
                                uint64_t receive_ms);
  // Hands one packet to the call manager; relayed packets then run the
  // missing-audio check.
  void deliverAudio(uint32_t uid, KemAudioRecord& wire, int32_t origin);
  // False when the packet was dropped (encrypted without encryption, no
  // call manager).
  bool deliverVideo(uint32_t uid, uint16_t sequence, uint16_t second_word,
                    const KemVideoHeader& header, std::string& payload, int32_t kind);

  // Server messages.
  void onPong(const KemPing1Response& pong);
  void onAudioPacket(KemAudioPacket& packet);
  void onAudioBundle(KemAudioBundlePacket& bundle, int32_t origin);
  void onVideoPacket(KemVideoHeaderPacket& packet);
  void onVideoStreamPacket(KemVideoStreamPacket& packet, uint8_t stream_type);
  void onVideoResendResponse(KemVideoResendResponse& packet);
  void onAudioResendResponse(const KemAudioResendResponse& response);
  void onDataStreamMessage(KemDataStreamPacket& message);
  void onPeerPacket(const KemPeerPacket& packet);
  void onPeerTimedPacket(const KemPeerTimedPacket& packet);
  // Adds the datagram being handled to the call's received peer bytes.
  void countReceivedPeerPacket(ICallManager* manager);
  void onPeerPayload(KemPeerPayloadNotification& payload);
  void onAudioResendRequest(const KemAudioResendNotification& request);
  void onDataStreamResend(KemDataStreamResendPacket& message);
  void onDataStreamResendRequest(const KemDataStreamResendRequest& request);
  void onDataStreamState(const KemDataStreamStatePacket& state);
  void onKeyFrameRequest(const KemKeyFrameRequest& request);
  // Adds a sent peer packet to the call's sent-bytes statistics.
  void countSentPeerBytes(const commons::PackableMessage& message);
  void onCommand(const KemCommandNotification& command);
  void onSwitchVideoStreamResponse(const KemSwitchVideoStreamResponse& response);
  void onChangeClientRoleResponse(const KemChangeClientRoleResponse& response);
  void onServerNotification(const KemServerNotification& notification);
  void onUsersStreamInfo(const KemUsersStreamInfoResponse& response);
  void onTokenWillExpire(PrivilegeWillExpireNotice& notice, bool scrambled);
  void onRenewTokenResponse(KemRenewTokenResponse& response, bool scrambled);
  void onConnectionReset(const KemConnectionResetNotification& reset,
                         const commons::SocketAddress* from);
  void onLeaveChannel();
  void onLocalStreamsChanged();
  void syncStreamType();
  void checkReceivedVideoStream(uint32_t peer_uid, uint8_t received_type);
  void checkMissingAudio(const AudioPacketList& received);
  int sendRenewTokenRequest();

  IKemCall* context_;
  IKemClientOwner* owner_;
  commons::ILinkFactory* factory_;
  int32_t link_index_;
  std::function<void()> on_receive_activity_;
  ICapabilitySync* capability_;
  KemClientTimings timings_;
  KemLoginEnvironment environment_;
  commons::TickSource tick_;
  commons::UriHandlerMap uri_handlers_;
  std::shared_ptr<commons::ILink> link_;
  KemLinkStats stats_;

  commons::SocketAddress server_address_;
  std::string ticket_;
  int32_t attempts_left_ = 2;
  PrivilegeWillExpireNotice token_notice_;
  KemEncryptedTokenWillExpireNotification encrypted_token_notice_;
  std::string renew_token_text_;

  TimerPtr keep_alive_timer_;
  TimerPtr login_resend_timer_;
  TimerPtr renew_token_timer_;
  TimerPtr role_change_timer_;
  TimerPtr announcement_timer_;
  TimerPtr sync_timer_;
  TimerPtr fast_timer_;

  // The video message every sendVideoPacket fills: its payload and
  // extension list keep their capacity, so a packet allocates nothing.
  KemVideoHeaderPacket video_message_;
  uint64_t rexfer_bytes_sent_ = 0;
  uint64_t video_bytes_sent_ = 0;
  uint64_t audio_resend_bytes_ = 0;
  uint64_t last_receive_time_ = 0;
  // The size of the datagram being handled.
  uint32_t received_size_ = 0;
  uint64_t last_sync_time_ = 0;
  uint64_t last_ping1_time_ = 0;
  uint64_t last_video_request_time_ = 0;
  uint64_t pong_times_[2] = {0, 0};
  uint64_t first_video_send_time_ = 0;
  uint64_t next_activity_time_ = 0;
  uint64_t join_start_time_ = 0;
  uint64_t switch_report_time_ = 0;
  uint64_t fast_timer_start_ = 0;
  // The rate tick's window: its start and the counters then.
  uint64_t rate_window_start_ = 0;
  uint64_t rate_video_bytes_ = 0;
  uint64_t rate_rexfer_bytes_ = 0;
  uint64_t rate_audio_resend_bytes_ = 0;
  uint32_t video_send_rate_ = 0;
  uint32_t join_count_ = 0;
  uint32_t server_sync_version_ = 0;
  uint32_t announcement_sequence_ = 0;
  uint32_t renew_ticks_ = 0;
  int32_t login_resends_left_ = 0;
  uint16_t ping_sequence_ = 0;
  uint16_t role_change_sequence_ = 0;
  uint16_t role_change_ticks_ = 0;
  uint16_t audio_bundle_sequence_ = 0;
  bool joined_ = false;
  bool awaiting_pong_ = false;
  bool key_frame_sent_ = false;
  bool stopped_ = true;
  // A login went out on the current link and no answer has come yet.
  bool login_out_ = false;
  // The call left since join(): a login answer that comes now is left at
  // once and never joins.
  bool call_left_ = false;
  // Declared late: the controller calls back into the members above.
  std::unique_ptr<VideoRexferSender> rexfer_sender_;
  std::unique_ptr<RexferController> rexfer_controller_;
  // Cleared by the destructor: a receive path whose handler reported an
  // event checks it before touching members again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CLIENT_H_
