#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_MANAGER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_MANAGER_H_

// The call engine: what a connection's call is made of. The call context
// (call_context.h) with its parameters (call_parameters.h) and signals
// (signal.h, call_signals.h) is the root; the call manager (this header) runs
// each call's join, leave, states and timers. Beside them: user accounts
// (user_account_manager.h), capability sets (capability.h), send paths and
// filter chains (media_send_objects.h, packet_filter.h), the statistics logger
// (call_stats_logger.h), the engine performance log (engine_perf_logger.h), the
// cloud-proxy configuration builder (cloud_proxy_config_builder.h), the
// data-stream registry (data_stream_registry.h), the uplink bitrate adjuster
// (uplink_bitrate_adjuster.h), the video a live broadcast holds for senders
// whose account is not known yet (unknown_sender_video_cache.h) and the
// interfaces its clients implement (*_interface.h; the access-point client's
// events in ap_event.h). Subfolders: link quality, network QoS, receive
// statistics, encryption, the last-mile probe, resend caches and the relayed
// receive side.
//
// The per-call object of the call engine: made by the call context when a
// call (or echo test) begins and destroyed when it ends. It keeps the
// connection state with its reasons and timers, drives the media-relay link
// manager, reads the inner peer packets other users' call managers send
// through the media-relay server and sends the local user's own (peer state,
// legacy quit, custom and QoS messages).
//
//   CallManager manager(context);          // makes the link manager
//   manager.emitJoinChannel(params);       // state 2: observers, the link
//                                          // manager's join, the addresses
//   manager.onJoinSuccess(link_id);         // from the link manager: state 3
//
// Inner peer message: u16 total length | u16 server type | u16 uri | body;
// the dispatch key is uri << 16 | server type.
//
// Thread: the major worker only (construction, handlers and timers).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/packet_filter.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk_private/src/call_engine/packet_observer_filter.h"
#include "sek_sdk_private/src/call_engine/unknown_sender_video_cache.h"
#include "sek_sdk_private/src/call_engine/uplink_bitrate_adjuster.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/media_send_objects.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class BaseWorker;
class IoTimer;
class Unpacker;
}  // namespace commons

namespace rtc {

class BasicCallStatsLogger;
class CallContext;
class DataStreamHandler;
class ICallReportHook;
class IKemLinkManager;
struct IntPair;

// Keys of the inner peer messages (uri << 16 | server type).
enum PeerMessageKey : uint32_t {
  kPeerKeyAudioMuted = 1,
  kPeerKeyCustom3 = 3,
  kPeerKeyVideoMuted = 4,
  kPeerKeyQuit = 5,
  kPeerKeyAudioUnmuted = 6,
  kPeerKeyVideoUnmuted = 7,
  kPeerKeyQos = 8,
  kPeerKeyAudioCodec = 10,
  kPeerKeyUnifiedMode = 11,
  kPeerKeyPublishStats = 12,
  kPeerKeyCustom100 = 100,
  kPeerKeyCustom101 = 101,
  kPeerKeyPeerState = (2u << 16) | 0u,
  kPeerKeyAudioPacket = (25u << 16) | 1u,
};

// Peer-state flags.
enum PeerStateFlag : uint32_t {
  kPeerStateAudioOff = 0x1,
  kPeerStateVideoOff = 0x2,
  kPeerStateVideoEnabled = 0x10,
  kPeerStateUnifiedMode = 0x220,
  kPeerStateAudience = 0x80,
  kPeerStateVideoCapture = 0x100,
};

// A publish-statistics broadcast of another user (key 12, version 1000);
// a key the sender left out reads 0.
struct PeerPublishStats {
  int64_t receivedMs = 0;
  int32_t key6 = 0;
  int32_t version = 0;
  int64_t key0 = 0;
  int32_t key2 = 0;
  int32_t key4 = 0;
  int64_t key1 = 0;
  int32_t key3 = 0;
  int32_t key5 = 0;
};

// The local user's publish statistics, broadcast to the channel as the
// key-12 message: u32 version, u16 n, n records {u8 key, i32 value}.
struct MediaPublishStatMessage {
  uint32_t version = 1000;
  std::vector<std::pair<uint8_t, int32_t>> values;
  // The packed inner message; empty when it does not fit.
  std::string pack() const;
};

// The local user's media state: per key whether audio and video are
// enabled; a change of the combined state (bit 0 audio, 6 video) is called
// back with (old, new, key). Key 5 asks for the first entry.
class LocalMediaStateTable {
 public:
  using Callback = std::function<void(int32_t old_state, int32_t new_state, int32_t key)>;
  static constexpr int32_t kLocalQueryKey = 5;

