#ifndef MEDIA_ENGINE2_QOVIX_CALL_CALL_H_
#define MEDIA_ENGINE2_QOVIX_CALL_CALL_H_

// Our media-engine call: the call (this header) with its stream factory faces
// (call_streams.h), the factory of its real audio streams, whose receive stream
// is the audio side of lip sync (audio_call_streams.h), the sync-group
// sender-report synthesizer (sync_group_report_synthesizer.h), the receive time
// calculator (receive_time_calculator.h) and the FlexFEC receive stream
// (flexfec_receive_stream_impl.h).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/call/call_streams.h"
#include "media_engine2/qovix/call/receive_time_calculator.h"
#include "media_engine2/qovix/call/sync_group_report_synthesizer.h"
#include "media_engine2/webrtc/call/bitrate_allocator.h"
#include "media_engine2/webrtc/call/packet_receiver.h"
#include "media_engine2/webrtc/call/rtp_stream_receiver_controller.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/system_wrappers/source/rw_lock.h"

namespace webrtc {

class Clock;
class CallIntervalCounter;
class CallStats;
class ProcessThread;
class ReceiveSideCongestionController;
class RtcEventLog;
class RtpPacketReceived;

// Told one statistic of the major video send stream on every target-rate
// update; must not keep the pointer.
class CallRateObserver {
 public:
  virtual void OnMajorStreamStatistic(const uint32_t* value) = 0;

 protected:
  virtual ~CallRateObserver() = default;
};

// One call per media engine: creates, feeds and destroys every media
// stream, routes received RTP by SSRC and RTCP to every stream, relays the
// send-rate decisions of the transport controller to the bitrate allocator,
// and records usage histograms when destroyed.
//
// Thread: the engine adapter's thread runs the configuration operations;
// packets arrive on its network threads; target rates on the transport
// controller's queue. The receive lock guards the receive tables, the send
// lock the send tables; no path holds both. Received RTP passes under one
// lock, the delivery lock: the SSRC table, both routers (they share it) and
// the byte counters take no lock of their own on that path. The estimators
// keep theirs: the module process thread runs them under its own lock, and a
// FlexFEC stream joins that thread while the delivery lock is held, so that
// thread never takes the delivery lock. Transport-wide arrivals are staged
// under the delivery lock without the feedback generator's; the generator
// takes them in batches under its own lock (when the stage is full, on the
// delivering thread, and before it builds feedback, on the process thread).
// Where both are needed the delivery lock comes before the receive lock.
class Call : public PacketReceiver,
             public RecoveredPacketReceiver,
             public CallTransportController::TargetRateObserver,
             public BitrateAllocator::LimitObserver {
 public:
  struct Config {
    int32_t min_bitrate_bps = 0;
    int32_t start_bitrate_bps = 300000;
    int32_t max_bitrate_bps = -1;
    CallRateObserver* rate_observer = nullptr;
    int32_t first_opaque = -1;
    int32_t second_opaque = -1;
    // The media engine's event log for the call's own records; null logs
    // nothing. Outlives the call.
    RtcEventLog* event_log = nullptr;
  };

  struct Stats {
    int32_t send_bandwidth_bps = 0;
    int32_t max_padding_bitrate_bps = 0;
    int32_t recv_bandwidth_bps = 0;
    int64_t pacer_delay_ms = 0;
    int64_t rtt_ms = -1;
    // The congestion controller's block, as the transport controller
    // reports it (its meaning is the controller's).
    CallTransportController::CongestionBlock congestion;
    int32_t first_opaque = -1;
    int32_t second_opaque = -1;
    std::vector<uint32_t> receive_ssrcs;
    std::vector<uint32_t> send_ssrcs;
  };

  // Takes the controller. `factory` outlives the call; `clock` null means the
  // process real-time clock.
  static std::unique_ptr<Call> Create(const Config& config,
                                      std::unique_ptr<CallTransportController> controller,
                                      CallStreamFactory* factory, Clock* clock = nullptr);
  ~Call() override;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  CallAudioSendStream* CreateAudioSendStream(const AudioSendStream::Config& config);
  void DestroyAudioSendStream(CallAudioSendStream* stream);
  CallAudioReceiveStream* CreateAudioReceiveStream(const AudioReceiveStream::Config& config);
  void DestroyAudioReceiveStream(CallAudioReceiveStream* stream);
  CallVideoSendStream* CreateVideoSendStream(VideoSendStream::Config config);
  void DestroyVideoSendStream(CallVideoSendStream* stream);
  CallVideoReceiveStream* CreateVideoReceiveStream(const VideoReceiveStream::Config& config);
  void DestroyVideoReceiveStream(CallVideoReceiveStream* stream);
  // `sink` hears every RTP packet `stream` takes, on the delivering thread,
  // until it is removed or the stream is destroyed. Both wait for a packet
  // being routed, so once the removal returns the sink is called no more.
  // False: the stream is not this call's, or it cannot tap.
  bool AddVideoPacketTap(CallVideoReceiveStream* stream, RtpPacketSinkInterface* sink);
  void RemoveVideoPacketTap(CallVideoReceiveStream* stream, RtpPacketSinkInterface* sink);
  // `stream` drops what its old path left and waits for a key frame (its
  // RestartFromKeyFrame), while no packet is routed to it; nothing for a
  // stream that is not this call's.
  void RestartVideoReceiveStream(CallVideoReceiveStream* stream);
  CallFlexfecReceiveStream* CreateFlexfecReceiveStream(const FlexfecReceiveConfig& config);
  void DestroyFlexfecReceiveStream(CallFlexfecReceiveStream* stream);

  PacketReceiver* Receiver() { return this; }
  CallTransportController* GetSendTransportController() { return controller_; }
  RtcEventLog* event_log() const { return config_.event_log; }
  BitrateAllocator* bitrate_allocator() { return &allocator_; }
  Stats CollectStats();
  void SetAllocationStrategy(std::unique_ptr<BitrateAllocationStrategy> strategy);
  void SetMediaNetworkState(MediaKind media, NetworkState state);
  void SetTransportOverhead(MediaKind media, int32_t overhead_bytes);
  void NotifyPacketSent(int64_t packet_id);
  void NotifySequenceSent(int32_t sequence_number);
  void ApplyVideoStreamRate(uint32_t ssrc, int32_t value, const uint8_t record[32]);
  void ForwardVideoStreamSignal(uint32_t ssrc, int32_t source, uint16_t identifier,
                                const uint8_t* payload, size_t size);

  DeliveryResult DeliverIncomingPacket(MediaKind media, const uint8_t* packet, size_t length,
                                       int64_t packet_time_us,
                                       const PacketSideInfo& side_info) override;
  void DeliverRecoveredPacket(const uint8_t* packet, size_t length);
  // Where a FlexFEC stream hands the media packets it rebuilt.
  void OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    DeliverRecoveredPacket(packet, length);
  }
  void HandleTargetRateUpdate(const TargetTransferRate& rate) override;
  void OnAllocationLimitsChanged(uint32_t min_send_bitrate_bps, uint32_t max_padding_bitrate_bps,
                                 uint32_t total_bitrate_bps, bool has_packet_feedback) override;

