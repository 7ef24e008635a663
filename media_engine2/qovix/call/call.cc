#include "media_engine2/qovix/call/call.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/call/call_stats.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/logging/rtc_event_log/stream_config_log_events.h"
#include "media_engine2/webrtc/modules/congestion_controller/receive_side_congestion_controller.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr char kTransportWideCcUri[] =
    "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr char kMajorVideoTrackId[] = "video_major_stream_track_id";
constexpr int64_t kMinRunTimeForSendHistogramsMs = 10000;
constexpr int64_t kMinPeriodicSamples = 5;

bool UsesTransportFeedback(bool transport_cc, const std::vector<RtpHeaderExtensionEntry>& exts) {
  if (!transport_cc) return false;
  return std::any_of(exts.begin(), exts.end(),
                     [](const RtpHeaderExtensionEntry& e) { return e.uri == kTransportWideCcUri; });
}

RtpHeaderExtensionMap ExtensionMapOf(const std::vector<RtpHeaderExtensionEntry>& exts) {
  RtpHeaderExtensionMap map;
  for (const RtpHeaderExtensionEntry& e : exts) map.RegisterByUri(e.id, e.uri);
  return map;
}

// The configuration records the call logs for the streams it creates, so an
// offline reader can tell the streams' SSRCs and header extensions apart.
std::vector<RtpExtensionEntry> LoggedExtensions(const std::vector<RtpHeaderExtensionEntry>& exts) {
  std::vector<RtpExtensionEntry> logged;
  logged.reserve(exts.size());
  for (const RtpHeaderExtensionEntry& e : exts) logged.push_back({e.uri, e.id, e.encrypt});
  return logged;
}

std::unique_ptr<EventLogStreamConfig> AudioSendRecord(const AudioSendStream::Config& config) {
  auto record = std::make_unique<EventLogStreamConfig>();
  record->local_ssrc = config.rtp.ssrc;
  record->extensions = LoggedExtensions(config.rtp.extensions);
  if (config.send_codec_spec) {
    record->codecs.push_back(
        {config.send_codec_spec->format.name, config.send_codec_spec->payload_type, 0});
  }
  return record;
}

std::unique_ptr<EventLogStreamConfig> AudioReceiveRecord(const AudioReceiveStream::Config& config) {
  auto record = std::make_unique<EventLogStreamConfig>();
  record->remote_ssrc = config.rtp.remote_ssrc;
  record->local_ssrc = config.rtp.local_ssrc;
  record->extensions = LoggedExtensions(config.rtp.extensions);
  return record;
}

// One record per SSRC: the RTX SSRC at the same index, when there is one.
std::vector<std::unique_ptr<EventLogStreamConfig>> VideoSendRecords(
    const VideoSendStream::Config& config) {
  std::vector<std::unique_ptr<EventLogStreamConfig>> records;
  const auto& rtp = config.rtp;
  for (size_t i = 0; i < rtp.ssrcs.size(); ++i) {
    auto record = std::make_unique<EventLogStreamConfig>();
    record->local_ssrc = rtp.ssrcs[i];
    record->rtx_ssrc = i < rtp.rtx.ssrcs.size() ? rtp.rtx.ssrcs[i] : 0;
    record->rtcp_mode = static_cast<int32_t>(rtp.rtcp_mode);
    record->extensions = LoggedExtensions(rtp.extensions);
    // The record's "no RTX payload type" is 0; the configuration's is -1.
    record->codecs.push_back(
        {rtp.payload_name, rtp.payload_type, rtp.rtx.payload_type > 0 ? rtp.rtx.payload_type : 0});
    records.push_back(std::move(record));
  }
  return records;
}

std::unique_ptr<EventLogStreamConfig> VideoReceiveRecord(const VideoReceiveStream::Config& config) {
  const auto& rtp = config.rtp;
  auto record = std::make_unique<EventLogStreamConfig>();
  record->remote_ssrc = rtp.remote_ssrc;
  record->local_ssrc = rtp.local_ssrc;
  record->rtx_ssrc = rtp.rtx_ssrc;
  record->rtcp_mode = static_cast<int32_t>(rtp.rtcp_mode);
  record->remb = rtp.remb;
  record->extensions = LoggedExtensions(rtp.extensions);
  for (const VideoReceiveStream::Decoder& decoder : config.decoders) {
    int32_t rtx_payload_type = 0;
    for (const auto& rtx : rtp.rtx_associated_payload_types) {
      if (rtx.second == decoder.payload_type) {
        rtx_payload_type = rtx.first;
        break;
      }
    }
    record->codecs.push_back({decoder.payload_name, decoder.payload_type, rtx_payload_type});
  }
  return record;
}

void AddCount(std::atomic<metrics::RtcHistogram*>* slot, const char* name, int64_t sample) {
  metrics::HistogramAddCounts(slot, name, 1, 100000, 50, static_cast<int>(sample));
}

struct IntervalStats {
  int64_t num_samples = 0;
  int min = -1;
  int max = -1;
  int average = -1;
  std::string DescribeScaled(int multiplier) const {
    return "periodic_samples:" + std::to_string(num_samples) +
           ", {min:" + std::to_string(min * multiplier) +
           ", avg:" + std::to_string(average * multiplier) +
           ", max:" + std::to_string(max * multiplier) + "}";
  }
};

// The packet object a delivering thread parses into, kept for the thread's
// next packet so that its element list is reused (no allocation per
// packet). It reads the caller's bytes in place (they outlive the delivery;
// a stream keeping the packet keeps a copy) and lets go of them when the
// delivery ends. A delivery made from inside another on the same thread (a
// stream's sink handing the call a recovered packet) gets a packet of its
// own.
class ScratchPacket {
 public:
  ScratchPacket() {
    Slot& slot = ThisThreadSlot();
    if (slot.in_use) {
      own_ = std::make_unique<RtpPacketReceived>();
      packet_ = own_.get();
      return;
    }
    if (slot.packet == nullptr) {
      slot.packet = std::make_unique<RtpPacketReceived>();
    } else {
      slot.packet->ResetForParse();
    }
    slot.in_use = true;
    slot_ = &slot;
    packet_ = slot.packet.get();
  }
  ~ScratchPacket() {
    if (slot_ == nullptr) return;
    slot_->packet->Clear();
    slot_->in_use = false;
  }
  ScratchPacket(const ScratchPacket&) = delete;
  ScratchPacket& operator=(const ScratchPacket&) = delete;

  RtpPacketReceived& get() { return *packet_; }

 private:
  struct Slot {
    std::unique_ptr<RtpPacketReceived> packet;
    bool in_use = false;
  };
  static Slot& ThisThreadSlot() {
    static thread_local Slot slot;
    return slot;
  }

  Slot* slot_ = nullptr;
  std::unique_ptr<RtpPacketReceived> own_;
  RtpPacketReceived* packet_ = nullptr;
};

}  // namespace

