#include "sek_sdk/src/main/core/connection_media/connection_media.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>

#include "media_engine2/qovix/call/audio_call_streams.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_device/aec_dump_file_writer.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/call/packet_receiver.h"
#include "media_engine2/webrtc/call/rtp_transport_controller_send.h"
#include "media_engine2/webrtc/rtc_base/helpers.h"
#include "sek_sdk/src/engine_adapter/audio/audio_frame_decoder_node.h"
#include "sek_sdk/src/engine_adapter/audio/audio_sender_nodes.h"
#include "sek_sdk/src/engine_adapter/audio/audio_stream_builder.h"
#include "sek_sdk/src/engine_adapter/audio/track_bitrate_strategy.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/engine_adapter/base/audio_pcm_input.h"
#include "sek_sdk/src/engine_adapter/engine/audio_stream_stats.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/engine_adapter/engine/video_stream_stats.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/audio/audio_track_makers.h"
#include "sek_sdk/src/main/core/connection_media/connection_video.h"
#include "sek_sdk/src/main/core/local_user_services.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {

namespace {

constexpr const char* kTag = ConnectionAudioEngine::kTag;
constexpr int kCcNoFeedback = 3;
constexpr int kMaxChannels = 2;

int16_t saturated(int32_t value) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, value)));
}

// The payload type the send stream encodes with: the profile's, else Opus.
int sendPayloadType(int32_t profile) {
  const int by_profile = payloadTypeForAudioProfile(profile);
  if (by_profile != kNoPayloadType) return by_profile;
  const int stereo = audioPayloadTypeForCodec(kAudioCodecOpus, 48000, 2);
  if (stereo != kNoPayloadType) return stereo;
  return audioPayloadTypeForCodec(kAudioCodecOpus, 48000, 1);
}

}  // namespace

// The receive streams the remote tracks open, and the playout pulled from
// them. Opened and closed on the major worker, pulled on any thread.
class ConnectionAudioEngine::Receivers : public IAudioProcessorNode, public IAudioMixerSource {
 public:
  explicit Receivers(std::shared_ptr<FrameTaps> taps) : taps_(std::move(taps)) {}

  class Control : public IAudioReceiveStreamControl {
   public:
    explicit Control(webrtc::AudioCallReceiveStream* stream) : stream_(stream) {}
    void start() override {
      commons::MutexLock lock(&mutex_);
      if (stream_ != nullptr) stream_->stream()->Start();
      started_ = stream_ != nullptr;
    }
    void stop() override {
      commons::MutexLock lock(&mutex_);
      if (stream_ != nullptr) stream_->stream()->Stop();
      started_ = false;
    }
    webrtc::AudioReceiveStream::Stats stats() const override {
      commons::MutexLock lock(&mutex_);
      return stream_ != nullptr ? stream_->stream()->GetStats()
                                : webrtc::AudioReceiveStream::Stats();
    }
    // While an observer is set, the stream's RTP packets go to it whole in
    // place of the decoder (the application decodes them itself).
    void setPacketObserver(IReceivedPacketObserver* observer) override {
      webrtc::AudioCallReceiveStream* stream = nullptr;
      {
        commons::MutexLock lock(&mutex_);
        stream = stream_;
      }
      if (observer != nullptr) observer_.store(observer);
      // Outside this control's lock: the stream calls the interceptor under
      // its own. Once taken off, no packet is inside the old observer.
      if (stream != nullptr) {
        stream->stream()->SetRtpPacketInterceptor(observer != nullptr ? &interceptor_ : nullptr);
      }
      if (observer == nullptr) observer_.store(nullptr);
    }
    void setSink(IAudioFrameSink* sink) override {
      commons::MutexLock lock(&mutex_);
      sink_ = sink;
    }
    // The least the stream's jitter buffer holds (ms).
    void setMinimumDelay(int delay_ms) {
      commons::MutexLock lock(&mutex_);
      if (stream_ != nullptr) stream_->SetBasePlayoutDelay(delay_ms);
    }
    // One 10 ms frame at `rate`; false when the stream does not play.
    bool pull(int rate, webrtc::AudioFrame* frame) {
      commons::MutexLock lock(&mutex_);
      if (stream_ == nullptr || !started_) return false;
      const auto info = stream_->stream()->GetAudioFrameWithInfo(rate, frame);
      if (info == webrtc::AudioMixer::Source::AudioFrameInfo::kError) return false;
      // The user's frames before mixing.
      if (sink_ != nullptr) sink_->onFrame(*frame);
      return true;
    }
    // The call's stream, handed back once (the caller destroys it).
    webrtc::AudioCallReceiveStream* release() {
      webrtc::AudioCallReceiveStream* stream = nullptr;
      {
        commons::MutexLock lock(&mutex_);
        if (stream_ != nullptr && started_) stream_->stream()->Stop();
        started_ = false;
        stream = stream_;
        stream_ = nullptr;
      }
      if (stream != nullptr) stream->stream()->SetRtpPacketInterceptor(nullptr);
      return stream;
    }

   private:
    // The stream's packets to the observer (the network thread).
    class Interceptor : public webrtc::RtpPacketInterceptor {
     public:
      explicit Interceptor(Control* control) : control_(control) {}
      void OnRtpPacket(const webrtc::RtpPacketReceived& packet) override {
        control_->onInterceptedPacket(packet);
      }

     private:
      Control* const control_;
    };
    void onInterceptedPacket(const webrtc::RtpPacketReceived& packet) {
      if (IReceivedPacketObserver* observer = observer_.load()) {
        observer->onReceivedPacket(packet.data(), packet.size(), 0);
      }
    }

    mutable commons::Mutex mutex_;
    webrtc::AudioCallReceiveStream* stream_ GUARDED_BY(mutex_);
    bool started_ GUARDED_BY(mutex_) = false;
    std::atomic<IReceivedPacketObserver*> observer_{nullptr};
    Interceptor interceptor_{this};
    IAudioFrameSink* sink_ GUARDED_BY(mutex_) = nullptr;
  };

  void setBuilder(std::shared_ptr<AudioStreamBuilder> builder,
                  ::rtc::scoped_refptr<AudioStateWrapper> core) {
    commons::MutexLock lock(&mutex_);
    builder_ = std::move(builder);
    core_ = std::move(core);
  }

  // Ends every stream still open (the nodes stop); the controls stay for
  // the tracks that hold them.
  void closeAll() {
    std::shared_ptr<AudioStreamBuilder> builder;
    std::vector<webrtc::AudioCallReceiveStream*> streams;
    {
      commons::MutexLock lock(&mutex_);
      for (const auto& control : controls_) {
        if (webrtc::AudioCallReceiveStream* stream = control->release()) streams.push_back(stream);
      }
      builder = builder_;
      builder_.reset();
      core_ = nullptr;
    }
    if (builder == nullptr) return;
    for (webrtc::AudioCallReceiveStream* stream : streams) builder->destroyReceiveStream(stream);
  }