  bool aggregate_network_up() const;
  // The round-trip statistics the call's RTP modules report to.
  CallStats* call_stats() { return call_stats_.get(); }
  ProcessThread* module_process_thread() { return module_process_thread_.get(); }

 private:
  struct ReceiveSsrcEntry {
    ReceiveSsrcEntry(const std::vector<RtpHeaderExtensionEntry>& stream_extensions,
                     bool transport_cc);
    RtpHeaderExtensionMap extensions;
    bool use_transport_feedback = false;
    // The transport-wide number's wire id in `extensions`; 0 when none.
    uint8_t transport_sequence_id = 0;
    // Each router's sink for the SSRC; only the packet path uses them, under
    // the delivery lock.
    RtpDemuxer::SsrcRoute audio_route;
    RtpDemuxer::SsrcRoute video_route;
  };

  Call(const Config& config, std::unique_ptr<CallTransportController> controller,
       CallStreamFactory* factory, Clock* clock);

  DeliveryResult DeliverRtcp(MediaKind media, const uint8_t* packet, size_t length,
                             bool feed_sync_synthesizer);
  DeliveryResult DeliverRtp(MediaKind media, const uint8_t* packet, size_t length,
                            int64_t packet_time_us, const PacketSideInfo& side_info);
  // Delivery lock held.
  void FeedReceiveEstimator(const ReceiveSsrcEntry& entry, MediaKind media,
                            const RtpPacketReceived& packet);
  // A packet without a readable transport-wide number.
  void FeedReceiveEstimatorByHeader(const RtpPacketReceived& packet);
  void AssignSyncPair(const std::string& sync_group);  // receive lock held
  // The media packets of a FlexFEC-protected video stream also reach the
  // FlexFEC stream, through a tap on the video stream. Delivery lock and
  // exclusive receive lock held, so no packet is being routed while taps
  // change.
  void TapProtectedStream(CallVideoReceiveStream* video, CallFlexfecReceiveStream* flexfec);
  void UntapStreams(const CallVideoReceiveStream* video, const CallFlexfecReceiveStream* flexfec);
  void UpdateAggregateNetworkState();
  void RecordHistograms();

  class ReceiveSideModule;
  class FeedbackGeneratorModule;
  class ReceiveSideRttObserver;

  Clock* const clock_;
  CallStreamFactory* const factory_;
  // "ModuleProcessThread": the receive-side estimators and the round-trip
  // statistics; stopped first when the call goes.
  const std::unique_ptr<ProcessThread> module_process_thread_;
  const std::unique_ptr<CallStats> call_stats_;
  const Config config_;
  BitrateAllocator allocator_;
  std::unique_ptr<CallTransportController> owned_controller_;
  CallTransportController* const controller_;

  std::atomic<NetworkState> audio_network_state_{NetworkState::kDown};
  std::atomic<NetworkState> video_network_state_{NetworkState::kDown};
  mutable rtc::Mutex aggregate_mutex_;
  bool aggregate_network_up_ = false;  // guarded by aggregate_mutex_