// Samples per 2 s interval: for a rate counter the bytes per second of each
// interval (empty intervals count as 0), for an average counter the mean of
// the values added in it (empty intervals give no sample). Only their count,
// sum, smallest and largest are kept, so a call of any length holds the
// same. Owned under one of the call's locks.
class CallIntervalCounter {
 public:
  CallIntervalCounter(Clock* clock, bool rate) : clock_(clock), rate_(rate) {}

  void AddSample(int value) { AddSampleAt(value, clock_->TimeInMilliseconds()); }
  // With the time already read, for counters fed together.
  void AddSampleAt(int value, int64_t now) {
    // Inside the running interval (nearly every packet) nothing rolls: that
    // test alone is inlined into the packet path.
    if (start_ms_ < 0 || now - start_ms_ >= kIntervalMs) StartInterval(now);
    sum_ += value;
    ++count_;
  }
  // Closes the running interval and stops until the next sample.
  void PauseAfterProcessing() {
    Roll(clock_->TimeInMilliseconds());
    start_ms_ = -1;
    sum_ = 0;
    count_ = 0;
  }
  IntervalStats ProcessedStats() {
    Roll(clock_->TimeInMilliseconds());
    IntervalStats stats;
    if (samples_ == 0) return stats;
    stats.num_samples = samples_;
    stats.min = min_;
    stats.max = max_;
    stats.average = static_cast<int>(samples_sum_ / samples_);
    return stats;
  }

 private:
  static constexpr int64_t kIntervalMs = 2000;
  static constexpr int64_t kMaxEmptyIntervals = 1000;

  __attribute__((noinline)) void StartInterval(int64_t now) {
    Roll(now);
    if (start_ms_ < 0) start_ms_ = now;
  }
  void Roll(int64_t now) {
    if (start_ms_ < 0 || now - start_ms_ < kIntervalMs) return;
    if (rate_) {
      AddIntervalSample(static_cast<int>(sum_ * 1000 / kIntervalMs), 1);
    } else if (count_ > 0) {
      AddIntervalSample(static_cast<int>(sum_ / count_), 1);
    }
    sum_ = 0;
    count_ = 0;
    start_ms_ += kIntervalMs;
    int64_t empty = (now - start_ms_) / kIntervalMs;
    if (rate_) AddIntervalSample(0, std::min(empty, kMaxEmptyIntervals));
    start_ms_ += empty * kIntervalMs;
  }
  // `times` closed intervals of `value`.
  void AddIntervalSample(int value, int64_t times) {
    if (times <= 0) return;
    if (samples_ == 0) {
      min_ = value;
      max_ = value;
    } else {
      min_ = std::min(min_, value);
      max_ = std::max(max_, value);
    }
    samples_ += times;
    samples_sum_ += static_cast<int64_t>(value) * times;
  }

  Clock* const clock_;
  const bool rate_;
  int64_t start_ms_ = -1;
  int64_t sum_ = 0;
  int64_t count_ = 0;
  // The closed intervals' samples.
  int64_t samples_ = 0;
  int64_t samples_sum_ = 0;
  int min_ = 0;
  int max_ = 0;
};

// The receive-side controller's two rhythms on the module process thread:
// its own estimator, and the transport-wide feedback generator, whose
// Process sends the feedback.
class Call::ReceiveSideModule : public ProcessModule {
 public:
  explicit ReceiveSideModule(ReceiveSideCongestionController* controller)
      : controller_(controller) {}
  int64_t TimeUntilNextProcess() override { return controller_->TimeUntilNextProcess(); }
  void Process() override { controller_->Process(); }

 private:
  ReceiveSideCongestionController* const controller_;
};

class Call::FeedbackGeneratorModule : public ProcessModule {
 public:
  explicit FeedbackGeneratorModule(RemoteBitrateEstimator* generator) : generator_(generator) {}
  int64_t TimeUntilNextProcess() override { return generator_->TimeUntilNextProcess(); }
  void Process() override { generator_->Process(); }

 private:
  RemoteBitrateEstimator* const generator_;
};

class Call::ReceiveSideRttObserver : public CallStatsObserver {
 public:
  explicit ReceiveSideRttObserver(ReceiveSideCongestionController* controller)
      : controller_(controller) {}
  void OnRoundTripTimes(int64_t avg_rtt_ms, int64_t max_rtt_ms) override {
    controller_->OnRttUpdate(avg_rtt_ms, max_rtt_ms);
  }

 private:
  ReceiveSideCongestionController* const controller_;
};

Call::ReceiveSsrcEntry::ReceiveSsrcEntry(
    const std::vector<RtpHeaderExtensionEntry>& stream_extensions, bool transport_cc)
    : extensions(ExtensionMapOf(stream_extensions)),
      use_transport_feedback(UsesTransportFeedback(transport_cc, stream_extensions)),
      transport_sequence_id(extensions.GetId(kRtpExtensionTransportSequenceNumber)) {}

void Call::SsrcIndex::Rebuild(std::map<uint32_t, ReceiveSsrcEntry>* table) {
  slots_.clear();
  if (table->empty()) return;
  size_t size = 8;
  shift_ = 61;
  while (size < 2 * table->size()) {
    size *= 2;
    --shift_;
  }
  slots_.resize(size);
  for (auto& entry : *table) {
    size_t i = SlotOf(entry.first);
    while (slots_[i].entry != nullptr) i = (i + 1) & (size - 1);
    slots_[i] = Slot{entry.first, &entry.second};
  }
}

std::unique_ptr<Call> Call::Create(const Config& config,
                                   std::unique_ptr<CallTransportController> controller,
                                   CallStreamFactory* factory, Clock* clock) {
  return std::unique_ptr<Call>(new Call(config, std::move(controller), factory, clock));
}

Call::Call(const Config& config, std::unique_ptr<CallTransportController> controller,
           CallStreamFactory* factory, Clock* clock)
    : clock_(clock != nullptr ? clock : RealTimeClock()),
      factory_(factory),
      module_process_thread_(ProcessThread::Create("ModuleProcessThread")),
      call_stats_(std::make_unique<CallStats>(clock_, module_process_thread_.get())),
      config_(config),
      allocator_(this, clock_),
      owned_controller_(std::move(controller)),
      controller_(owned_controller_.get()),
      receive_lock_(RwLock::Create()),
      audio_receiver_controller_(&delivery_mutex_),
      video_receiver_controller_(&delivery_mutex_),
      send_lock_(RwLock::Create()),
      received_bytes_per_second_(std::make_unique<CallIntervalCounter>(clock_, true)),
      received_audio_bytes_per_second_(std::make_unique<CallIntervalCounter>(clock_, true)),
      received_video_bytes_per_second_(std::make_unique<CallIntervalCounter>(clock_, true)),
      received_rtcp_bytes_per_second_(std::make_unique<CallIntervalCounter>(clock_, true)),
      estimated_send_bitrate_kbps_(std::make_unique<CallIntervalCounter>(clock_, false)),
      pacer_bitrate_kbps_(std::make_unique<CallIntervalCounter>(clock_, false)),
      receive_side_cc_(std::make_unique<ReceiveSideCongestionController>(
          clock_, controller_->RemoteBitrateObserverFace(), controller_->FeedbackSenderFace())),
      receive_time_calculator_(ReceiveTimeCalculator::CreateFromFieldTrial()),
      start_ms_(clock_->TimeInMilliseconds()),
      synthesizer_(this) {
  controller_->SetTargetRateObserver(this);
  feedback_generator_module_ =
      std::make_unique<FeedbackGeneratorModule>(receive_side_cc_->GetRemoteBitrateEstimator(true));
  receive_side_module_ = std::make_unique<ReceiveSideModule>(receive_side_cc_.get());
  receive_side_rtt_observer_ = std::make_unique<ReceiveSideRttObserver>(receive_side_cc_.get());
  call_stats_->AddObserver(receive_side_rtt_observer_.get());
  if (CallStatsObserver* rtt_observer = controller_->RttObserver()) {
    call_stats_->AddObserver(rtt_observer);
  }
  module_process_thread_->AddModule(feedback_generator_module_.get(), RTC_FROM_HERE);
  module_process_thread_->AddModule(call_stats_.get(), RTC_FROM_HERE);
  module_process_thread_->AddModule(receive_side_module_.get(), RTC_FROM_HERE);
  module_process_thread_->Start();
}