  IAudioReceiveStreamControl* createReceiveStream(uint32_t local_ssrc, uint32_t remote_ssrc,
                                                  const std::string& sync_group,
                                                  webrtc::Transport* rtcp_transport) override {
    std::shared_ptr<AudioStreamBuilder> builder;
    {
      commons::MutexLock lock(&mutex_);
      builder = builder_;
    }
    if (builder == nullptr) return nullptr;
    auto* stream = dynamic_cast<webrtc::AudioCallReceiveStream*>(
        builder->createReceiveStream(local_ssrc, remote_ssrc, sync_group, rtcp_transport));
    if (stream == nullptr) return nullptr;
    auto control = std::make_unique<Control>(stream);
    Control* raw = control.get();
    commons::MutexLock lock(&mutex_);
    raw->setMinimumDelay(min_delay_ms_);
    controls_.push_back(std::move(control));
    return raw;
  }

  // Every stream open now or later holds at least `delay_ms` (the
  // receiving user's role decides it).
  void setMinimumDelay(int delay_ms) {
    commons::MutexLock lock(&mutex_);
    min_delay_ms_ = delay_ms;
    for (const auto& control : controls_) control->setMinimumDelay(delay_ms);
  }

  void destroyReceiveStream(IAudioReceiveStreamControl* stream) override {
    std::unique_ptr<Control> gone;
    std::shared_ptr<AudioStreamBuilder> builder;
    {
      commons::MutexLock lock(&mutex_);
      auto it =
          std::find_if(controls_.begin(), controls_.end(),
                       [stream](const std::unique_ptr<Control>& c) { return c.get() == stream; });
      if (it == controls_.end()) return;
      gone = std::move(*it);
      controls_.erase(it);
      builder = builder_;
    }
    webrtc::AudioCallReceiveStream* call_stream = gone->release();
    if (call_stream != nullptr && builder != nullptr) builder->destroyReceiveStream(call_stream);
  }

  IAudioTransportWrapper* transportWrapper() override {
    commons::MutexLock lock(&mutex_);
    return core_ != nullptr ? core_->transportWrapper() : nullptr;
  }

  void setFormat(uint32_t rate, size_t channels) {
    commons::MutexLock lock(&mutex_);
    rate_ = rate;
    channels_ = channels;
    pending_.clear();
  }

  void setVolume(int volume) { volume_.store(volume); }
  int volume() const { return volume_.load(); }
  // The "play" dump: the mixed playout as it is pulled.
  AudioDumpSlot* playedDump() { return &played_dump_; }

  // `count` interleaved samples of every playing stream mixed.
  bool pull(int16_t* samples, size_t count) {
    const std::shared_ptr<IAudioFrameSink> tap = taps_->played();
    // The frames mixed by this pull, for the tap once the lock is left.
    std::vector<std::unique_ptr<webrtc::AudioFrame>> tapped;
    {
      commons::MutexLock lock(&mutex_);
      if (rate_ == 0 || channels_ == 0) return false;
      const size_t frame_samples = static_cast<size_t>(rate_ / 100);
      const size_t block = frame_samples * channels_;
      std::vector<int32_t> mixed(block);
      while (pending_.size() < count) {
        std::fill(mixed.begin(), mixed.end(), 0);
        for (const auto& control : controls_) {
          webrtc::AudioFrame frame;
          if (!control->pull(static_cast<int>(rate_), &frame)) continue;
          addFrame(frame, &mixed);
        }
        const int volume = volume_.load();
        const size_t first = pending_.size();
        for (int32_t value : mixed) pending_.push_back(saturated(value * volume / 100));
        if (tap != nullptr) {
          auto frame = std::make_unique<webrtc::AudioFrame>();
          frame->Fill(0, pending_.data() + first, frame_samples, static_cast<int>(rate_),
                      webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown,
                      channels_);
          tapped.push_back(std::move(frame));
        }
      }
      std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count), samples);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
      const AudioDumpFormat format =
          AudioDumpFormat::pcm16(static_cast<uint32_t>(channels_), rate_);
      played_dump_.write(format, format, samples, count);
    }
    // The application's observer runs outside the lock: it may call back
    // into the engine.
    for (const auto& frame : tapped) tap->onFrame(*frame);
    return true;
  }

  size_t openStreams() {
    commons::MutexLock lock(&mutex_);
    return controls_.size();
  }

  // As a source of the device's playback mixer: every playing stream mixed
  // in mono at the mixer's rate (the mixer makes the device's channels).
  // The device's playout thread.
  int GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* out) override {
    if (out == nullptr || sample_rate_hz <= 0) return -1;
    const auto frames = static_cast<size_t>(sample_rate_hz / 100);
    if (frames == 0 || frames > webrtc::AudioFrame::kMaxDataSizeSamples) return -1;
    std::vector<int32_t> mixed(frames, 0);
    bool playing = false;
    {
      commons::MutexLock lock(&mutex_);
      for (const auto& control : controls_) {
        webrtc::AudioFrame frame;
        if (!control->pull(sample_rate_hz, &frame)) continue;
        playing = true;
        addMono(frame, &mixed);
      }
    }
    if (!playing) {
      out->Fill(0, nullptr, frames, sample_rate_hz, webrtc::AudioFrame::kNormalSpeech,
                webrtc::AudioFrame::kVadUnknown, 1);
      return kMuted;
    }
    const int volume = volume_.load();
    std::vector<int16_t> samples(frames);
    for (size_t i = 0; i < frames; ++i) samples[i] = saturated(mixed[i] * volume / 100);
    out->Fill(0, samples.data(), frames, sample_rate_hz, webrtc::AudioFrame::kNormalSpeech,
              webrtc::AudioFrame::kVadUnknown, 1);
    if (const std::shared_ptr<IAudioFrameSink> tap = taps_->played()) tap->onFrame(*out);
    return kNormal;
  }
  int Ssrc() const override { return 0; }
  int PreferredSampleRate() const override { return 48000; }

 private:
  // Adds a frame in the playout channel count (mono is copied to both
  // channels, stereo averaged to mono).
  void addFrame(const webrtc::AudioFrame& frame, std::vector<int32_t>* mixed) REQUIRES(mutex_) {
    const size_t in_channels = frame.num_channels_;
    if (in_channels == 0 || in_channels > kMaxChannels) return;
    const int16_t* in = frame.ReadSamples();
    const size_t frames = std::min(frame.samples_per_channel_, mixed->size() / channels_);
    for (size_t i = 0; i < frames; ++i) {
      for (size_t c = 0; c < channels_; ++c) {
        int32_t value = 0;
        if (in_channels == channels_) {
          value = in[i * in_channels + c];
        } else if (in_channels == 1) {
          value = in[i];
        } else {
          value = (static_cast<int32_t>(in[i * 2]) + in[i * 2 + 1]) / 2;
        }
        (*mixed)[i * channels_ + c] += value;
      }
    }
  }

  // Adds a frame down-mixed to mono.
  static void addMono(const webrtc::AudioFrame& frame, std::vector<int32_t>* mixed) {
    const size_t in_channels = frame.num_channels_;
    if (in_channels == 0 || in_channels > kMaxChannels) return;
    const int16_t* in = frame.ReadSamples();
    const size_t frames = std::min(frame.samples_per_channel_, mixed->size());
    for (size_t i = 0; i < frames; ++i) {
      (*mixed)[i] +=
          in_channels == 1 ? in[i] : (static_cast<int32_t>(in[i * 2]) + in[i * 2 + 1]) / 2;
    }
  }

  commons::Mutex mutex_;
  std::shared_ptr<AudioStreamBuilder> builder_ GUARDED_BY(mutex_);
  ::rtc::scoped_refptr<AudioStateWrapper> core_ GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<Control>> controls_ GUARDED_BY(mutex_);
  int min_delay_ms_ GUARDED_BY(mutex_) = 0;
  uint32_t rate_ GUARDED_BY(mutex_) = 48000;
  size_t channels_ GUARDED_BY(mutex_) = 1;
  std::vector<int16_t> pending_ GUARDED_BY(mutex_);
  std::atomic<int> volume_{100};
  AudioDumpSlot played_dump_;
  const std::shared_ptr<FrameTaps> taps_;
};