  void init(int32_t key, bool audio_enabled, bool video_enabled, Callback callback);
  void setAudio(bool enabled, int32_t key);
  void setVideo(bool enabled, int32_t key);
  bool queryAudio(bool& enabled, int32_t key) const { return query(audio_, enabled, key); }
  bool queryVideo(bool& enabled, int32_t key) const { return query(video_, enabled, key); }

 private:
  static bool query(const std::map<int32_t, uint8_t>& map, bool& enabled, int32_t key);
  int32_t state(int32_t key) const;
  void recompute(int32_t old_state, int32_t key);

  std::map<int32_t, uint8_t> audio_;
  std::map<int32_t, uint8_t> video_;
  Callback callback_;
};

// The header of an inner peer message, checked against the payload; false
// (with the header log line) for a payload of 5 bytes or less or a declared
// length past the payload. On success the reader stands after the uri.
bool readPeerHeader(const std::string& payload, uint32_t& key, uint16_t& declared_length);

// Builds a header-only legacy message (server type = key, uri 0).
std::string makeHeaderOnlyMessage(uint16_t key);

// The unified-mode state of a communication call switched to the live
// pipeline; its media-relay side comes with the link manager.
class UnifiedModeHandler {
 public:
  explicit UnifiedModeHandler(CallContext& context) : context_(context) {}
  CallContext& context() const { return context_; }

