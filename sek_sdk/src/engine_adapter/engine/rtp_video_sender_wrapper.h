#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_RTP_VIDEO_SENDER_WRAPPER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_RTP_VIDEO_SENDER_WRAPPER_H_

// One video SSRC's RTP sender as the SDK's send-side transport controller
// hands it out: it forwards everything to the media engine's sender (made and
// destroyed by the controller) and accumulates how long the encoded images it
// carries took on their way here, which the statistics collector reads per
// SSRC with snapshot() every period.
//
//   RtpVideoSenderWrapper* sender = controller.createVideoSenderWrapper(...);
//   sender->OnEncodedFrame(image, &info, &fragmentation);
//   RtpVideoSenderWrapper::Record record = sender->snapshot();
//
// Thread: images arrive on the send stream's encoder thread, snapshots on
// the collector's worker; the record is behind the wrapper's mutex. The other
// operations are forwarded on the caller's thread.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/call/rtp_video_sender.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/facilities/tools/timing_stats.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace webrtc {
class Clock;
}  // namespace webrtc

namespace qovix {
namespace rtc {

class StatsCollector;

// NOLINTBEGIN(readability-identifier-naming): the media engine's names.
class RtpVideoSenderWrapper : public webrtc::VideoEncoder::Callback {
 public:
  struct Record {
    int32_t ssrc = 0;
    // Encoding: encode start to encode finish.
    util::AtomicStats encode;
    // One per entry of the images' processing intervals (the track's filters).
    std::vector<util::AtomicStats> processing;
    // Capture intake to encode finish.
    util::AtomicStats captureToEncoded;
    // Not filled here; they keep their initial values.
    util::AtomicStats reserved[3];
  };

  // A period longer than this ends with the snapshot that finds it over.
  static constexpr int64_t kPeriodMs = 1000;

  // Registers with `collector` when it is not null (it must outlive the
  // wrapper); `clock` (not owned) times the periods.
  RtpVideoSenderWrapper(uint32_t ssrc, webrtc::Clock* clock,
                        std::shared_ptr<StatsCollector> collector);
  ~RtpVideoSenderWrapper() override;
  RtpVideoSenderWrapper(const RtpVideoSenderWrapper&) = delete;
  RtpVideoSenderWrapper& operator=(const RtpVideoSenderWrapper&) = delete;

  uint32_t ssrc() const { return ssrc_; }
  // The engine's sender; the controller owns it.
  void setInner(webrtc::RtpVideoSender* inner) { inner_ = inner; }
  webrtc::RtpVideoSender* takeInner();
  webrtc::RtpVideoSender* inner() const { return inner_; }

  // The accumulated record with this SSRC; the first snapshot more than
  // kPeriodMs after the last reset returns it and starts a new period.
  Record snapshot();
  // A snapshot as the statistics collector's send-side stages of the stream
  // (its SSRC the stream id): capture to encoded as the capture figure, the
  // filters, then the encoder; the later stages stay empty, as they are the
  // network sink's.
  EngineWrapperRecord latencyRecord();

  // VideoEncoder::Callback: timings first, then forwarded.
  Result OnEncodedFrame(const webrtc::EncodedImage& encoded_image,
                        const webrtc::CodecSpecificInfo* codec_specific_info,
                        const webrtc::RtpFragmentationHeader* fragmentation) override;
  void ReportDroppedFrame(uint8_t reason) override;

  void RegisterProcessThread(webrtc::ProcessThread* module_process_thread);
  void DeRegisterProcessThread();
  void SetActive(bool active);
  void SetActiveModules(const std::vector<bool>& active_modules);
  bool IsActive();
  void OnNetworkAvailability(bool network_available);
  std::map<uint32_t, webrtc::RtpState> GetRtpStates() const;
  std::map<uint32_t, webrtc::RtpPayloadState> GetRtpPayloadStates() const;
  bool FecEnabled() const;
  bool RsfecEnabled() const;
  bool NackEnabled() const;
  void DeliverRtcp(const uint8_t* packet, size_t length);
  void ProtectionRequest(const webrtc::FecProtectionParams* delta_params,
                         const webrtc::FecProtectionParams* key_params,
                         uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                         uint32_t* sent_fec_rate_bps);
  void SetMaxRtpPacketSize(size_t max_rtp_packet_size);
  void OnBitrateAllocationUpdated(const webrtc::VideoBitrateAllocation& bitrate);
  void SetEndToEndTimeEnabled(bool enabled);
  // NOLINTEND(readability-identifier-naming)

 private:
  void addTimings(const webrtc::EncodedImage& image);

  const uint32_t ssrc_;
  webrtc::Clock* const clock_;
  const std::shared_ptr<StatsCollector> collector_;
  webrtc::RtpVideoSender* inner_ = nullptr;

  commons::Mutex mutex_;
  Record record_ GUARDED_BY(mutex_);
  int64_t last_reset_ms_ GUARDED_BY(mutex_) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_RTP_VIDEO_SENDER_WRAPPER_H_