// The network sink that also takes a published track's PCM and hands it to
// the send stream in 10 ms frames.
class ConnectionAudioEngine::SendNode : public AudioNetworkSinkNode, public IAudioPcmInput {
 public:
  SendNode(std::shared_ptr<IAudioNetworkConnection> network,
           std::shared_ptr<AudioDumpSlot> record_origin_dump, std::shared_ptr<FrameTaps> taps)
      : AudioNetworkSinkNode(std::move(network)),
        record_origin_dump_(std::move(record_origin_dump)),
        taps_(std::move(taps)) {}
  ~SendNode() override = default;
  SendNode(const SendNode&) = delete;
  SendNode& operator=(const SendNode&) = delete;

  void setStream(webrtc::internal::AudioSendStream* stream) {
    commons::MutexLock lock(&mutex_);
    stream_ = stream;
    held_.clear();
    timestamp_ = 0;
  }

  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override {
    if (samples == nullptr || samples_per_channel == 0 || channels == 0 ||
        channels > kMaxChannels || sample_rate < 8000 || sample_rate > 48000 ||
        sample_rate % 100 != 0) {
      return errorResult(kErrInvalidArgument);
    }
    const std::shared_ptr<IAudioFrameSink> tap = taps_->recorded();
    // The frames cut by this push, for the tap once the lock is left.
    std::vector<std::unique_ptr<webrtc::AudioFrame>> tapped;
    const int result = cutAndSend(samples, samples_per_channel, channels, sample_rate,
                                  tap != nullptr ? &tapped : nullptr);
    // The application's observer runs outside the lock: it may call back
    // into the engine.
    for (const auto& frame : tapped) tap->onFrame(*frame);
    return result;
  }

  // True from the stream's start until the nodes stop.
  bool sending() const {
    commons::MutexLock lock(&mutex_);
    return stream_ != nullptr;
  }

  int sendPacket(const AudioRtpRecord& record) override {
    const int result = AudioNetworkSinkNode::sendPacket(record);
    if (result == 0) {
      packets_.fetch_add(1);
      bytes_.fetch_add(static_cast<int64_t>(record.payload.size()));
    }
    return result;
  }

  // 0..255: the peak of the PCM pushed last.
  int32_t level() const { return level_.load(); }
  int64_t bytesSent() const { return bytes_.load(); }
  int32_t packetsSent() const { return packets_.load(); }

 private:
  // Cuts the pushed PCM into 10 ms frames for the send stream; a copy of
  // each goes to `tapped` when it is given.
  int cutAndSend(const int16_t* samples, size_t samples_per_channel, size_t channels,
                 uint32_t sample_rate, std::vector<std::unique_ptr<webrtc::AudioFrame>>* tapped) {
    commons::MutexLock lock(&mutex_);
    if (stream_ == nullptr) return -1;
    if (held_rate_ != sample_rate || held_channels_ != channels) {
      held_.clear();
      held_rate_ = sample_rate;
      held_channels_ = channels;
    }
    const size_t total = samples_per_channel * channels;
    int32_t peak = 0;
    for (size_t i = 0; i < total; ++i) {
      peak = std::max(peak, std::abs(static_cast<int32_t>(samples[i])));
    }
    level_.store(std::min<int32_t>(peak, 32767) >> 7);
    // The "record_origin" dump: the PCM as the track pushed it.
    const AudioDumpFormat format =
        AudioDumpFormat::pcm16(static_cast<uint32_t>(channels), sample_rate);
    record_origin_dump_->write(format, format, samples, total);
    // Whole frames come straight from the pushed samples while nothing is
    // held; only a rest waits for the next push.
    const int16_t* from = samples;
    size_t left = total;
    if (!held_.empty()) {
      held_.insert(held_.end(), samples, samples + total);
      from = held_.data();
      left = held_.size();
    }
    const size_t frame_samples = sample_rate / 100;
    const size_t block = frame_samples * channels;
    size_t used = 0;
    while (left - used >= block) {
      auto frame = std::make_unique<webrtc::AudioFrame>();
      frame->Fill(timestamp_, from + used, frame_samples, static_cast<int>(sample_rate),
                  webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadActive, channels);
      // The time into the stream, for the observers' render times.
      frame->elapsed_time_ms_ = static_cast<int64_t>(timestamp_) * 1000 / sample_rate;
      timestamp_ += static_cast<uint32_t>(frame_samples);
      if (tapped != nullptr) tapped->push_back(std::make_unique<webrtc::AudioFrame>(*frame));
      stream_->SendAudioData(std::move(frame));
      used += block;
    }
    if (from == samples) {
      held_.assign(samples + used, samples + total);
    } else {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return 0;
  }

  mutable commons::Mutex mutex_;
  webrtc::internal::AudioSendStream* stream_ GUARDED_BY(mutex_) = nullptr;
  std::vector<int16_t> held_ GUARDED_BY(mutex_);
  uint32_t held_rate_ GUARDED_BY(mutex_) = 0;
  size_t held_channels_ GUARDED_BY(mutex_) = 0;
  uint32_t timestamp_ GUARDED_BY(mutex_) = 0;
  const std::shared_ptr<AudioDumpSlot> record_origin_dump_;
  const std::shared_ptr<FrameTaps> taps_;
  std::atomic<int64_t> bytes_{0};
  std::atomic<int32_t> packets_{0};
  std::atomic<int32_t> level_{0};
};

namespace {

// One published encoded-frame track's entry: numbered and stamped on its
// own, sent through the send node while that sends.
class EncodedFrameEntry : public IAudioEncodedFrameInput {
 public:
  explicit EncodedFrameEntry(std::shared_ptr<ConnectionAudioEngine::SendNode> send_node)
      : send_node_(std::move(send_node)) {
    node_.setNetworkSink(send_node_);
  }
  int pushEncodedFrame(const uint8_t* data, size_t length,
                       const EncodedAudioFrameDescription& info) override {
    if (data == nullptr || length == 0 ||
        audioPayloadTypeForCodec(info.codec, info.sampleRateHz, info.numberOfChannels) ==
            kNoPayloadType) {
      return errorResult(kErrInvalidArgument);
    }
    if (!send_node_->sending()) return errorResult(kErrFailed);
    node_.onEncodedAudioFrame(data, length, info);
    return 0;
  }

 private:
  const std::shared_ptr<ConnectionAudioEngine::SendNode> send_node_;
  AudioEncodedFrameNode node_;
};

// One published packet track's entry: its packets go out as they are,
// under a stream number of its own.
class MediaPacketEntry : public IAudioMediaPacketInput {
 public:
  explicit MediaPacketEntry(std::shared_ptr<ConnectionAudioEngine::SendNode> send_node)
      : send_node_(std::move(send_node)) {
    node_.setNetworkSink(send_node_);
  }
  int pushMediaPacket(const uint8_t* data, size_t length, uint32_t timestamp,
                      uint8_t level) override {
    if (data == nullptr && length != 0) return errorResult(kErrInvalidArgument);
    if (!send_node_->sending()) return errorResult(kErrFailed);
    return node_.sendMediaPacket(data, length, timestamp, level);
  }