Call::~Call() {
  RTC_CHECK(audio_send_ssrcs_.empty());
  RTC_CHECK(video_send_ssrcs_.empty());
  RTC_CHECK(video_send_streams_.empty());
  RTC_CHECK(audio_receive_streams_.empty());
  RTC_CHECK(video_receive_streams_.empty());
  // Nothing statistical changes once the thread is stopped.
  module_process_thread_->RemoveModule(feedback_generator_module_.get());
  module_process_thread_->RemoveModule(receive_side_module_.get());
  module_process_thread_->RemoveModule(call_stats_.get());
  module_process_thread_->Stop();
  call_stats_->RemoveObserver(receive_side_rtt_observer_.get());
  if (CallStatsObserver* rtt_observer = controller_->RttObserver()) {
    call_stats_->RemoveObserver(rtt_observer);
  }
  RecordHistograms();
  // The target-rate observer goes before the call does.
  controller_->SetTargetRateObserver(nullptr);
}

CallAudioSendStream* Call::CreateAudioSendStream(const AudioSendStream::Config& config) {
  if (config_.event_log != nullptr) {
    config_.event_log->Log(std::make_unique<LogEventAudioSendConfig>(AudioSendRecord(config)));
  }
  absl::optional<RtpState> suspended;
  {
    ReadLockScoped lock(send_lock_.get());
    const auto it = suspended_audio_send_ssrcs_.find(config.rtp.ssrc);
    if (it != suspended_audio_send_ssrcs_.end()) suspended = it->second;
  }
  std::unique_ptr<CallAudioSendStream> owned =
      factory_->CreateAudioSendStream(config, suspended, &allocator_);
  CallAudioSendStream* stream = owned.get();
  const uint32_t ssrc = config.rtp.ssrc;
  {
    WriteLockScoped lock(send_lock_.get());
    audio_send_ssrcs_[ssrc] = std::move(owned);
  }
  {
    ReadLockScoped lock(receive_lock_.get());
    for (const auto& entry : audio_receive_streams_) {
      if (entry.first->config().rtp.local_ssrc == ssrc) entry.first->AssociateSendStream(stream);
    }
  }
  UpdateAggregateNetworkState();
  return stream;
}

void Call::DestroyAudioSendStream(CallAudioSendStream* stream) {
  RTC_CHECK(stream != nullptr);
  stream->Stop();
  const uint32_t ssrc = stream->config().rtp.ssrc;
  std::unique_ptr<CallAudioSendStream> owned;
  {
    WriteLockScoped lock(send_lock_.get());
    suspended_audio_send_ssrcs_[ssrc] = stream->GetRtpState();
    const auto it = audio_send_ssrcs_.find(ssrc);
    RTC_CHECK(it != audio_send_ssrcs_.end() && it->second.get() == stream);
    owned = std::move(it->second);
    audio_send_ssrcs_.erase(it);
  }
  {
    ReadLockScoped lock(receive_lock_.get());
    for (const auto& entry : audio_receive_streams_) {
      if (entry.first->config().rtp.local_ssrc == ssrc) entry.first->AssociateSendStream(nullptr);
    }
  }
  UpdateAggregateNetworkState();
}

CallAudioReceiveStream* Call::CreateAudioReceiveStream(const AudioReceiveStream::Config& config) {
  if (config_.event_log != nullptr) {
    config_.event_log->Log(std::make_unique<LogEventAudioRecvConfig>(AudioReceiveRecord(config)));
  }
  std::unique_ptr<CallAudioReceiveStream> owned =
      factory_->CreateAudioReceiveStream(config, &audio_receiver_controller_);
  CallAudioReceiveStream* stream = owned.get();
  {
    rtc::ScopedMutexLock delivery(&delivery_mutex_);
    WriteLockScoped lock(receive_lock_.get());
    receive_rtp_config_.emplace(config.rtp.remote_ssrc,
                                ReceiveSsrcEntry(config.rtp.extensions, config.rtp.transport_cc));
    receive_ssrc_index_.Rebuild(&receive_rtp_config_);
    audio_receive_streams_.emplace(stream, std::move(owned));
    AssignSyncPair(config.sync_group);
  }
  {
    ReadLockScoped lock(send_lock_.get());
    const auto it = audio_send_ssrcs_.find(config.rtp.local_ssrc);
    if (it != audio_send_ssrcs_.end()) stream->AssociateSendStream(it->second.get());
  }
  UpdateAggregateNetworkState();
  synthesizer_.AddStream(config.sync_group, config.rtp.remote_ssrc);
  return stream;
}

void Call::DestroyAudioReceiveStream(CallAudioReceiveStream* stream) {
  RTC_CHECK(stream != nullptr);
  const AudioReceiveStream::Config config = stream->config();
  synthesizer_.RemoveStream(config.sync_group, config.rtp.remote_ssrc);
  std::unique_ptr<CallAudioReceiveStream> owned;
  {
    rtc::ScopedMutexLock delivery(&delivery_mutex_);
    WriteLockScoped lock(receive_lock_.get());
    receive_side_cc_
        ->GetRemoteBitrateEstimator(
            UsesTransportFeedback(config.rtp.transport_cc, config.rtp.extensions))
        ->RemoveStream(config.rtp.remote_ssrc);
    const auto it = audio_receive_streams_.find(stream);
    RTC_CHECK(it != audio_receive_streams_.end());
    owned = std::move(it->second);
    audio_receive_streams_.erase(it);
    const auto sync = sync_stream_mapping_.find(config.sync_group);
    if (sync != sync_stream_mapping_.end() && sync->second == stream) {
      sync_stream_mapping_.erase(sync);
      AssignSyncPair(config.sync_group);
    }
    receive_rtp_config_.erase(config.rtp.remote_ssrc);
    receive_ssrc_index_.Rebuild(&receive_rtp_config_);
  }
  UpdateAggregateNetworkState();
  // Destroyed outside the lock: its receiver unbinds from the controller.
  owned.reset();
}