  // Recursive: a FlexFEC stream hands its rebuilt packets back on the
  // delivering thread. Declared before everything that shares it.
  mutable rtc::Mutex delivery_mutex_;

  std::unique_ptr<RwLock> receive_lock_;
  // Guarded by receive_lock_.
  std::map<CallAudioReceiveStream*, std::unique_ptr<CallAudioReceiveStream>> audio_receive_streams_;
  std::map<CallVideoReceiveStream*, std::unique_ptr<CallVideoReceiveStream>> video_receive_streams_;
  std::map<CallFlexfecReceiveStream*, std::unique_ptr<CallFlexfecReceiveStream>> flexfec_streams_;
  struct FlexfecTap {
    CallVideoReceiveStream* video;
    CallFlexfecReceiveStream* flexfec;
    RtpPacketSinkInterface* sink;
  };
  std::vector<FlexfecTap> flexfec_taps_;
  std::map<std::string, CallAudioReceiveStream*> sync_stream_mapping_;
  // Changed holding delivery_mutex_ and receive_lock_ exclusively; read
  // under either.
  std::map<uint32_t, ReceiveSsrcEntry> receive_rtp_config_;
  // The packet path's look-up into receive_rtp_config_: open addressing over
  // a power-of-two table, rebuilt under the same locks whenever the table
  // changes (streams come and go rarely; every packet looks up).
  class SsrcIndex {
   public:
    void Rebuild(std::map<uint32_t, ReceiveSsrcEntry>* table);
    ReceiveSsrcEntry* Find(uint32_t ssrc) const {
      if (slots_.empty()) return nullptr;
      for (size_t i = SlotOf(ssrc);; i = (i + 1) & (slots_.size() - 1)) {
        const Slot& slot = slots_[i];
        if (slot.entry == nullptr) return nullptr;  // at most half the slots are taken
        if (slot.ssrc == ssrc) return slot.entry;
      }
    }

   private:
    struct Slot {
      uint32_t ssrc = 0;
      ReceiveSsrcEntry* entry = nullptr;
    };
    size_t SlotOf(uint32_t ssrc) const {
      return static_cast<size_t>((uint64_t{ssrc} * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::vector<Slot> slots_;
    int shift_ = 64;
  };
  SsrcIndex receive_ssrc_index_;

  // Each locks delivery_mutex_.
  RtpStreamReceiverController audio_receiver_controller_;
  RtpStreamReceiverController video_receiver_controller_;

  std::unique_ptr<RwLock> send_lock_;
  // Guarded by send_lock_.
  std::map<uint32_t, std::unique_ptr<CallAudioSendStream>> audio_send_ssrcs_;
  std::map<uint32_t, CallVideoSendStream*> video_send_ssrcs_;
  std::map<CallVideoSendStream*, std::unique_ptr<CallVideoSendStream>> video_send_streams_;
  std::map<uint32_t, RtpState> suspended_audio_send_ssrcs_;
  std::map<uint32_t, RtpState> suspended_video_send_ssrcs_;
  std::map<uint32_t, RtpPayloadState> suspended_video_payload_states_;

  // Received-bytes counters and arrival times; written on the delivering
  // threads, read at destruction. Guarded by delivery_mutex_.
  std::unique_ptr<CallIntervalCounter> received_bytes_per_second_;
  std::unique_ptr<CallIntervalCounter> received_audio_bytes_per_second_;
  std::unique_ptr<CallIntervalCounter> received_video_bytes_per_second_;
  std::unique_ptr<CallIntervalCounter> received_rtcp_bytes_per_second_;
  bool received_any_rtp_ = false;
  absl::optional<int64_t> first_received_audio_ms_;
  absl::optional<int64_t> last_received_audio_ms_;
  absl::optional<int64_t> first_received_video_ms_;
  absl::optional<int64_t> last_received_video_ms_;

  mutable rtc::Mutex bandwidth_mutex_;
  uint32_t last_bandwidth_bps_ = 0;  // guarded by bandwidth_mutex_
  int64_t last_rtt_ms_ = 0;          // guarded by bandwidth_mutex_

  rtc::Mutex bitrate_mutex_;
  uint32_t min_allocated_send_bitrate_bps_ = 0;                       // guarded
  uint32_t configured_max_padding_bitrate_bps_ = 0;                   // guarded
  std::unique_ptr<CallIntervalCounter> estimated_send_bitrate_kbps_;  // guarded
  std::unique_ptr<CallIntervalCounter> pacer_bitrate_kbps_;           // guarded

  std::unique_ptr<ReceiveSideCongestionController> receive_side_cc_;
  std::unique_ptr<FeedbackGeneratorModule> feedback_generator_module_;
  std::unique_ptr<ReceiveSideModule> receive_side_module_;
  std::unique_ptr<ReceiveSideRttObserver> receive_side_rtt_observer_;
  std::unique_ptr<ReceiveTimeCalculator> receive_time_calculator_;
  const int64_t start_ms_;
  SyncGroupReportSynthesizer synthesizer_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_CALL_CALL_H_