 private:
  const std::shared_ptr<ConnectionAudioEngine::SendNode> send_node_;
  AudioMediaPacketNode node_;
};

}  // namespace

ConnectionAudioEngine::ConnectionAudioEngine(ConnectionAudioEngineConfig config)
    : config_(std::move(config)),
      taps_(std::make_shared<FrameTaps>()),
      receivers_(std::make_shared<Receivers>(taps_)),
      record_origin_dump_(std::make_shared<AudioDumpSlot>()),
      pcm_route_(std::make_shared<PcmMixRoute>(config_.transmitState)) {
  receivers_->setFormat(config_.playoutRate, config_.playoutChannels);
}

ConnectionAudioEngine::~ConnectionAudioEngine() { stopNodes(); }

std::shared_ptr<AudioNodeBase> ConnectionAudioEngine::networkSinkNode() { return send_node_; }

webrtc::Transport* ConnectionAudioEngine::networkSinkTransport() { return send_node_.get(); }

std::shared_ptr<IAudioPcmInput> ConnectionAudioEngine::pcmInput() {
  if (send_node_ == nullptr) return nullptr;
  return pcm_route_->makeInput(send_node_);
}

namespace {

// The published microphone's way into the send node; while it lives the
// connection knows its audio comes from the device, and the PCM tracks
// published beside it are mixed into its frames.
class MicrophoneInput : public IAudioPcmInput {
 public:
  MicrophoneInput(std::shared_ptr<IAudioPcmInput> send, std::shared_ptr<void> published,
                  std::shared_ptr<MicrophonePulse> pulse)
      : send_(std::move(send)), published_(std::move(published)), pulse_(std::move(pulse)) {}
  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override {
    pulse_->beat();
    return send_->pushPcm(samples, samples_per_channel, channels, sample_rate);
  }