CallVideoSendStream* Call::CreateVideoSendStream(VideoSendStream::Config config) {
  const std::vector<uint32_t> ssrcs = config.rtp.ssrcs;
  std::vector<std::unique_ptr<EventLogStreamConfig>> records;
  if (config_.event_log != nullptr) records = VideoSendRecords(config);
  std::map<uint32_t, RtpState> states;
  std::map<uint32_t, RtpPayloadState> payload_states;
  {
    ReadLockScoped lock(send_lock_.get());
    states = suspended_video_send_ssrcs_;
    payload_states = suspended_video_payload_states_;
  }
  std::unique_ptr<CallVideoSendStream> owned =
      factory_->CreateVideoSendStream(std::move(config), states, payload_states, &allocator_);
  // A stream that could not be made leaves no entry behind for its SSRCs.
  if (!owned) return nullptr;
  // Logged once the stream exists: a refused configuration names no stream.
  for (auto& record : records) {
    config_.event_log->Log(std::make_unique<LogEventVideoSendConfig>(std::move(record)));
  }
  CallVideoSendStream* stream = owned.get();
  {
    WriteLockScoped lock(send_lock_.get());
    for (uint32_t ssrc : ssrcs) video_send_ssrcs_[ssrc] = stream;
    video_send_streams_.emplace(stream, std::move(owned));
  }
  UpdateAggregateNetworkState();
  return stream;
}

void Call::DestroyVideoSendStream(CallVideoSendStream* stream) {
  RTC_CHECK(stream != nullptr);
  stream->Stop();
  std::unique_ptr<CallVideoSendStream> owned;
  {
    WriteLockScoped lock(send_lock_.get());
    CallVideoSendStream* send_stream_impl = nullptr;
    for (auto it = video_send_ssrcs_.begin(); it != video_send_ssrcs_.end();) {
      if (it->second == stream) {
        send_stream_impl = it->second;
        it = video_send_ssrcs_.erase(it);
      } else {
        ++it;
      }
    }
    const auto it = video_send_streams_.find(stream);
    if (it != video_send_streams_.end()) {
      owned = std::move(it->second);
      video_send_streams_.erase(it);
    }
    RTC_CHECK(send_stream_impl != nullptr);
  }
  std::map<uint32_t, RtpState> states;
  std::map<uint32_t, RtpPayloadState> payload_states;
  stream->StopPermanentlyAndGetRtpStates(&states, &payload_states);
  {
    WriteLockScoped lock(send_lock_.get());
    for (const auto& s : states) suspended_video_send_ssrcs_[s.first] = s.second;
    for (const auto& s : payload_states) suspended_video_payload_states_[s.first] = s.second;
  }
  UpdateAggregateNetworkState();
}

CallVideoReceiveStream* Call::CreateVideoReceiveStream(const VideoReceiveStream::Config& config) {
  const uint32_t remote_ssrc = config.rtp.remote_ssrc;
  const uint32_t rtx_ssrc = config.rtp.rtx_ssrc;
  const std::string sync_group = config.sync_group;
  const ReceiveSsrcEntry entry(config.rtp.extensions, config.rtp.transport_cc);
  std::unique_ptr<CallVideoReceiveStream> owned =
      factory_->CreateVideoReceiveStream(config, &video_receiver_controller_);
  if (!owned) return nullptr;
  CallVideoReceiveStream* stream = owned.get();
  {
    rtc::ScopedMutexLock delivery(&delivery_mutex_);
    WriteLockScoped lock(receive_lock_.get());
    if (rtx_ssrc != 0) receive_rtp_config_.emplace(rtx_ssrc, entry);
    receive_rtp_config_.emplace(remote_ssrc, entry);
    receive_ssrc_index_.Rebuild(&receive_rtp_config_);
    video_receive_streams_.emplace(stream, std::move(owned));
    AssignSyncPair(sync_group);
    for (const auto& flexfec : flexfec_streams_) TapProtectedStream(stream, flexfec.first);
  }
  stream->SignalNetworkState(video_network_state_.load());
  UpdateAggregateNetworkState();
  if (config_.event_log != nullptr) {
    config_.event_log->Log(std::make_unique<LogEventVideoRecvConfig>(VideoReceiveRecord(config)));
  }
  synthesizer_.AddStream(sync_group, remote_ssrc);
  return stream;
}

void Call::DestroyVideoReceiveStream(CallVideoReceiveStream* stream) {
  RTC_CHECK(stream != nullptr);
  const VideoReceiveStream::Config& config = stream->config();
  const uint32_t remote_ssrc = config.rtp.remote_ssrc;
  const std::string sync_group = config.sync_group;
  const bool uses_feedback = UsesTransportFeedback(config.rtp.transport_cc, config.rtp.extensions);
  synthesizer_.RemoveStream(sync_group, remote_ssrc);
  std::unique_ptr<CallVideoReceiveStream> owned;
  {
    rtc::ScopedMutexLock delivery(&delivery_mutex_);
    WriteLockScoped lock(receive_lock_.get());
    receive_rtp_config_.erase(remote_ssrc);
    if (config.rtp.rtx_ssrc != 0) receive_rtp_config_.erase(config.rtp.rtx_ssrc);
    receive_ssrc_index_.Rebuild(&receive_rtp_config_);
    // No FlexFEC stream hears of a stream on its way out.
    UntapStreams(stream, nullptr);
    const auto it = video_receive_streams_.find(stream);
    RTC_CHECK(it != video_receive_streams_.end());
    owned = std::move(it->second);
    video_receive_streams_.erase(it);
    AssignSyncPair(sync_group);
  }
  receive_side_cc_->GetRemoteBitrateEstimator(uses_feedback)->RemoveStream(remote_ssrc);
  UpdateAggregateNetworkState();
  owned.reset();
}

CallFlexfecReceiveStream* Call::CreateFlexfecReceiveStream(const FlexfecReceiveConfig& config) {
  rtc::ScopedMutexLock delivery(&delivery_mutex_);
  WriteLockScoped lock(receive_lock_.get());
  // Built under the delivery lock so that no packet reaches it half made.
  std::unique_ptr<CallFlexfecReceiveStream> owned =
      factory_->CreateFlexfecReceiveStream(config, &video_receiver_controller_, this);
  CallFlexfecReceiveStream* stream = owned.get();
  receive_rtp_config_.emplace(config.remote_ssrc,
                              ReceiveSsrcEntry(config.extensions, config.transport_cc));
  receive_ssrc_index_.Rebuild(&receive_rtp_config_);
  flexfec_streams_.emplace(stream, std::move(owned));
  for (const auto& video : video_receive_streams_) TapProtectedStream(video.first, stream);
  return stream;
}

