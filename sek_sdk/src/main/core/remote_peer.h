#ifndef SEK_SDK_SRC_MAIN_CORE_REMOTE_PEER_H_
#define SEK_SDK_SRC_MAIN_CORE_REMOTE_PEER_H_

// What a connection keeps of one remote user of its channel: online state,
// publish and enable flags, the local subscription wishes for the user, the
// receive state of the user's audio and video, the duplicate filters and
// receive windows, one ordered receiver per data stream and the listener
// statistics. The peer manager creates it and feeds it the user's packets;
// every change is raised as a signal of the call context.
//
//   RemotePeer peer(context, "alice");
//   peer.setAudioSubscribed(true, RemotePeer::kScope);
//   if (peer.onAudioPacket(packet) != 0) return;  // dropped
//
// Receive states of each stream: 0 new, 1 wanted (waiting for the first
// packet), 2 receiving, 3 stopped here (not wanted), 4 stopped by the user
// (unpublished). Packets are taken only in states 1 and 2; every packet,
// taken or not, counts as activity and brings the peer online.
//
// Thread: the major worker (the call context's); no locks.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_engine/receive_stats/peer_stats_holder.h"
#include "sek_sdk_private/src/call_engine/receive_stats/sequence_window.h"
#include "sek_sdk_private/src/call_engine/relay_receive/packet_receivers.h"
#include "sek_sdk_private/src/call_engine/relay_receive/stream_receive_calculator.h"
#include "sek_sdk_private/src/call_engine/relay_receive/video_stream_cache.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

class CallContext;
class PeerReceiveWindow;

// Keys of PeerFlags.
enum PeerFlagKey : int {
  kFlagAudioPublished = 0,
  kFlagVideoPublished = 1,
  kFlagStreamFlag = 2,
  kFlagVideoEnabled = 3,
  kFlagLocalVideoEnabled = 5,
  kFlagFirstAudio = 6,
  kFlagFirstVideo = 7,
  kFlagFirstDataStream = 8,
};

// Small keyed flags, each unset until first written (reads false).
class PeerFlags {
 public:
  static constexpr int kMaxKey = 8;
  bool get(int key) const;
  // Whether the write changed anything: keys above kMaxKey are refused,
  // writing the stored value changes nothing, a first write always does.
  bool set(int key, bool value);

 private:
  std::array<std::optional<bool>, kMaxKey + 1> values_{};
};

// The local user's wishes for one remote user, in one subscription scope.
class PeerSubscription {
 public:
  // (old code, new code, scope).
  using ChangeCallback = std::function<void(int32_t, int32_t, int32_t)>;

  // Subscription code bits.
  static constexpr int32_t kAudio = 1;
  static constexpr int32_t kVideoType1 = 2;
  static constexpr int32_t kVideoOther = 4;

  // Stores the initial wishes; a non-zero code is announced as (0, code).
  PeerSubscription(int32_t scope, bool audio, bool video, uint8_t stream_type,
                   ChangeCallback callback);
  // Whether the stored value changed.
  bool setAudio(bool wanted);
  bool setVideo(bool wanted);
  bool setStreamType(uint8_t type);
  std::optional<bool> audio() const { return audio_; }
  std::optional<bool> video() const { return video_; }
  std::optional<uint8_t> streamType() const { return stream_type_; }
  int32_t code() const;

 private:
  template <typename T>
  bool write(std::optional<T>& slot, T value);

  const int32_t scope_;
  std::optional<bool> audio_;
  std::optional<bool> video_;
  std::optional<uint8_t> stream_type_;
  ChangeCallback callback_;
};

// The receive state of one stream.
struct StreamStateTracker {
  int32_t state = 0;
  int64_t changedMs = 0;
  // 1 after a change to state 3, 2 after a change to state 4.
  int32_t stopReason = 0;
  // Active unless stopped (3 or 4).
  bool active() const { return state != 3 && state != 4; }
  void set(int32_t value, int64_t now_ms);
};