 private:
  const std::shared_ptr<IAudioPcmInput> send_;
  const std::shared_ptr<void> published_;
  const std::shared_ptr<MicrophonePulse> pulse_;
};

}  // namespace

std::shared_ptr<IAudioPcmInput> ConnectionAudioEngine::microphoneInput() {
  if (send_node_ == nullptr) return nullptr;
  auto input = std::make_shared<MicrophoneInput>(send_node_, pcm_route_->holdMicrophone(),
                                                 pcm_route_->pulse());
  microphone_ = input;
  return input;
}

std::shared_ptr<IAudioEncodedFrameInput> ConnectionAudioEngine::makeEncodedFrameInput() {
  if (send_node_ == nullptr) return nullptr;
  return std::make_shared<EncodedFrameEntry>(send_node_);
}

std::shared_ptr<IAudioMediaPacketInput> ConnectionAudioEngine::makeMediaPacketInput() {
  if (send_node_ == nullptr) return nullptr;
  return std::make_shared<MediaPacketEntry>(send_node_);
}

void ConnectionAudioEngine::applyAudioProfile(int32_t profile) {
  profile_ = profile;
  applyAudioBitrate();
}

void ConnectionAudioEngine::applyAudioBitrate() {
  if (parts_ == nullptr || parts_->majorSplit == nullptr) return;
  const int payload_type = payloadTypeForAudioProfile(profile_);
  if (payload_type == kNoPayloadType) return;
  const webrtc::AudioCodecFormat* format = decoderSpecForPayloadType(payload_type, profile_);
  if (format == nullptr || !format->bitrate.has_value() || *format->bitrate <= 0) return;
  parts_->majorSplit->setAudioBitrate(payload_type, static_cast<uint32_t>(*format->bitrate));
}

void ConnectionAudioEngine::attachTxMixer() {
  if (send_node_ == nullptr || send_stream_ == nullptr) return;
  const auto& running = send_stream_->config().send_codec_spec;
  const int payload_type = sendPayloadType(profile_);
  const webrtc::AudioCodecFormat* wanted = decoderSpecForPayloadType(payload_type, profile_);
  if (wanted == nullptr) return;
  if (running && running->payload_type == payload_type && running->format.Matches(*wanted)) return;
  restartSendStream();
}

// A new send stream for the current profile under the same SSRC; the send
// node takes no frame while the streams change.
void ConnectionAudioEngine::restartSendStream() {
  const uint32_t ssrc = send_stream_->config().rtp.ssrc;
  send_node_->setStream(nullptr);
  if (auto* audio_stream = dynamic_cast<webrtc::AudioCallSendStream*>(send_stream_)) {
    audio_stream->stream()->Stop();
  }
  builder_->destroySendStream(send_stream_);
  send_stream_ = nullptr;
  webrtc::CallAudioSendStream* stream =
      builder_->createSendStream(ssrc, sendPayloadType(profile_), send_node_.get(), profile_,
                                 AudioStreamBuilder::kDirectSendMode);
  auto* audio_stream = dynamic_cast<webrtc::AudioCallSendStream*>(stream);
  if (audio_stream == nullptr) {
    if (stream != nullptr) builder_->destroySendStream(stream);
    commons::log(commons::kLogWarning, "%s: no send stream for audio profile %d", kTag, profile_);
    return;
  }
  audio_stream->stream()->Start();
  send_node_->setStream(audio_stream->stream());
  send_stream_ = stream;
  commons::log(commons::kLogInfo, "%s: send stream for audio profile %d, ssrc %u", kTag, profile_,
               ssrc);
}

bool ConnectionAudioEngine::startNodes() {
  if (send_node_ != nullptr) return true;
  std::shared_ptr<ConnectionCallParts> parts = config_.callParts ? config_.callParts() : nullptr;
  if (parts == nullptr || parts->call == nullptr || parts->core == nullptr) {
    commons::log(commons::kLogWarning, "%s: no call for the connection's audio", kTag);
    return false;
  }
  AudioEngineCore core;
  core.encoderFactory = parts->core->encoderFactory();
  core.decoderFactory = parts->core->decoderFactory();
  core.audioState = parts->core->engineAudioState();
  // The builder holds the call weakly: this face lives as long as the
  // nodes, the call at least as long through `parts_`.
  auto owned_face = std::shared_ptr<IAudioStreamCall>(
      new AudioStreamCallAdapter<webrtc::Call>(parts->call.get()));
  // The builder's streams stay in the process's statistics collector while
  // they live; the registry lives as long as the builder.
  struct BuilderWithStats {
    BuilderWithStats(AudioEngineCore core, std::weak_ptr<IAudioStreamCall> call)
        : registry(processStatsCollector()),
          builder(std::move(core), std::move(call), &registry, nullptr) {}
    CollectorAudioStreams registry;
    AudioStreamBuilder builder;
  };
  auto holder = std::make_shared<BuilderWithStats>(core, owned_face);
  std::shared_ptr<AudioStreamBuilder> builder(holder, &holder->builder);
  auto send_node = std::make_shared<SendNode>(config_.network, record_origin_dump_, taps_);
  // The nodes start before the join has given the channel and the uid, so a
  // stream named by them would carry the same SSRC in every connection: each
  // stream draws its own.
  uint32_t ssrc = config_.localSsrc ? config_.localSsrc() : 0;
  if (ssrc == 0) ssrc = ::rtc::RandomId32NonZero();
  webrtc::CallAudioSendStream* stream =
      builder->createSendStream(ssrc, sendPayloadType(profile_), send_node.get(), profile_,
                                AudioStreamBuilder::kDirectSendMode);
  auto* audio_stream = dynamic_cast<webrtc::AudioCallSendStream*>(stream);
  if (audio_stream == nullptr) {
    if (stream != nullptr) builder->destroySendStream(stream);
    commons::log(commons::kLogWarning, "%s: the call made no audio send stream", kTag);
    return false;
  }
  audio_stream->stream()->Start();
  send_node->setStream(audio_stream->stream());
  parts_ = std::move(parts);
  call_face_ = std::move(owned_face);
  builder_ = builder;
  send_stream_ = stream;
  send_node_ = std::move(send_node);
  packet_receiver_ = std::make_shared<CallPacketEntry>(parts_->call->Receiver(), parts_->call);
  source_node_ = std::make_shared<AudioNetworkSourceNode>(this, packet_receiver_);
  receivers_->setBuilder(builder, parts_->core);
  // Two PCM tracks without a recording microphone are mixed by the
  // connection's own core into one frame a tick.
  pcm_route_->setOwnMixer(::rtc::scoped_refptr<AudioState>(parts_->core.get()), send_node_);
  if (encoder_dump_ != nullptr) send_node_->setDumpObserver(encoder_dump_);
  if (decoder_dump_ != nullptr) source_node_->setDumpObserver(decoder_dump_);
  applyAudioBitrate();
  device_mixer_ = config_.devicePlayout ? config_.devicePlayout() : nullptr;
  if (device_mixer_ != nullptr && !device_mixer_->addSource(receivers_.get())) {
    device_mixer_.reset();
  }
  commons::log(commons::kLogInfo, "%s: audio nodes started, ssrc %u, played on the device %d", kTag,
               ssrc, device_mixer_ != nullptr ? 1 : 0);
  return true;
}

void ConnectionAudioEngine::stopNodes() {
  if (send_node_ == nullptr) return;
  pcm_route_->setOwnMixer(nullptr, nullptr);
  // No device mix is inside the receivers once the mixer let them go.
  if (device_mixer_ != nullptr) device_mixer_->removeSource(receivers_.get());
  device_mixer_.reset();
  send_node_->setStream(nullptr);
  if (auto* audio_stream = dynamic_cast<webrtc::AudioCallSendStream*>(send_stream_)) {
    audio_stream->stream()->Stop();
  }
  receivers_->closeAll();
  builder_->destroySendStream(send_stream_);
  send_stream_ = nullptr;
  source_node_.reset();
  packet_receiver_.reset();
  builder_.reset();
  call_face_.reset();
  send_node_.reset();
  parts_.reset();
}

std::shared_ptr<IAudioProcessorNode> ConnectionAudioEngine::processorNode() { return receivers_; }

int32_t ConnectionAudioEngine::sendVolume() {
  return send_node_ != nullptr ? send_node_->level() : 0;
}

bool ConnectionAudioEngine::deliverPacket(const IncomingAudioPacket& packet, uint32_t ssrc) {
  if (source_node_ == nullptr) return false;
  return source_node_->deliverPacket(packet, ssrc) == 0;
}

std::weak_ptr<AudioPacketDelivery> ConnectionAudioEngine::packetDelivery() {
  if (source_node_ == nullptr) return {};
  return source_node_->delivery();
}

bool ConnectionAudioEngine::localStatistics(LocalAudioDetailedStats* stats) {
  if (stats == nullptr || send_node_ == nullptr) return false;
  stats->localSsrc = send_stream_ != nullptr ? send_stream_->config().rtp.ssrc : 0;
  stats->bytesSent = send_node_->bytesSent();
  stats->packetsSent = send_node_->packetsSent();
  return true;
}

void ConnectionAudioEngine::sendFormat(int32_t* channels, int32_t* sample_rate,
                                       int32_t* payload_type) {
  int32_t out_channels = 0;
  int32_t out_rate = 0;
  int32_t out_type = 0;
  if (send_stream_ != nullptr) {
    const auto& codec = send_stream_->config().send_codec_spec;
    if (codec) {
      out_channels = static_cast<int32_t>(codec->format.num_channels);
      out_rate = codec->format.clockrate_hz;
      out_type = codec->payload_type;
    }
  }
  if (channels != nullptr) *channels = out_channels;
  if (sample_rate != nullptr) *sample_rate = out_rate;
  if (payload_type != nullptr) *payload_type = out_type;
}

int ConnectionAudioEngine::adjustPlaybackSignalVolume(int volume) {
  if (volume < 0 || volume > 400) return errorResult(kErrInvalidArgument);
  receivers_->setVolume(volume);
  return 0;
}

void ConnectionAudioEngine::setMinimumPlayoutDelay(int delay_ms) {
  receivers_->setMinimumDelay(delay_ms);
}

int ConnectionAudioEngine::getPlaybackSignalVolume(int* volume) {
  if (volume == nullptr) return errorResult(kErrInvalidArgument);
  *volume = receivers_->volume();
  return 0;
}

void ConnectionAudioEngine::setPlayoutFormat(uint32_t rate, size_t channels) {
  if (rate == 0 || channels == 0 || channels > kMaxChannels) return;
  receivers_->setFormat(rate, channels);
}

void ConnectionAudioEngine::setFrameTaps(std::shared_ptr<IAudioFrameSink> recorded,
                                         std::shared_ptr<IAudioFrameSink> played) {
  taps_->set(std::move(recorded), std::move(played));
}

bool ConnectionAudioEngine::pullPlayout(int16_t* samples, size_t count) {
  if (count == 0) return true;
  if (samples == nullptr) return false;
  return receivers_->pull(samples, count);
}

AudioDumpSlot* ConnectionAudioEngine::dumpSlot(const std::string& location) {
  if (location == "record_origin") return record_origin_dump_.get();
  if (location == "play") return receivers_->playedDump();
  return nullptr;
}

Status ConnectionAudioEngine::attachDevicePoint(DumpPlace place,
                                                std::unique_ptr<IAudioDump>* dump) {
  ::rtc::scoped_refptr<AudioStateWrapper> device =
      config_.deviceCore ? config_.deviceCore() : nullptr;
  AudioTransportWrapper* atw = device != nullptr ? device->transportWrapperOf() : nullptr;
  if (atw == nullptr) return kErrNotSupported;
  switch (place) {
    case DumpPlace::kDeviceOrigin:
      return atw->startRecordOriginDump(dump);
    case DumpPlace::kDevicePlayed:
      return atw->startPlayedDump(dump);
    case DumpPlace::kDeviceMixer:
      return atw->startPlaybackMixerDump(dump);
    case DumpPlace::kPreApm: {
      AudioFrameProcessor* processor = device->preApmProcessorOf();
      if (processor == nullptr) return kErrNotSupported;
      processor->setDump(dump);
      // The point sees frames only while it runs on the record path.
      atw->holdRecordedFrameProcessor(processor);
      return Status::ok();
    }
    case DumpPlace::kPreSend: {
      AudioFrameProcessor* processor = device->preSendProcessorOf();
      if (processor == nullptr) return kErrNotSupported;
      processor->setDump(dump);
      return Status::ok();
    }
    default:
      return kErrNotSupported;
  }
}

// The points a connection dumps: what the device recorded ("record_origin",
// or the PCM a track pushes when no microphone sends), what enters and
// leaves audio processing ("pre_apm_proc", "pre_send_proc"), the encoded
// payloads sent and received ("enc", "dec"), what the device plays and what
// its playback mixer made ("play", or the pulled playout without a device;
// "playback_mixer").
int ConnectionAudioEngine::attachDump(const std::string& location,
                                      std::unique_ptr<AudioDumpFile> dump) {
  static const char* const kPoints[] = {"record_origin", "pre_apm_proc", "pre_send_proc", "enc",
                                        "dec",           "play",         "playback_mixer"};
  if (std::none_of(std::begin(kPoints), std::end(kPoints),
                   [&location](const char* point) { return location == point; })) {
    return errorResult(kErrNotSupported);
  }
  if (dump == nullptr) return errorResult(kErrInvalidArgument);
  if (dumps_.count(location) != 0) return errorResult(kErrInvalidState);
  if (location == "enc" || location == "dec") {
    std::shared_ptr<IAudioDumpObserver> observer = dumpObserverOf(std::move(dump));
    if (location == "enc") {
      encoder_dump_ = observer;
      if (send_node_ != nullptr) send_node_->setDumpObserver(observer);
    } else {
      decoder_dump_ = observer;
      if (source_node_ != nullptr) source_node_->setDumpObserver(observer);
    }
    dumps_[location] = location == "enc" ? DumpPlace::kEncoder : DumpPlace::kDecoder;
    return 0;
  }
  std::unique_ptr<IAudioDump> taken = std::move(dump);
  DumpPlace place;
  Status result;
  if (location == "record_origin") {
    if (!microphone_.expired()) {
      place = DumpPlace::kDeviceOrigin;
      result = attachDevicePoint(place, &taken);
    } else {
      place = DumpPlace::kSendNode;
      result = dumpSlot(location)->install(&taken);
    }
  } else if (location == "play") {
    if (config_.devicePlayout) {
      place = DumpPlace::kDevicePlayed;
      result = attachDevicePoint(place, &taken);
    } else {
      place = DumpPlace::kReceivers;
      result = dumpSlot(location)->install(&taken);
    }
  } else if (location == "playback_mixer") {
    place = DumpPlace::kDeviceMixer;
    result = attachDevicePoint(place, &taken);
  } else if (location == "pre_apm_proc") {
    place = DumpPlace::kPreApm;
    result = attachDevicePoint(place, &taken);
  } else {
    place = DumpPlace::kPreSend;
    result = attachDevicePoint(place, &taken);
  }
  if (result.isOk()) dumps_[location] = place;
  return result.result();
}

void ConnectionAudioEngine::detachDump(const std::string& location) {
  auto found = dumps_.find(location);
  if (found == dumps_.end()) {
    // A dump put in the connection's own slot directly.
    if (AudioDumpSlot* slot = dumpSlot(location)) static_cast<void>(slot->remove());
    return;
  }
  const DumpPlace place = found->second;
  dumps_.erase(found);
  ::rtc::scoped_refptr<AudioStateWrapper> device =
      config_.deviceCore ? config_.deviceCore() : nullptr;
  AudioTransportWrapper* atw = device != nullptr ? device->transportWrapperOf() : nullptr;
  // Each file is closed (and complete on disk) once its point lets it go; a
  // point that holds no dump any more has nothing to close.
  switch (place) {
    case DumpPlace::kSendNode:
      static_cast<void>(record_origin_dump_->remove());
      break;
    case DumpPlace::kReceivers:
      static_cast<void>(receivers_->playedDump()->remove());
      break;
    case DumpPlace::kDeviceOrigin:
      if (atw != nullptr) static_cast<void>(atw->stopRecordOriginDump());
      break;
    case DumpPlace::kDevicePlayed:
      if (atw != nullptr) static_cast<void>(atw->stopPlayedDump());
      break;
    case DumpPlace::kDeviceMixer:
      if (atw != nullptr) static_cast<void>(atw->stopPlaybackMixerDump());
      break;
    case DumpPlace::kPreApm:
      if (atw != nullptr) atw->holdRecordedFrameProcessor(nullptr);
      if (device != nullptr && device->preApmProcessorOf() != nullptr) {
        device->preApmProcessorOf()->stopDump();
      }
      break;
    case DumpPlace::kPreSend:
      if (device != nullptr && device->preSendProcessorOf() != nullptr) {
        device->preSendProcessorOf()->stopDump();
      }
      break;
    case DumpPlace::kEncoder:
      if (send_node_ != nullptr) send_node_->resetDumpObserver();
      encoder_dump_.reset();
      break;
    case DumpPlace::kDecoder:
      if (source_node_ != nullptr) source_node_->resetDumpObserver();
      decoder_dump_.reset();
      break;
  }
}

bool ConnectionAudioEngine::startAecDump(const std::string& path, int64_t max_size_bytes,
                                         const std::shared_ptr<::rtc::TaskQueue>& queue) {
  ::rtc::scoped_refptr<AudioStateWrapper> device =
      config_.deviceCore ? config_.deviceCore() : nullptr;
  webrtc::AudioProcessing* apm = device != nullptr ? device->processingModule() : nullptr;
  if (apm == nullptr || queue == nullptr || aec_dump_core_ != nullptr) return false;
  std::unique_ptr<webrtc::AecDumpFileWriter> writer =
      webrtc::AecDumpFileWriter::Create(path, max_size_bytes, queue.get());
  if (writer == nullptr) return false;
  apm->AttachAecDump(std::move(writer));
  aec_dump_core_ = device;
  aec_dump_queue_ = queue;
  return true;
}

void ConnectionAudioEngine::stopAecDump() {
  if (aec_dump_core_ == nullptr) return;
  // The writer goes here, after the events it queued were written.
  if (webrtc::AudioProcessing* apm = aec_dump_core_->processingModule()) apm->DetachAecDump();
  aec_dump_core_ = nullptr;
  aec_dump_queue_.reset();
}

// The connection's audio side.

namespace {

class ConnectionAudioNetwork : public IAudioNetworkConnection {
 public:
  explicit ConnectionAudioNetwork(RtcConnectionImpl* connection) : connection_(connection) {}
  // The channel profile's type; without a connection no feedback is carried.
  int ccType() const override {
    return connection_ != nullptr ? connection_->getCcType() : kCcNoFeedback;
  }
  bool isConnected() const override { return connection_ != nullptr && connection_->isConnected(); }
  int sendAudioPacket(OutgoingAudioPacket&& packet) override {
    if (connection_ == nullptr) return errorResult(kErrFailed);
    ConnectionAudioPacket record;
    record.seq = packet.sequenceNumber;
    record.codec = packet.kind;
    record.payload = std::move(packet.payload);
    return connection_->sendAudioPacket(record, 0);
  }
  // Sender reports stay local: the relay carries no audio RTCP here.
  int sendRtcp(std::string&& bytes) override {
    (void)bytes;
    return 0;
  }