void Call::DestroyFlexfecReceiveStream(CallFlexfecReceiveStream* stream) {
  RTC_CHECK(stream != nullptr);
  std::unique_ptr<CallFlexfecReceiveStream> owned;
  {
    rtc::ScopedMutexLock delivery(&delivery_mutex_);
    WriteLockScoped lock(receive_lock_.get());
    const FlexfecReceiveConfig& config = stream->config();
    receive_rtp_config_.erase(config.remote_ssrc);
    receive_ssrc_index_.Rebuild(&receive_rtp_config_);
    receive_side_cc_
        ->GetRemoteBitrateEstimator(UsesTransportFeedback(config.transport_cc, config.extensions))
        ->RemoveStream(config.remote_ssrc);
    UntapStreams(nullptr, stream);
    const auto it = flexfec_streams_.find(stream);
    RTC_CHECK(it != flexfec_streams_.end());
    owned = std::move(it->second);
    flexfec_streams_.erase(it);
  }
  owned.reset();
}

bool Call::AddVideoPacketTap(CallVideoReceiveStream* stream, RtpPacketSinkInterface* sink) {
  if (stream == nullptr || sink == nullptr) return false;
  rtc::ScopedMutexLock delivery(&delivery_mutex_);
  WriteLockScoped lock(receive_lock_.get());
  if (video_receive_streams_.find(stream) == video_receive_streams_.end()) return false;
  return stream->AddPacketTap(sink);
}

void Call::RemoveVideoPacketTap(CallVideoReceiveStream* stream, RtpPacketSinkInterface* sink) {
  if (stream == nullptr || sink == nullptr) return;
  rtc::ScopedMutexLock delivery(&delivery_mutex_);
  WriteLockScoped lock(receive_lock_.get());
  if (video_receive_streams_.find(stream) == video_receive_streams_.end()) return;
  stream->RemovePacketTap(sink);
}

void Call::RestartVideoReceiveStream(CallVideoReceiveStream* stream) {
  if (stream == nullptr) return;
  rtc::ScopedMutexLock delivery(&delivery_mutex_);
  ReadLockScoped lock(receive_lock_.get());
  if (video_receive_streams_.find(stream) == video_receive_streams_.end()) return;
  stream->RestartFromKeyFrame();
}

void Call::TapProtectedStream(CallVideoReceiveStream* video, CallFlexfecReceiveStream* flexfec) {
  if (video == nullptr || flexfec == nullptr) return;
  const std::vector<uint32_t>& protected_ssrcs = flexfec->config().protected_media_ssrcs;
  const uint32_t media_ssrc = video->config().rtp.remote_ssrc;
  if (std::find(protected_ssrcs.begin(), protected_ssrcs.end(), media_ssrc) ==
      protected_ssrcs.end()) {
    return;
  }
  RtpPacketSinkInterface* sink = flexfec->MediaPacketSink();
  if (sink == nullptr) return;
  if (!video->AddPacketTap(sink)) {
    RTC_LOG(LS_WARNING) << "Video stream " << media_ssrc
                        << " cannot pass its packets to its FlexFEC stream; nothing is rebuilt.";
    return;
  }
  flexfec_taps_.push_back({video, flexfec, sink});
}

void Call::UntapStreams(const CallVideoReceiveStream* video,
                        const CallFlexfecReceiveStream* flexfec) {
  for (auto it = flexfec_taps_.begin(); it != flexfec_taps_.end();) {
    if (it->video == video || it->flexfec == flexfec) {
      it->video->RemovePacketTap(it->sink);
      it = flexfec_taps_.erase(it);
    } else {
      ++it;
    }
  }
}

void Call::AssignSyncPair(const std::string& sync_group) {
  if (sync_group.empty()) return;
  CallAudioReceiveStream* audio = nullptr;
  const auto mapped = sync_stream_mapping_.find(sync_group);
  if (mapped != sync_stream_mapping_.end()) {
    audio = mapped->second;
  } else {
    for (const auto& entry : audio_receive_streams_) {
      if (entry.first->config().sync_group != sync_group) continue;
      if (audio != nullptr) {
        RTC_LOG(LS_WARNING) << "Attempting to sync more than one audio stream within the same "
                               "sync group. This is not supported in the current implementation.";
        break;
      }
      audio = entry.first;
    }
    if (audio != nullptr) sync_stream_mapping_[sync_group] = audio;
  }
  int count = 0;
  for (const auto& entry : video_receive_streams_) {
    if (entry.first->config().sync_group != sync_group) continue;
    if (++count == 1) {
      entry.first->SetSyncPartner(audio);
    } else {
      entry.first->SetSyncPartner(nullptr);
      RTC_LOG(LS_WARNING) << "Attempting to sync more than one audio/video pair within the same "
                             "sync group. This is not supported in the current implementation.";
    }
  }
}

void Call::UpdateAggregateNetworkState() {
  bool have_audio;
  bool have_video;
  {
    ReadLockScoped lock(send_lock_.get());
    have_audio = !audio_send_ssrcs_.empty();
    have_video = !video_send_ssrcs_.empty();
  }
  {
    ReadLockScoped lock(receive_lock_.get());
    have_audio = have_audio || !audio_receive_streams_.empty();
    have_video = have_video || !video_receive_streams_.empty();
  }
  const bool up = (have_video && video_network_state_.load() == NetworkState::kUp) ||
                  (have_audio && audio_network_state_.load() == NetworkState::kUp);
  RTC_LOG(LS_INFO) << "UpdateAggregateNetworkState: aggregate_state=" << (up ? "up" : "down");
  {
    rtc::ScopedMutexLock lock(&aggregate_mutex_);
    aggregate_network_up_ = up;
  }
  controller_->SetNetworkAvailable(up);
}

bool Call::aggregate_network_up() const {
  rtc::ScopedMutexLock lock(&aggregate_mutex_);
  return aggregate_network_up_;
}

void Call::SetMediaNetworkState(MediaKind media, NetworkState state) {
  if (media == MediaKind::kAudio) audio_network_state_ = state;
  if (media == MediaKind::kVideo) video_network_state_ = state;
  UpdateAggregateNetworkState();
  ReadLockScoped lock(receive_lock_.get());
  for (const auto& entry : video_receive_streams_) {
    entry.first->SignalNetworkState(video_network_state_.load());
  }
}

void Call::SetTransportOverhead(MediaKind media, int32_t overhead_bytes) {
  ReadLockScoped lock(send_lock_.get());
  if (media == MediaKind::kAudio) {
    for (const auto& entry : audio_send_ssrcs_) entry.second->SetTransportOverhead(overhead_bytes);
  } else if (media == MediaKind::kVideo) {
    for (const auto& entry : video_send_ssrcs_) entry.second->SetTransportOverhead(overhead_bytes);
  }
}

void Call::NotifyPacketSent(int64_t packet_id) {
  controller_->HandleSentPacket(packet_id, clock_->TimeInMilliseconds());
}

void Call::NotifySequenceSent(int32_t sequence_number) {
  controller_->NotifySequenceSent(sequence_number);
}