 private:
  CallContext& context_;
};

// Final: the receive paths called on a CallManager* need no virtual
// dispatch.
class CallManager final : public ICallManager,
                          public IKemCallManagerViews,
                          public SignalSubscriber,
                          public ParameterSubscriber,
                          public VideoPacketDelivery {
 public:
  // Timers and constants.
  static constexpr int kLinkTickMs = 3000;
  static constexpr int64_t kSettlingWindowMs = 10000;
  // After a rejoin, the delta-frame video still on its way out is dropped
  // until each stream's key frame, for at most this long.
  static constexpr int64_t kRejoinKeyFrameWaitMs = 1000;
  static constexpr int64_t kAudienceGraceMs = 10000;
  static constexpr int kMaxBroadcastPeers = 20;
  static constexpr uint32_t kPublishStatsVersion = 1000;
  static constexpr int kLegacyResendMs = 2000;
  static constexpr int kLegacyResends = 2;
  static constexpr int64_t kBillStatsIntervalMs = 10000;
  // The key under which the call keeps the local media state.
  static constexpr int32_t kLocalMediaKey = 4;
  // A received video packet of a user in unified communication.
  static constexpr uint32_t kVideoFlagUnified = 0x8;

  // Custom messages for the video sink: (kind 100 or 101, sender, payload).
  using CustomMessageSink = std::function<void(int kind, uint32_t uid, const std::string&)>;

  explicit CallManager(CallContext& context);
  ~CallManager() override;
  CallManager(const CallManager&) = delete;
  CallManager& operator=(const CallManager&) = delete;

  // ICallManager.
  int emitJoinChannel(const JoinParams& params) override;
  int emitLeaveChannel() override;
  int startEchoTest() override;
  int stopEchoTest() override;
  void setConnectionState(int32_t state, int32_t reason) override;
  void setConnectionFailed(int32_t reason) override;
  int32_t getConnectionState() const override { return state_; }
  void onJoinSuccess(uint32_t link_id) override;
  void onLinkStateChanged(int32_t link_id, int32_t reason) override;
  void markConnectionActivity() override;
  bool checkConnectionTimeout() override;
  void updateMinLinkValue() override;
  int requestClientRoleChange() override;
  void renewToken(const std::string& token) override;
  bool isLocalAudioOff() override;
  bool isLocalVideoOff() override;
  // The table's answer for `key`: false when it does not know the key.
  bool isLocalAudioOff(bool& off, int32_t key);
  bool isLocalVideoOff(bool& off, int32_t key);
  void enterUnifiedMode() override;
  void leaveUnifiedMode() override;
  void sendAudioPacket(const ConnectionAudioPacket& packet) override;
  void sendAudioFrame(const AudioFrameRecord& frame) override;
  void sendVideoPacket(const ConnectionVideoPacket& packet) override;
  void sendMessageType101(const RtcpPacketRecord& message) override;
  void sendMessageType100(const MediaControlRecord& message) override;
  void sendVideoReportPacket(uint16_t type, uint32_t uid, const std::string& payload) override;
  int sendStreamMessage(uint16_t stream_id, uint32_t sequence, const std::string& payload) override;
  // A packed inner message as a peer packet without the audience flag.
  int sendPeerPacket(const std::string& bytes) override;
  void requestRetransmission(uint32_t uid, uint32_t time_ms,
                             const std::vector<uint16_t>& sequences) override;
  bool onAudioPackets(AudioPacketList& packets) override;
  void onVideoPacket(const VideoPacketRecord& packet) override;
  void onPeerPacket(const PeerPacketRecord& packet, int32_t kind) override;
  void onPeerPacketTimed(const PeerPacketRecord& packet, int32_t kind) override;
  void onDataStreamMessage(const DataStreamMessage& message) override;
  void onDataStreamSync(const DataStreamMessage& message) override;
  void onVideoRtcpFeedback(uint32_t uid, int32_t type, const std::string& bytes) override;
  CallStatsLogger* getCallStatsLogger() override;
  void requestVideoRetransfer(uint32_t uid, uint32_t time_ms,
                              const std::vector<uint16_t>& sequences, bool flag) override;
  void forwardPeerReport(const std::string& report) override;
  std::shared_ptr<const VideoStreamRecord> onVideoStreamRecord(
      const VideoStreamRecord& record) override;
  // The latest record of the local video stream manager (null before one).
  std::shared_ptr<const VideoStreamRecord> videoStreamRecord() const {
    return video_stream_record_;
  }
  // IKemCallManagerViews. While "rtc.audio_resend" keeps 300 frames the
  // sent-audio cache is the packet assembler's frames and, for the audio the
  // call sends packet by packet, the audio resend cache's copies; the
  // data-stream cache is the reliable-stream send cache once the call has
  // data streams.
  ISentAudioCache* sentAudioCache() override;
  IDataStreamCache* dataStreamCache() override;
  // Into the join's statistics logger; dropped outside a join.
  void addSentBytes(uint32_t bytes) override;
  void addMediaBytes(bool audio, bool sent, uint64_t bytes, bool marked) override;
  // A message sent again by its sender, received like a first copy.
  void onDataStreamResend(const DataStreamMessage& message) override;
  // To the connection's peer payload receiver, else dropped.
  void onPeerPayload(uint32_t uid, std::string payload, int32_t flag) override;
  // Into the join's statistics logger; dropped outside a join.
  void addReceivedPeerBytes(uint32_t bytes) override;
  // The join's logger (from the join emission to the leave or the echo
  // test's end), or null.
  BasicCallStatsLogger* statsLogger() const { return stats_logger_.get(); }

  // The quick-report window: before the first join success, for 10 s after
  // it, and after a leave.
  bool isSettling();
  // The first send-socket descriptor of a link, or -1.
  int getLinkSocketFd();
  // Hands (level & 0xF0, (level >> 4) & 7) to the first link.
  void updateAudioFecLevel(uint8_t level);
  // The rule every broadcast follows: not a client of type 3, at most 20
  // active peers, and a broadcaster (or an audience member within its grace
  // period) in the live profiles.
  bool maySend();
  // The peer-state broadcast.
  void sendPeerState();
  // The key-8 QoS message; -5 for an audience member of a live profile.
  int sendQosMessage(const std::string& payload);
  // Packs `message` as a peer packet (sequence numbered) to every link.
  void sendPeerMessage(const std::string& message, bool audience_flag);
  // Raw send of the bytes to every link.
  void sendRawToLinks(const std::string& message);
  // The 2000 ms tick of the legacy mute record of audio or video (public
  // for the owner's clock in tests) and whether that record still exists.
  void onLegacyTick(bool video) { onLegacyTick(video ? legacy_video_ : legacy_audio_); }
  bool legacyPending(bool video) const {
    return !(video ? legacy_video_ : legacy_audio_).message.empty();
  }
  // Replaces the upstream size, the local bill flag and the peers' streams.
  void setBillStatsInfo(const BillStatsInfo& info) override { bill_ = info; }
  // The bill message (server type 1, uri 125) to the link manager.
  void sendBillStats();
  // Where received custom messages go.
  void setCustomMessageSink(CustomMessageSink sink) { custom_sink_ = std::move(sink); }
  // Whether a kind-101 message arrived in the uri 31 form (own custom
  // messages then go by raw send).
  bool directMessages() const { return direct_messages_; }
  bool unifiedMode() const { return unified_mode_; }
  uint16_t peerSequence() const { return peer_sequence_; }
  IKemLinkManager* linkManager() const { return link_manager_.get(); }

  // Builds the per-call media objects for the current parameters and
  // rebuilds the chains. With "rtc.encryption.master_key" set the media
  // encryption filter takes the chains' encryption slot (a new one when the
  // key, mode or channel changed). Media never runs in the clear: a filter
  // of an unsupported mode drops everything, and without a filter maker
  // every chain ends in a dropping filter and error 120 is raised once; the
  // key is kept either way.
  void mediaSetUp();
  void rebuildChains();
  bool mediaBlocked() const {
    return blocked_ || (encryption_ != nullptr && !encryption_->isReady());
  }
  IMediaEncryption* mediaEncryption() const { return encryption_.get(); }
  UnifiedModeHandler* unifiedModeHandler() const { return unified_.get(); }
  const FilterChain<const VideoPacketRecord>& videoReceiveChain() const { return video_receive_; }
  const FilterChain<AudioPacketList>& audioBatchReceiveChain() const { return batch_receive_; }
  // A packet on which a communication-profile receiver turns unified: the
  // sender's unified flag, or a key frame's mark.
  static bool turnsUnified(const VideoPacketRecord& packet) {
    return (packet.flags & kVideoFlagUnified) != 0 || packet.hasKeyFrameMark();
  }
  // The video receive path's answer: 0 delivered, non-zero consumed, held
  // or dropped.
  // Inline: every received video packet passes here.
  int receiveVideoPacket(const VideoPacketRecord& packet) {
    // The usual packet goes straight to the chain: the call accepts every
    // sender in compatible mode, and the unified-mode rule has nothing to do
    // for a packet without the flag or once the call is unified (the rule
    // switches only once). Anything else takes the checked path.
    if (compatible_mode_ && (!turnsUnified(packet) || unified_mode_))
      return video_receive_.run(packet);
    return receiveCheckedVideoPacket(packet);
  }

  // The send paths' answers (the interface's sends drop them): 0 sent,
  // non-zero not sent (local media off, consumed by a filter, no payload).
  int sendAudio(const ConnectionAudioPacket& packet);
  int sendVideo(const ConnectionVideoPacket& packet);
  int sendFrame(const AudioFrameRecord& frame);
  // The payload bytes of the call's audio and video, both ways, counted in
  // the join's statistics (whichever media-relay client carries them).
  void countMedia(bool audio, bool sent, size_t bytes);
  static size_t payloadBytes(const AudioPacketList& packets);
  // A media-control record of the media-relay clients, to the receiver the
  // connection registered.
  void forwardMediaControl(uint32_t value, const std::string& payload);
  // Receives the key-8 QoS messages of other users (uid, the inner QoS
  // message); the network-QoS side installs it.
  using QosObserver = std::function<void(uint32_t uid, const std::string& message)>;
  void setQosObserver(QosObserver observer) { qos_observer_ = std::move(observer); }
  // The per-call send objects of the media set-up (null when not made).
  IAudioFrameAssembler* packetAssembler() const { return assembler_.get(); }
  // The assembler's (frames a packet, frames repeated); false without one.
  bool assemblerParameters(uint8_t& n, uint8_t& k) const;
  IAudioResendCache* audioResendCache() const { return audio_resend_.get(); }
  IVideoResendCache* videoResendCache() const { return video_resend_.get(); }
  IVideoResendCache* sentVideoStore() override { return video_resend_.get(); }
  // The two packet-observer filters, made once the connection has an
  // application packet observer (null before): the first for the audio and
  // video packets sent, the second for the audio frames sent. The reserved
  // slot between them is never filled.
  PacketObserverFilter* getPacketObserverFilter() const { return observer_filter_.get(); }
  IPacketFilter<AudioPacketRecord>* getReservedFilter() const { return nullptr; }
  FrameObserverFilter* getSecondObserverFilter() const { return frame_observer_filter_.get(); }
  const FilterChain<AudioPacketRecord>& audioSendChain() const { return audio_send_; }
  const FilterChain<AudioFrameRecord>& audioFrameSendChain() const { return frame_send_; }
  const FilterChain<VideoPacketRecord>& videoSendChain() const { return video_send_; }
  const FilterChain<AudioPacketRecord>& audioReceiveChain() const { return audio_receive_; }
  // The number of joined links that carry local streams; 0 without links.
  int countFlaggedLinks();
  // The network monitor's type change: the network-changed signal, a new
  // address request, the peer state and the counter (45, new type).
  void onNetworkTypeChanged(bool ipv6_changed, int32_t old_type, int32_t new_type);
  // The transport provider was reset: a connected call reconnects (4, 11).
  void onTransportReset();
  // The call's data streams, made on first use.
  DataStreamHandler& dataStreamHandler();
  // The assembler's housekeeping tick (public for tests' clocks).
  void onAssemblerTick();

  // Counters of the send paths.
  struct SendCounters {
    uint64_t audioPackets = 0;
    uint64_t audioRelayed = 0;
    uint64_t audioConsumed = 0;
    uint64_t audioBytes = 0;
    uint64_t audioLists = 0;
    uint64_t videoPackets = 0;
    uint64_t videoKeyPackets = 0;
    uint64_t videoConsumed = 0;
    uint64_t videoBytes = 0;
    uint64_t peerAudioReceived = 0;
    uint64_t peerAudioConsumed = 0;
  };
  const SendCounters& sendCounters() const { return counters_; }

 private:
  void startLostTimer();
  void onLostPeriodPassed();
  void onLinkTick();
  void stopTimer(commons::IoTimerPtr& timer);
  commons::IoTimerPtr makeTimer(std::function<void()> callback, int64_t interval_ms, bool repeat);
  int64_t tick() const;
  // The worker the call runs on, for the debug checks: the major worker,
  // whose timers the call uses, unless the call services bring their own
  // timers (null then: unchecked).
  std::shared_ptr<commons::BaseWorker> ownWorker() const;
  int64_t now() const;
  // Both uid accepted for every key (the account rule comes with the
  // user-account sync).
  bool acceptSender(uint32_t uid, uint32_t key) const;
  bool acceptVideoSender(uint32_t uid) const;
  // The video receive path with the sender and unified-mode checks.
  int receiveCheckedVideoPacket(const VideoPacketRecord& packet);
  // A held packet of a sender that became known: the receive path past the
  // account check.
  void deliverVideoPacket(const VideoPacketRecord& packet) override;
  void dispatch(const PeerPacketRecord& packet, bool timed, commons::Unpacker& reader,
                uint32_t key);
  // Switches the call to unified communication once.
  void applyUnifiedModeRule();
  void requireAddress();
  bool isLiveProfile() const;
  // A legacy mute message (key 1, 4, 6 or 7) now and at two 2000 ms ticks.
  struct LegacyRecord {
    std::string message;
    int resends = 0;
    commons::IoTimerPtr timer;
  };
  void sendLegacyMute(LegacyRecord& record, uint16_t key);
  void onLegacyTick(LegacyRecord& record);
  void publishStats(const MediaPublishStatMessage& message);
  // The (1, 25) audio packet of a peer packet, through the audio receive
  // chain.
  void receivePeerAudio(const PeerPacketRecord& packet, commons::Unpacker& reader);
  void setUpSendObjects();
  // Makes the two packet-observer filters once the context has an
  // application observer; true when they exist.
  bool observeSentPackets();
  // Makes, keeps or drops the encryption filter for the current master key.
  void setUpEncryption();
  // Whether the video resend cache belongs to the call now.
  bool videoResendWanted() const;
  bool newKem() const;
  // Hands (n, k) to the assembler and keeps what it took.
  void applyAssemblerFec(const IntPair& fec);
  // The join's statistics logger, replacing an older one.
  BasicCallStatsLogger* makeStatsLogger();

  CallContext& context_;
  // The call context's uid-compatible mode, read on every received packet.
  const bool& compatible_mode_;
  std::shared_ptr<IKemLinkManager> link_manager_;
  commons::IoTimerPtr lost_timer_;
  commons::IoTimerPtr link_timer_;
  commons::IoTimerPtr join_timeout_timer_;
  int32_t state_ = kConnectionDisconnected;
  uint16_t peer_sequence_ = 0;
  int64_t bill_stats_time_ = 0;
  int64_t audience_grace_deadline_ = 0;
  bool direct_messages_ = false;
  bool settling_ = true;
  int64_t join_success_time_ = 0;
  // Streams (bit 0 major, bit 1 minor) whose first video on a rejoined link
  // must be a key frame, and until when that holds.
  uint8_t key_frame_awaited_ = 0;
  int64_t key_frame_awaited_until_ = 0;
  int64_t connection_timeout_mark_ = 0;
  LocalMediaStateTable table_;
  LegacyRecord legacy_audio_;
  LegacyRecord legacy_video_;
  BillStatsInfo bill_;
  bool unified_mode_ = false;
  CustomMessageSink custom_sink_;
  std::unique_ptr<UnifiedModeHandler> unified_;
  bool blocked_ = false;
  bool encryption_error_raised_ = false;
  DroppingFilter<const VideoPacketRecord> drop_video_;
  DroppingFilter<AudioPacketList> drop_batch_;
  DroppingFilter<const PeerPacketRecord> drop_peer_;
  FilterChain<const VideoPacketRecord> video_receive_;
  FilterChain<AudioPacketList> batch_receive_;
  FilterChain<const PeerPacketRecord> peer_receive_;
  // Send side (made by the media set-up through the services' makers).
  std::unique_ptr<IAudioFrameAssembler> assembler_;
  // The assembler keeps sent frames for resend requests.
  bool assembler_keeps_sent_ = false;
  // The assembler's (frames a packet, frames repeated).
  std::pair<uint8_t, uint8_t> fec_{1, 0};
  std::unique_ptr<IAudioResendCache> audio_resend_;
  // What a peer's resend request reads: the assembler's frames, then the
  // copies of the packets sent one by one.
  class SentAudioLookup : public ISentAudioCache {
   public:
    explicit SentAudioLookup(CallManager& owner) : owner_(owner) {}
    void lookupSentAudio(const std::set<uint16_t>& sequences,
                         std::vector<SentAudioGroup>& groups) override;

   private:
    CallManager& owner_;
  };
  SentAudioLookup sent_audio_{*this};
  std::unique_ptr<IVideoResendCache> video_resend_;
  // Live broadcasts: video of senders whose account is not known yet, made
  // on the first such packet.
  std::unique_ptr<UnknownSenderVideoCache> unknown_sender_video_;
  // Follows the server's uplink reports for the whole call.
  std::unique_ptr<UplinkBitrateAdjuster> uplink_adjuster_;
  std::unique_ptr<PacketObserverFilter> observer_filter_;
  std::unique_ptr<FrameObserverFilter> frame_observer_filter_;
  // The encryption slot: the filter and, in the receive chains, the stages
  // that decrypt (video: a copy; audio: the record itself) and hand it to
  // the sinks.
  std::unique_ptr<IMediaEncryption> encryption_;
  DecryptingFilter<VideoPacketRecord> decrypt_video_;
  InPlaceDecryptingFilter<AudioPacketList> decrypt_batch_;
  InPlaceDecryptingFilter<AudioPacketRecord> decrypt_audio_;
  commons::IoTimerPtr assembler_timer_;
  // The last audio FEC level handed to the links.
  uint8_t audio_fec_level_ = 0;
  DroppingFilter<AudioPacketRecord> drop_audio_send_;
  DroppingFilter<AudioFrameRecord> drop_frame_send_;
  DroppingFilter<VideoPacketRecord> drop_video_send_;
  DroppingFilter<AudioPacketRecord> drop_audio_;
  FilterChain<AudioPacketRecord> audio_send_;
  FilterChain<AudioFrameRecord> frame_send_;
  FilterChain<VideoPacketRecord> video_send_;
  FilterChain<AudioPacketRecord> audio_receive_;
  SendCounters counters_;
  QosObserver qos_observer_;
  // The network-quality observer qos_observer_ feeds (see CallServices).
  std::shared_ptr<void> network_qos_;
  std::unique_ptr<DataStreamHandler> data_stream_;
  std::unique_ptr<BasicCallStatsLogger> stats_logger_;
  // The report hooks; the quality reporter goes before the event reporter.
  std::unique_ptr<ICallReportHook> event_reporter_;
  std::unique_ptr<ICallReportHook> quality_reporter_;
  std::shared_ptr<const VideoStreamRecord> video_stream_record_;
  // The network monitor's and transport provider's subscription; released
  // first in the destructor.
  std::shared_ptr<void> network_watch_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_MANAGER_H_