 private:
  RtcConnectionImpl* const connection_;
};

struct CallRegistry {
  commons::Mutex mutex;
  std::map<const RtcConnectionImpl*, std::weak_ptr<ConnectionCallParts>> calls GUARDED_BY(mutex);
};

CallRegistry& callRegistry() {
  static CallRegistry* const kRegistry = new CallRegistry();  // lives to process exit
  return *kRegistry;
}

// A split that the call owns and others reach as well.
class SharedBitrateSplit : public webrtc::BitrateAllocationStrategy {
 public:
  explicit SharedBitrateSplit(std::shared_ptr<webrtc::BitrateAllocationStrategy> split)
      : split_(std::move(split)) {}
  std::vector<uint32_t> AllocateBitrates(
      uint32_t available_bitrate,
      const std::vector<const webrtc::BitrateTrackConfig*>& tracks) override {
    return split_->AllocateBitrates(available_bitrate, tracks);
  }

 private:
  const std::shared_ptr<webrtc::BitrateAllocationStrategy> split_;
};

// The local user's engine call over the connection's call (major worker).
class ConnectionEngineCall : public IEngineCall {
 public:
  ConnectionEngineCall(const RtcConnectionImpl* connection,
                       std::shared_ptr<ConnectionCallParts> parts)
      : connection_(connection), parts_(std::move(parts)) {
    CallRegistry& registry = callRegistry();
    commons::MutexLock lock(&registry.mutex);
    registry.calls[connection_] = parts_;
  }
  ~ConnectionEngineCall() override {
    CallRegistry& registry = callRegistry();
    commons::MutexLock lock(&registry.mutex);
    auto it = registry.calls.find(connection_);
    if (it != registry.calls.end() && it->second.lock() == parts_) registry.calls.erase(it);
  }
  ConnectionEngineCall(const ConnectionEngineCall&) = delete;
  ConnectionEngineCall& operator=(const ConnectionEngineCall&) = delete;