void Call::ApplyVideoStreamRate(uint32_t ssrc, int32_t value, const uint8_t record[32]) {
  ReadLockScoped lock(send_lock_.get());
  const auto it = video_send_ssrcs_.find(ssrc);
  if (it != video_send_ssrcs_.end()) it->second->ApplyStreamRate(value, record);
}

void Call::ForwardVideoStreamSignal(uint32_t ssrc, int32_t source, uint16_t identifier,
                                    const uint8_t* payload, size_t size) {
  ReadLockScoped lock(send_lock_.get());
  const auto it = video_send_ssrcs_.find(ssrc);
  if (it != video_send_ssrcs_.end()) it->second->ForwardSignal(source, identifier, payload, size);
}

void Call::SetAllocationStrategy(std::unique_ptr<BitrateAllocationStrategy> strategy) {
  allocator_.SetBitrateAllocationStrategy(std::move(strategy));
}

DeliveryResult Call::DeliverIncomingPacket(MediaKind media, const uint8_t* packet, size_t length,
                                           int64_t packet_time_us,
                                           const PacketSideInfo& side_info) {
  if (packet == nullptr || length == 0) return DeliveryResult::kPacketError;
  // Either way a tail call: the RTP path saves nothing for the RTCP one.
  if (IsRtcpPacket(packet, length)) {
    return DeliverRtcp(media, packet, length, side_info.feed_sync_synthesizer);
  }
  return DeliverRtp(media, packet, length, packet_time_us, side_info);
}

DeliveryResult Call::DeliverRtcp(MediaKind media, const uint8_t* packet, size_t length,
                                 bool feed_sync_synthesizer) {
  if (feed_sync_synthesizer) synthesizer_.InspectRtcp(packet, length);
  {
    rtc::ScopedMutexLock lock(&delivery_mutex_);
    if (received_any_rtp_) {
      received_bytes_per_second_->AddSample(static_cast<int>(length));
      received_rtcp_bytes_per_second_->AddSample(static_cast<int>(length));
    }
  }
  bool delivered = false;
  {
    ReadLockScoped lock(receive_lock_.get());
    if (media == MediaKind::kAny || media == MediaKind::kVideo) {
      for (const auto& entry : video_receive_streams_) {
        delivered |= entry.first->DeliverRtcp(packet, length);
      }
    }
    if (media == MediaKind::kAny || media == MediaKind::kAudio) {
      for (const auto& entry : audio_receive_streams_) {
        delivered |= entry.first->DeliverRtcp(packet, length);
      }
    }
  }
  {
    ReadLockScoped lock(send_lock_.get());
    if (media == MediaKind::kAny || media == MediaKind::kVideo) {
      for (const auto& entry : video_send_streams_) {
        delivered |= entry.first->DeliverRtcp(packet, length);
      }
    }
    if (media == MediaKind::kAny || media == MediaKind::kAudio) {
      for (const auto& entry : audio_send_ssrcs_) {
        delivered |= entry.second->DeliverRtcp(packet, length);
      }
    }
  }
  if (!delivered) return DeliveryResult::kPacketError;
  if (config_.event_log != nullptr) {
    config_.event_log->Log(std::make_unique<LogEventRtcpIn>(packet, length));
  }
  return DeliveryResult::kDelivered;
}

// Inline: it runs for nearly every packet, and mostly ends in the staging.
inline void Call::FeedReceiveEstimator(const ReceiveSsrcEntry& entry, MediaKind media,
                                       const RtpPacketReceived& packet) {
  // Present decides the route, even when its value does not parse. The
  // element is found by the wire id the entry keeps (the packet's map is the
  // entry's).
  rtc::ArrayView<const uint8_t> value;
  if (entry.transport_sequence_id != RtpHeaderExtensionMap::kInvalidId) {
    value = packet.FindExtensionById(entry.transport_sequence_id);
  }
  const bool has_transport_seq = !value.empty();
  // Read as TransportSequenceNumber::Parse reads it: exactly two bytes.
  const bool read_transport_seq = value.size() == TransportSequenceNumber::kValueSizeBytes;
  const uint16_t transport_seq = read_transport_seq ? ReadBigEndian16(value.data()) : 0;
  if (!entry.use_transport_feedback && has_transport_seq) return;
  if (media != MediaKind::kVideo && !(entry.use_transport_feedback && has_transport_seq)) return;
  if (read_transport_seq) {
    // The feedback generator reads nothing else of the packet. Every packet
    // passes here under the delivery lock, so the arrival is staged without
    // the generator's lock.
    receive_side_cc_->StageTransportSequencedPacket(packet.arrival_time_ms(), packet.Ssrc(),
                                                    transport_seq);
    return;
  }
  FeedReceiveEstimatorByHeader(packet);
}