class RemotePeer : public IAudioPacketReceiver,
                   public IAudioPacketExReceiver,
                   public IVideoPacketReceiver,
                   public ISequencedPacketReceiver,
                   public IDataStreamPacketReceiver,
                   private DataStreamSink,
                   private VideoStreamCacheSink {
 public:
  // The call context's subscription scope.
  static constexpr int32_t kScope = 4;
  static constexpr uint32_t kAudioWindowMs = 10000;
  static constexpr int kReceiveWindowSize = 128;
  // Data streams a peer keeps receivers for; packets of further streams
  // are refused.
  static constexpr size_t kMaxDataStreams = 16;
  // A retransmission request message carries at most this many numbers, so
  // that it fits one datagram.
  static constexpr size_t kMaxRexferPerMessage = 256;
  // Numbers requested per data stream in one 50 ms pass.
  static constexpr size_t kMaxRexferPerPass = 1024;
  static constexpr uint16_t kRexferServerType = 1;
  static constexpr uint16_t kRexferUri = 120;

  // `worker` (may be null) runs the receive window's and the video cache's
  // timers; `tick` defaults to tickMs.
  RemotePeer(CallContext& context, const std::string& user_id,
             commons::BaseWorker* worker = nullptr, commons::TickSource tick = nullptr);
  ~RemotePeer() override;
  RemotePeer(const RemotePeer&) = delete;
  RemotePeer& operator=(const RemotePeer&) = delete;

  // Packets: 0 taken; non-zero dropped.
  int32_t onAudioPacket(RemoteAudioPacket& packet) override;
  int32_t onAudioPacketEx(const MediaAudioPacket& packet) override;
  int32_t onVideoPacket(const RemoteVideoPacket& packet) override;
  int32_t onSequencedPacket(const RemoteSequencedPacket& packet) override;
  int32_t onDataStreamPacket(const DataStreamPacket& packet) override;
  int32_t onDataStreamPacketEx(const ConvertedDataStreamPacket& packet) override;

  // Online state; both return 0.
  static constexpr int32_t kOfflineQuit = 0;
  static constexpr int32_t kOfflineDropped = 1;
  static constexpr int32_t kOfflineBecameAudience = 2;
  int setOnline();
  int setOffline(int32_t reason);
  bool isOnline() const { return online_.load(); }

  // Subscription wishes; always true.
  bool setAudioSubscribed(bool wanted, int32_t scope);
  bool setVideoSubscribed(bool wanted, int32_t scope);
  void setVideoStreamType(uint8_t type, int32_t scope);
  // Publish and enable state of the user; whether the flag changed.
  bool setAudioPublished(bool published);
  bool setVideoPublished(bool published);
  bool setVideoEnabled(bool enabled);
  bool setLocalVideoEnabled(bool enabled);

  // The subscription code masked by the local stream state's flags.
  int32_t subscriptionCode() const;
  bool audioSubscription(bool& wanted) const;
  bool videoSubscription(bool& wanted) const;
  bool videoStreamTypeWanted(uint8_t& type) const;
  bool isAudioPublished() const { return flags_.get(kFlagAudioPublished); }
  bool isVideoPublished() const { return flags_.get(kFlagVideoPublished); }
  bool streamFlag() const { return flags_.get(kFlagStreamFlag); }
  bool flag(int key) const { return flags_.get(key); }
  void setEncodedOnly(bool on) { encoded_only_ = on; }
  bool encodedOnly() const { return encoded_only_; }
  void setUnifiedModePeer(bool on) { unified_mode_peer_ = on; }
  bool unifiedModePeer() const { return unified_mode_peer_; }
  void setPeerRtt(uint16_t ms) { peer_rtt_ms_ = ms; }
  uint16_t peerRtt() const { return peer_rtt_ms_; }
  // The local round trip: handed to the receive window as its round-trip
  // sample (now, or when the window is made).
  void setReceiveDelay(int32_t ms);
  // Quality accumulator: quality * 7 + sample; the video size is copied.
  void updateVideoInfo(uint32_t quality_sample, uint16_t width, uint16_t height, uint16_t fps);
  // Half the call's media-relay round trip plus the peer's own.
  uint16_t delayEstimateMs() const;
  void touch() { last_activity_ms_ = static_cast<int64_t>(tick_()); }

  // Periodic work (the peer manager's timers).
  void tick(uint64_t now_ms, bool minute_mark);
  // Silent for more than `threshold_ms` after some activity.
  bool isIdle(uint64_t now_ms, int64_t threshold_ms) const;
  void reportListenerStats(uint64_t now_ms);
  void sendDataStreamRetransmitRequests(uint64_t now_ms);
  // The sender's latest number on a data stream; unknown streams are
  // ignored.
  void onDataStreamAck(uint16_t stream_id, uint32_t seq);
  // The audio window's loss detection for `seq` (missing numbers into
  // `missing`).
  bool checkAudioLoss(uint32_t channel, uint16_t seq, std::set<uint16_t>& missing);

  // Retransmission request messages (server type 1, uri 120) for the
  // `missing` numbers of one data stream, at most 256 numbers each.
  static std::vector<std::string> buildRexferRequests(uint32_t cid, uint32_t local_uid,
                                                      uint32_t peer_uid, uint16_t stream_id,
                                                      const std::vector<uint32_t>& missing,
                                                      uint32_t time_ms);

  const std::string& userId() const { return user_id_; }
  uint32_t uid() const { return uid_; }
  int64_t lastActivityMs() const { return last_activity_ms_; }
  uint32_t quality() const { return quality_; }
  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }
  uint16_t fps() const { return fps_; }
  int32_t streamType() const { return stream_type_; }
  void setStreamType(int32_t type) { stream_type_ = type; }
  uint8_t videoStreamKind() const { return video_stream_kind_; }
  int32_t audioState() const { return audio_state_.state; }
  int32_t videoState() const { return video_state_.state; }
  int32_t audioStopReason() const { return audio_state_.stopReason; }
  int32_t videoStopReason() const { return video_state_.stopReason; }
  size_t dataStreamCount() const { return data_streams_.size(); }
  bool hasDataStream(uint16_t stream_id) const { return data_streams_.count(stream_id) != 0; }

 private:
  struct DataStream {
    std::unique_ptr<DataStreamReceiver> receiver;
    PeerStreamMaps stats;
  };

  // DataStreamSink.
  void deliverStreamMessage(uint32_t uid, uint16_t stream_id, const std::string& payload) override;
  void onStreamMessageError(uint32_t uid, uint16_t stream_id, int code, int missed,
                            int cached) override;
  // VideoStreamCacheSink.
  void requestVideoRetransmission(uint32_t uid, int64_t now_ms, const std::vector<uint16_t>& seqs,
                                  uint8_t stream_no) override;
  void setMinimumPlayoutDelay(int32_t delay_ms) override;

  uint32_t elapsedMs() const;
  bool checkThread() const;
  // Writes the stream flag from the packet's flag byte.
  void updateStreamFlag(uint8_t flags);
  // The audio (video) step: a stopped stream clears its first-packet flag
  // and the stopped state is raised.
  void audioStep();
  void videoStep();
  void setAudioState(int32_t state) { audio_state_.set(state, wallMs()); }
  void setVideoState(int32_t state) { video_state_.set(state, wallMs()); }
  static int64_t wallMs();
  // 1 when the stream state refuses packets; moves 1 to 2.
  static bool admitState(StreamStateTracker& tracker, int64_t now_ms);
  int32_t audioFilters(uint16_t seq, uint32_t send_ts, int64_t receive_ms, bool check_duplicate);
  void firstAudio(uint32_t uid, uint8_t codec);
  void updateVideoStreamKind(uint8_t kind);
  bool unifiedVideoPath() const;
  // Null when the stream is new and the table is full.
  DataStream* dataStream(uint16_t stream_id);
  void logRefusedStream(uint16_t stream_id);
  PeerReceiveWindow& receiveWindow();
  std::unique_ptr<VideoStreamCache> makeVideoCache(uint8_t kind);

  CallContext& context_;
  commons::BaseWorker* worker_;
  commons::TickSource tick_;
  const std::string user_id_;
  const uint32_t uid_;
  std::atomic<bool> online_{false};
  int64_t last_activity_ms_ = 0;
  PeerFlags flags_;
  PeerSubscription subscription_;
  StreamStateTracker audio_state_;
  StreamStateTracker video_state_;
  SequenceWindow audio_window_;
  SequenceWindow sequenced_window_;
  std::unique_ptr<SequenceWindow> video_window_;
  PeerStatsHolder audio_stats_;
  PeerStatsHolder video_stats_;
  std::unique_ptr<PeerReceiveWindow> receive_window_;
  std::optional<int32_t> receive_delay_ms_;
  uint16_t peer_rtt_ms_ = 0;
  uint32_t quality_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  uint16_t fps_ = 0;
  int32_t stream_type_ = 0;
  bool unified_mode_peer_ = false;
  uint8_t video_stream_kind_ = 0;
  bool encoded_only_ = false;
  std::map<uint16_t, DataStream> data_streams_;
  std::unique_ptr<VideoStreamCache> video_cache_;
  // Tick of the last "too many data streams" line (rate limit).
  int64_t refused_stream_log_ms_ = -1;
  const std::thread::id owner_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_REMOTE_PEER_H_