  uint64_t setBitrateSplit(bool per_track, const std::vector<std::string>& track_ids) override {
    const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    if (per_track) {
      parts_->majorSplit.reset();
      return installBitrateSplit(parts_->call.get(), true, track_ids, key);
    }
    // The call owns its split; the audio stream engine keeps the same one
    // to tell it the audio profile's bitrate.
    auto split = std::make_shared<MajorVideoTrackBitrateStrategy>();
    parts_->majorSplit = split;
    parts_->call->SetAllocationStrategy(std::make_unique<SharedBitrateSplit>(std::move(split)));
    return key;
  }
  void setNetworkState(int32_t media_kind, int32_t state) override {
    const webrtc::MediaKind kind =
        media_kind == kEngineMediaVideo ? webrtc::MediaKind::kVideo : webrtc::MediaKind::kAudio;
    parts_->call->SetMediaNetworkState(
        kind, state == 0 ? webrtc::NetworkState::kUp : webrtc::NetworkState::kDown);
  }
  void recordValue(int32_t value) override { (void)value; }
  void recordFeedback(int32_t first, int32_t second) override {
    (void)first;
    (void)second;
  }
  void* query(int a, int b, int c, int d) override {
    (void)a;
    (void)b;
    (void)c;
    (void)d;
    return nullptr;
  }
  void setNetworkEstimate(int64_t bps, float loss_fraction) override {
    applyNetworkEstimate(parts_->call.get(), bps, loss_fraction);
  }