DeliveryResult Call::DeliverRtp(MediaKind media, const uint8_t* data, size_t length,
                                int64_t packet_time_us, const PacketSideInfo& side_info) {
  ScratchPacket scratch;
  RtpPacketReceived& packet = scratch.get();
  if (!packet.Parse(rtc::SharedByteBuffer::Borrow(data, length))) {
    return DeliveryResult::kPacketError;
  }
  if (side_info.feed_sync_synthesizer) synthesizer_.InspectRtp(packet, side_info);

  if (media == MediaKind::kVideo) {
    // Filled in place: the scratch packet starts with the defaults.
    RtpReceiveMetadata& metadata = *packet.mutable_receive_metadata();
    // A is the frame field and B the packet's index in its frame-FEC group:
    // without the index every parity packet would look like the first
    // media packet and no frame could be rebuilt.
    metadata.frame_field = side_info.frame_number;
    metadata.fec_values[2] = side_info.fec_index;
    metadata.kind = side_info.frame_kind;
    metadata.frame_fec_mode = side_info.fec_mode;
    metadata.fec_values[0] = side_info.fec_group_size;
    metadata.fec_values[1] = side_info.fec_count;
    metadata.time_values[0] = side_info.arrival_ms_low;
    metadata.time_values[1] = side_info.arrival_ms_high;
    metadata.playout_min_override_ms = side_info.playout_min_override_ms;
    metadata.playout_max_override_ms = side_info.playout_max_override_ms;
    metadata.feedback_capable = side_info.feedback_capable;
    metadata.extra_byte = side_info.extra_byte;
    metadata.sequence_number = packet.SequenceNumber();
    metadata.has_send_clock = side_info.has_sync_clock;
    metadata.send_clock_ms = side_info.sync_clock_ms;
  }

  int64_t arrival_ms;
  // The byte counters' time: the arrival reading when it was just taken, so
  // a packet costs one clock reading.
  int64_t counters_ms = -1;
  if (packet_time_us == -1) {
    arrival_ms = clock_->TimeInMilliseconds();
    counters_ms = arrival_ms;
  } else {
    if (receive_time_calculator_) {
      packet_time_us = receive_time_calculator_->ReconcileReceiveTimes(
          packet_time_us, clock_->TimeInMicroseconds());
    }
    arrival_ms = (packet_time_us + 500) / 1000;
  }
  packet.set_arrival_time_ms(arrival_ms);

  // The packet's lock: the routers, the counters and the staging of the
  // feedback generator's arrivals are under it; the generator takes its own
  // lock once per batch.
  rtc::ScopedMutexLock lock(&delivery_mutex_);
  ReceiveSsrcEntry* const found = receive_ssrc_index_.Find(packet.Ssrc());
  if (found == nullptr) {
    // Peers choose the SSRCs they send: keep the line from flooding the log.
    RTC_LOG_RATE_LIMITED(LS_ERROR)
        << "receive_rtp_config_ lookup failed for ssrc " << packet.Ssrc();
    return DeliveryResult::kUnknownSsrc;
  }
  ReceiveSsrcEntry& entry = *found;
  packet.SetExtensionMap(entry.extensions);
  FeedReceiveEstimator(entry, media, packet);
  const int length_for_counters =
      static_cast<int>(packet.payload_size() + packet.headers_size() + packet.padding_size());

  if (media == MediaKind::kAudio) {
    if (audio_receiver_controller_.RoutePacketHeld(packet, &entry.audio_route)) {
      if (config_.event_log != nullptr)
        config_.event_log->Log(std::make_unique<LogEventRtpIn>(packet));
      const int64_t now_ms = counters_ms != -1 ? counters_ms : clock_->TimeInMilliseconds();
      received_any_rtp_ = true;
      received_bytes_per_second_->AddSampleAt(length_for_counters, now_ms);
      received_audio_bytes_per_second_->AddSampleAt(length_for_counters, now_ms);
      if (!first_received_audio_ms_) first_received_audio_ms_ = arrival_ms;
      last_received_audio_ms_ = arrival_ms;
      return DeliveryResult::kDelivered;
    }
  } else if (media == MediaKind::kVideo) {
    packet.set_payload_type_frequency(90000);
    if (video_receiver_controller_.RoutePacketHeld(packet, &entry.video_route)) {
      if (config_.event_log != nullptr)
        config_.event_log->Log(std::make_unique<LogEventRtpIn>(packet));
      const int64_t now_ms = counters_ms != -1 ? counters_ms : clock_->TimeInMilliseconds();
      received_any_rtp_ = true;
      received_bytes_per_second_->AddSampleAt(length_for_counters, now_ms);
      received_video_bytes_per_second_->AddSampleAt(length_for_counters, now_ms);
      if (!first_received_video_ms_) first_received_video_ms_ = arrival_ms;
      last_received_video_ms_ = arrival_ms;
      return DeliveryResult::kDelivered;
    }
  }
  return DeliveryResult::kUnknownSsrc;
}

void Call::FeedReceiveEstimatorByHeader(const RtpPacketReceived& packet) {
  RTPHeader header;
  ReceivedExtensionValues& ext = header.extension;
  // What the receive-side estimators read; the full header would look up
  // every extension of every packet.
  header.marker_bit = packet.Marker();
  header.payload_type = packet.PayloadType();
  header.sequence_number = packet.SequenceNumber();
  header.timestamp = packet.Timestamp();
  header.ssrc = packet.Ssrc();
  header.padding_length = packet.padding_size();
  header.header_length = packet.headers_size();
  header.payload_type_frequency = packet.payload_type_frequency();
  // The timing extensions serve only the receive-side estimator.
  ext.has_absolute_send_time = packet.GetExtension<AbsoluteSendTime>(&ext.absolute_send_time);
  ext.has_transmission_time_offset =
      packet.GetExtension<TransmissionTimeOffset>(&ext.transmission_time_offset);
  receive_side_cc_->OnReceivedPacket(packet.arrival_time_ms(),
                                     packet.payload_size() + packet.padding_size(), header);
}

void Call::DeliverRecoveredPacket(const uint8_t* data, size_t length) {
  ScratchPacket scratch;
  RtpPacketReceived& packet = scratch.get();
  if (!packet.Parse(rtc::SharedByteBuffer::Borrow(data, length))) return;
  packet.set_recovered(true);
  rtc::ScopedMutexLock lock(&delivery_mutex_);
  const auto it = receive_rtp_config_.find(packet.Ssrc());
  if (it == receive_rtp_config_.end()) {
    RTC_LOG_RATE_LIMITED(LS_ERROR)
        << "receive_rtp_config_ lookup failed for ssrc " << packet.Ssrc();
    return;
  }
  packet.SetExtensionMap(it->second.extensions);
  packet.set_payload_type_frequency(90000);
  video_receiver_controller_.RoutePacketHeld(packet);
}

void Call::HandleTargetRateUpdate(const TargetTransferRate& rate) {
  const uint32_t target = static_cast<uint32_t>(rate.target_rate);
  const double loss = rate.network_estimate.loss_rate_ratio * 255.0;
  const uint8_t fraction_loss =
      static_cast<uint8_t>(std::max(0.0, std::min(255.0, std::trunc(loss))));
  const int64_t rtt_ms =
      static_cast<int64_t>(std::round(rate.network_estimate.round_trip_time / 1000.0));
  const int64_t period_ms =
      static_cast<int64_t>(std::round(rate.network_estimate.bwe_period / 1000.0));
  const uint32_t bandwidth = static_cast<uint32_t>(rate.network_estimate.bandwidth);
  {
    rtc::ScopedMutexLock lock(&bandwidth_mutex_);
    last_bandwidth_bps_ = bandwidth;
    last_rtt_ms_ = rtt_ms;
  }
  receive_side_cc_->OnBitrateChanged(static_cast<int>(target));
  allocator_.OnNetworkChanged(target, fraction_loss, rtt_ms, period_ms);

  if (target == 0) {
    rtc::ScopedMutexLock lock(&bitrate_mutex_);
    estimated_send_bitrate_kbps_->PauseAfterProcessing();
    pacer_bitrate_kbps_->PauseAfterProcessing();
    return;
  }
  bool has_video;
  {
    ReadLockScoped lock(send_lock_.get());
    has_video = !video_send_streams_.empty();
    for (const auto& entry : video_send_streams_) {
      if (entry.first->track_id() != kMajorVideoTrackId) continue;
      const uint32_t value = entry.first->RateObserverStatistic();
      if (config_.rate_observer != nullptr) config_.rate_observer->OnMajorStreamStatistic(&value);
      break;
    }
  }
  rtc::ScopedMutexLock lock(&bitrate_mutex_);
  if (!has_video) {
    estimated_send_bitrate_kbps_->PauseAfterProcessing();
    pacer_bitrate_kbps_->PauseAfterProcessing();
    return;
  }
  estimated_send_bitrate_kbps_->AddSample(static_cast<int>(target / 1000));
  pacer_bitrate_kbps_->AddSample(
      static_cast<int>(std::max(target, min_allocated_send_bitrate_bps_) / 1000));
}

void Call::OnAllocationLimitsChanged(uint32_t min_send_bitrate_bps,
                                     uint32_t max_padding_bitrate_bps, uint32_t total_bitrate_bps,
                                     bool has_packet_feedback) {
  controller_->SetSendBitrateLimits(static_cast<int32_t>(min_send_bitrate_bps),
                                    static_cast<int32_t>(max_padding_bitrate_bps),
                                    static_cast<int32_t>(total_bitrate_bps));
  controller_->SetPacketFeedbackAvailable(has_packet_feedback);
  rtc::ScopedMutexLock lock(&bitrate_mutex_);
  min_allocated_send_bitrate_bps_ = min_send_bitrate_bps;
  configured_max_padding_bitrate_bps_ = max_padding_bitrate_bps;
}

Call::Stats Call::CollectStats() {
  Stats stats;
  std::vector<uint32_t> ssrcs;
  uint32_t recv_bandwidth = 0;
  receive_side_cc_->GetRemoteBitrateEstimator(false)->LatestEstimate(&ssrcs, &recv_bandwidth);
  stats.recv_bandwidth_bps = static_cast<int32_t>(recv_bandwidth);
  {
    rtc::ScopedMutexLock lock(&bandwidth_mutex_);
    stats.send_bandwidth_bps = static_cast<int32_t>(last_bandwidth_bps_);
    stats.rtt_ms = last_rtt_ms_;
  }
  {
    rtc::ScopedMutexLock lock(&aggregate_mutex_);
    stats.pacer_delay_ms = aggregate_network_up_ ? controller_->PacerQueueDelayMs() : 0;
  }
  {
    rtc::ScopedMutexLock lock(&bitrate_mutex_);
    stats.max_padding_bitrate_bps = static_cast<int32_t>(configured_max_padding_bitrate_bps_);
  }
  {
    ReadLockScoped lock(receive_lock_.get());
    for (const auto& entry : receive_rtp_config_) stats.receive_ssrcs.push_back(entry.first);
  }
  {
    ReadLockScoped lock(send_lock_.get());
    for (const auto& entry : audio_send_ssrcs_) stats.send_ssrcs.push_back(entry.first);
    for (const auto& entry : video_send_ssrcs_) stats.send_ssrcs.push_back(entry.first);
  }
  stats.congestion = controller_->CongestionStats();
  stats.first_opaque = config_.first_opaque;
  stats.second_opaque = config_.second_opaque;
  return stats;
}

void Call::RecordHistograms() {
  const int64_t first_sent_ms = controller_->FirstPacketTimeMs();
  {
    rtc::ScopedMutexLock lock(&bitrate_mutex_);
    const int64_t audio_sending_ms = factory_ != nullptr ? factory_->AudioSendingSpanMs() : -1;
    if (first_sent_ms != -1 && audio_sending_ms >= 0) {
      static std::atomic<metrics::RtcHistogram*> slot{nullptr};
      AddCount(&slot, "WebRTC.Call.TimeSendingAudioRtpPacketsInSeconds",
               static_cast<int>(audio_sending_ms / 1000));
    }
    if (first_sent_ms != -1 &&
        clock_->TimeInMilliseconds() - first_sent_ms >= kMinRunTimeForSendHistogramsMs) {
      const IntervalStats send = estimated_send_bitrate_kbps_->ProcessedStats();
      if (send.num_samples > kMinPeriodicSamples) {
        static std::atomic<metrics::RtcHistogram*> slot{nullptr};
        AddCount(&slot, "WebRTC.Call.EstimatedSendBitrateInKbps", send.average);
        RTC_LOG(LS_INFO) << "WebRTC.Call.EstimatedSendBitrateInKbps, " << send.DescribeScaled(1);
      }
      const IntervalStats pacer = pacer_bitrate_kbps_->ProcessedStats();
      if (pacer.num_samples > kMinPeriodicSamples) {
        static std::atomic<metrics::RtcHistogram*> slot{nullptr};
        AddCount(&slot, "WebRTC.Call.PacerBitrateInKbps", pacer.average);
        RTC_LOG(LS_INFO) << "WebRTC.Call.PacerBitrateInKbps, " << pacer.DescribeScaled(1);
      }
    }
  }
  {
    rtc::ScopedMutexLock lock(&delivery_mutex_);
    if (first_received_audio_ms_) {
      static std::atomic<metrics::RtcHistogram*> slot{nullptr};
      AddCount(&slot, "WebRTC.Call.TimeReceivingAudioRtpPacketsInSeconds",
               (*last_received_audio_ms_ - *first_received_audio_ms_) / 1000);
    }
    if (first_received_video_ms_) {
      static std::atomic<metrics::RtcHistogram*> slot{nullptr};
      AddCount(&slot, "WebRTC.Call.TimeReceivingVideoRtpPacketsInSeconds",
               (*last_received_video_ms_ - *first_received_video_ms_) / 1000);
    }
    const IntervalStats video = received_video_bytes_per_second_->ProcessedStats();
    if (video.num_samples > kMinPeriodicSamples) {
      static std::atomic<metrics::RtcHistogram*> slot{nullptr};
      AddCount(&slot, "WebRTC.Call.VideoBitrateReceivedInKbps", int64_t{video.average} * 8 / 1000);
      RTC_LOG(LS_INFO) << "WebRTC.Call.VideoBitrateReceivedInBps, " << video.DescribeScaled(8);
    }
    const IntervalStats audio = received_audio_bytes_per_second_->ProcessedStats();
    if (audio.num_samples > kMinPeriodicSamples) {
      static std::atomic<metrics::RtcHistogram*> slot{nullptr};
      AddCount(&slot, "WebRTC.Call.AudioBitrateReceivedInKbps", int64_t{audio.average} * 8 / 1000);
      RTC_LOG(LS_INFO) << "WebRTC.Call.AudioBitrateReceivedInBps, " << audio.DescribeScaled(8);
    }
    const IntervalStats rtcp = received_rtcp_bytes_per_second_->ProcessedStats();
    if (rtcp.num_samples > kMinPeriodicSamples) {
      static std::atomic<metrics::RtcHistogram*> slot{nullptr};
      AddCount(&slot, "WebRTC.Call.RtcpBitrateReceivedInBps", int64_t{rtcp.average} * 8);
      RTC_LOG(LS_INFO) << "WebRTC.Call.RtcpBitrateReceivedInBps, " << rtcp.DescribeScaled(8);
    }
    const IntervalStats all = received_bytes_per_second_->ProcessedStats();
    if (all.num_samples > kMinPeriodicSamples) {
      static std::atomic<metrics::RtcHistogram*> slot{nullptr};
      AddCount(&slot, "WebRTC.Call.BitrateReceivedInKbps", int64_t{all.average} * 8 / 1000);
      RTC_LOG(LS_INFO) << "WebRTC.Call.BitrateReceivedInBps, " << all.DescribeScaled(8);
    }
  }
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  AddCount(&slot, "WebRTC.Call.LifetimeInSeconds",
           (clock_->TimeInMilliseconds() - start_ms_) / 1000);
}

}  // namespace webrtc