 private:
  const RtcConnectionImpl* const connection_;
  const std::shared_ptr<ConnectionCallParts> parts_;
};

// The production parts, except that a platform without an audio device (or
// one that does not start) gives the engine a device-less module: the
// service still starts, and connections still send pushed PCM and play out
// to the application.
AudioEngineParts partsWithDevicelessFallback() {
  AudioEngineParts parts = AudioEngineParts::production();
  auto platform = parts.makeDevice;
  parts.makeDevice = [platform](webrtc::AudioDeviceModule::AudioLayer layer) {
    ::rtc::scoped_refptr<AudioDeviceModuleWrapper> device = platform ? platform(layer) : nullptr;
    if (device != nullptr && device->Init() == 0) return device;
    commons::log(commons::kLogWarning, "%s: no audio device, the engine runs without one", kTag);
    return createDevicelessAudioDeviceModule();
  };
  return parts;
}

// The process engine's core, with the device.
::rtc::scoped_refptr<AudioStateWrapper> processDeviceCore() {
  auto manager = std::dynamic_pointer_cast<MediaEngineManagerImpl>(
      RtcGlobals::instance().mediaEngineManager());
  IAudioEngine* engine = manager != nullptr ? manager->audioEngine() : nullptr;
  return engine != nullptr ? engine->engineCore() : nullptr;
}

// The process engine's receive mixer: what it mixes plays on the device
// after the echo canceller took it as far end.
std::shared_ptr<IPlaybackMixer> processRxMixer() {
  auto manager = std::dynamic_pointer_cast<MediaEngineManagerImpl>(
      RtcGlobals::instance().mediaEngineManager());
  IAudioEngine* engine = manager != nullptr ? manager->audioEngine() : nullptr;
  return engine != nullptr ? engine->rxMixer() : nullptr;
}

}  // namespace

std::shared_ptr<IAudioNetworkConnection> makeAudioNetworkConnection(RtcConnectionImpl* connection) {
  return std::make_shared<ConnectionAudioNetwork>(connection);
}

std::shared_ptr<ConnectionCallParts> connectionCallParts(const RtcConnectionImpl* connection) {
  CallRegistry& registry = callRegistry();
  commons::MutexLock lock(&registry.mutex);
  auto it = registry.calls.find(connection);
  return it == registry.calls.end() ? nullptr : it->second.lock();
}

void ConnectionRateRelay::OnMajorStreamStatistic(const uint32_t* value) {
  if (value == nullptr || !relay_) return;
  const int bps = static_cast<int>(std::min<uint32_t>(*value, INT32_MAX));
  relay_(&bps);
}

void applyNetworkEstimate(webrtc::Call* call, int64_t bps, float loss_fraction) {
  if (call == nullptr || bps <= 0) return;
  auto* controller =
      dynamic_cast<webrtc::RtpTransportControllerSend*>(call->GetSendTransportController());
  if (controller == nullptr) return;
  if (!(loss_fraction >= 0.0f)) loss_fraction = 0.0f;
  loss_fraction = std::min(loss_fraction, 1.0f);
  uint32_t loss_bits = 0;
  static_assert(sizeof(loss_bits) == sizeof(loss_fraction), "a float is 32 bits");
  std::memcpy(&loss_bits, &loss_fraction, sizeof(loss_bits));
  // The transport's estimate carries no round trip: the controller is told
  // none, as before any estimate.
  controller->SetExternalEstimate(
      static_cast<uint32_t>(std::min<int64_t>(bps, std::numeric_limits<uint32_t>::max())),
      loss_bits, 0, 0);
}

std::shared_ptr<IEngineCall> makeConnectionEngineCall(const EngineCallConfig& config) {
  auto manager = std::dynamic_pointer_cast<MediaEngineManagerImpl>(
      RtcGlobals::instance().mediaEngineManager());
  if (manager == nullptr || (!config.enableAudio && !config.enableVideo)) return nullptr;
  auto parts = std::make_shared<ConnectionCallParts>();
  // Each connection gets a core of its own: two connections of one process
  // never mix their audio.
  parts->core = manager->createAudioEngineCore(false, true, config.transport, false, 48000, 1);
  if (parts->core == nullptr) return nullptr;
  CallCreateParams params;
  params.engineCore = parts->core;
  params.audio = config.enableAudio;
  params.video = config.enableVideo;
  params.minBitrateBps = config.minBitrateBps;
  params.startBitrateBps = config.startBitrateBps;
  params.maxBitrateBps = config.maxBitrateBps;
  params.networkControllerKind =
      config.transportType == MediaEngineManagerImpl::kFixedRateController
          ? MediaEngineManagerImpl::kFixedRateController
          : MediaEngineManagerImpl::kQovixCcController;
  if (config.enableVideo) params.videoStreams = std::make_shared<VideoCallStreamFactory>();
  // The connection's network observers hear the rate the call leaves the
  // major video encoder.
  std::shared_ptr<ConnectionRateRelay> relay;
  if (RtcConnectionImpl* connection = config.transport) {
    // The call's statistics name the connection's report space: the
    // counter reporter finds the connection's streams by it.
    if (CallContext* call_context = connection->getCallContext()) {
      const auto space = static_cast<uint64_t>(call_context->reportSpaceId());
      params.callContextFirst = static_cast<int32_t>(static_cast<uint32_t>(space));
      params.callContextSecond = static_cast<int32_t>(static_cast<uint32_t>(space >> 32));
    }
    relay = std::make_shared<ConnectionRateRelay>(
        [connection](const int* bps) { connection->onBandwidthUpdated(bps); });
    params.connectionObserver = relay.get();
  }
  std::shared_ptr<webrtc::Call> call = manager->createCall(params);
  if (call == nullptr) return nullptr;
  // Whoever holds the call holds the relay it calls; the call goes first,
  // after it left the statistics collector it joined.
  webrtc::Call* raw = call.get();
  std::shared_ptr<StatsCollector> collector = processStatsCollector();
  if (collector != nullptr) collector->addCall(raw);
  parts->call = std::shared_ptr<webrtc::Call>(
      raw, [call = std::move(call), relay = std::move(relay),
            collector = std::move(collector)](webrtc::Call* gone) mutable {
        if (collector != nullptr) collector->removeCall(gone);
        call.reset();
        relay.reset();
      });
  if (params.videoStreams != nullptr) {
    parts->video = std::make_shared<CallVideoStreamBuilder>(parts->call, params.videoStreams,
                                                            config.videoNack);
  }
  return std::make_shared<ConnectionEngineCall>(config.transport, std::move(parts));
}

namespace {

int32_t kbpsOf(uint64_t bps) {
  return static_cast<int32_t>(std::min<uint64_t>(bps / 1000, INT32_MAX));
}

}  // namespace

std::unique_ptr<webrtc::BitrateAllocationStrategy> makeBitrateSplit(
    bool per_track, std::vector<std::string> track_ids, uint64_t key) {
  if (!per_track) return std::make_unique<MajorVideoTrackBitrateStrategy>();
  // Runs on the call's allocation thread; the bus hands the event to each
  // subscriber on its own worker.
  auto publish = [key](const TrackBitrateRange& range) {
    TrackBitrateRangeEvent event;
    event.splitKey = key;
    event.minKbps = kbpsOf(range.minSum);
    event.maxKbps = kbpsOf(range.maxSum);
    std::shared_ptr<commons::EventBus> bus = commons::processEventBus();
    if (bus != nullptr) bus->post(commons::kEventTrackBitrateRange, event);
  };
  return std::make_unique<RangeTrackBitrateStrategy>(std::move(track_ids), std::move(publish));
}

uint64_t installBitrateSplit(webrtc::Call* call, bool per_track, std::vector<std::string> track_ids,
                             uint64_t key) {
  if (call != nullptr)
    call->SetAllocationStrategy(makeBitrateSplit(per_track, std::move(track_ids), key));
  return key;
}

void installConnectionMedia() {
  // The slot's stand-in makes a plain MediaEngineManager; anything else was
  // installed by someone and stays.
  const std::shared_ptr<MediaEngineManager> probe = makeMediaEngineManager();
  const MediaEngineManager* made = probe.get();
  if (made == nullptr || typeid(*made) == typeid(MediaEngineManager)) {
    setMediaEngineManagerMaker(
        [] { return std::make_shared<MediaEngineManagerImpl>(partsWithDevicelessFallback()); });
  }
  const ServiceTrackMakers before = serviceTrackMakers();
  if (!before.recorderAudioTrack || !before.pcmAudioTrack || !before.encodedFrameAudioTrack ||
      !before.frameAudioTrack || !before.packetAudioTrack) {
    installAudioTrackMakers(
        [] { return makeAudioFrameDecoder(webrtc::CreateBuiltinAudioDecoderFactory()); });
    // Makers someone installed before stay.
    ServiceTrackMakers makers = serviceTrackMakers();
    if (before.recorderAudioTrack) makers.recorderAudioTrack = before.recorderAudioTrack;
    if (before.pcmAudioTrack) makers.pcmAudioTrack = before.pcmAudioTrack;
    if (before.encodedFrameAudioTrack) {
      makers.encodedFrameAudioTrack = before.encodedFrameAudioTrack;
    }
    if (before.frameAudioTrack) makers.frameAudioTrack = before.frameAudioTrack;
    if (before.packetAudioTrack) makers.packetAudioTrack = before.packetAudioTrack;
    setServiceTrackMakers(std::move(makers));
  }
  LocalUserServices services = localUserServices();
  bool changed = false;
  if (!services.makeEngineCall) {
    services.makeEngineCall = &makeConnectionEngineCall;
    changed = true;
  }
  if (changed) setLocalUserServices(services);
  if (!localUserServices().makeAudioStreamManager) {
    installAudioStreamManager([](const StreamManagerConfig& base) {
      ConnectionAudioEngineConfig config;
      RtcConnectionImpl* connection = base.connection;
      config.network = makeAudioNetworkConnection(connection);
      config.callParts = [connection] { return connectionCallParts(connection); };
      const AudioSubscriptionOptions& options = base.audioSubscriptionOptions;
      if (validAudioSubscriptionOptions(options)) {
        config.playoutRate = options.sampleRateHz;
        config.playoutChannels = options.numberOfChannels;
      }
      // A connection that plays through the device is heard there: its
      // receivers join the process engine's receive mixer.
      if (base.enableAudioRecordingOrPlayout) config.devicePlayout = &processRxMixer;
      config.deviceCore = &processDeviceCore;
      // The microphone track's audio state: its transmit mixer feeds the
      // microphone's frames.
      config.transmitState = [] {
        std::shared_ptr<IAudioTrackEngine> engine = audioTrackEngine();
        return engine != nullptr ? engine->audioState() : nullptr;
      };
      return std::shared_ptr<IAudioStreamEngine>(
          std::make_shared<ConnectionAudioEngine>(std::move(config)));
    });
  }
  // The encoder and decoder nodes' streams join the process's collector.
  if (videoNodeStatsRegistry() == nullptr) {
    setVideoNodeStatsRegistry(std::make_shared<CollectorVideoStreams>());
  }
  installConnectionVideo();
}

}  // namespace rtc
}  // namespace qovix
