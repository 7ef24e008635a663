#include "rtmp_streaming_kit/src/main/audio_stream_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "media_engine2/webrtc/audio/remix_resample.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr char kTag[] = "[AudioStreamManager]";
constexpr int kLoggedFrames = 3;
constexpr int kSinkSampleRate = 44100;
constexpr int kMaxVolume = 400;

// The first few refusals and then one in a hundred.
bool refusalLogged(uint64_t count) { return count <= kLoggedFrames || count % 100 == 0; }

}  // namespace

bool AudioFrameRing::push(const rtc::AudioPcmFrame& frame, int64_t pts, bool* start_drain) {
  const size_t samples = std::min(static_cast<size_t>(frame.samplesPerChannel) * frame.numChannels,
                                  rtc::AudioPcmFrame::kMaxDataSizeSamples);
  commons::MutexLock lock(&mutex_);
  *start_drain = !drain_pending_;
  drain_pending_ = true;
  if (count_ == kSlots) {
    ++dropped_;
    return false;
  }
  Slot& slot = slots_[(head_ + count_) % kSlots];
  ++count_;
  rtc::AudioPcmFrame& copy = slot.frame;
  copy.captureTimestamp = static_cast<uint32_t>(pts);
  copy.samplesPerChannel = frame.samplesPerChannel;
  copy.sampleRateHz = frame.sampleRateHz;
  copy.numChannels = frame.numChannels;
  copy.bytesPerSample = frame.bytesPerSample;
  std::memcpy(copy.data, frame.data, samples * sizeof(int16_t));
  // What an earlier frame left behind in the slot is cleared, as in a fresh
  // frame.
  std::fill(copy.data + samples, copy.data + rtc::AudioPcmFrame::kMaxDataSizeSamples, 0);
  slot.pts = pts;
  return true;
}

bool AudioFrameRing::pop(Slot* out) {
  commons::MutexLock lock(&mutex_);
  if (count_ == 0) {
    drain_pending_ = false;
    return false;
  }
  if (out != nullptr) *out = slots_[head_];
  head_ = (head_ + 1) % kSlots;
  --count_;
  return true;
}

void AudioFrameRing::drainFailed() {
  commons::MutexLock lock(&mutex_);
  drain_pending_ = false;
}

uint64_t AudioFrameRing::dropped() const {
  commons::MutexLock lock(&mutex_);
  return dropped_;
}

size_t AudioFrameRing::size() const {
  commons::MutexLock lock(&mutex_);
  return count_;
}

// The ring with what its drain needs. The posted drain holds only a raw
// pointer: a closure larger than two pointers, or not trivially copyable,
// makes std::function allocate. While a drain is posted the ring keeps
// itself alive through `drain_keep`.
struct RtmpAudioStreamManager::SharedRing {
  AudioFrameRing ring;
  // Set at construction, cleared by the manager's destructor, read by the
  // drain; all on the major worker.
  std::atomic<RtmpAudioStreamManager*> manager{nullptr};
  commons::Mutex keep_mutex;
  std::shared_ptr<SharedRing> drain_keep GUARDED_BY(keep_mutex);
  // The last stamp taken from the clock; on the track's delivering thread.
  std::atomic<int64_t> last_clock_pts{0};
};

// A sink of one audio source type. A track may hold it after the manager is
// gone: its frames then reach nothing.
class RtmpAudioStreamManager::Sink : public rtc::IAudioSinkBase {
 public:
  explicit Sink(std::shared_ptr<SharedRing> ring) : ring_(std::move(ring)) {}
  bool onAudioFrame(const rtc::AudioPcmFrame& frame) override {
    return RtmpAudioStreamManager::frameEntry(ring_, frame);
  }

 private:
  const std::shared_ptr<SharedRing> ring_;
};

int16_t AudioFramePreparer::applyGain(int16_t sample, float gain) {
  const double product = static_cast<double>(sample) * gain;
  if (product > 0) {
    if (product >= 32766.5) return 32767;
    return static_cast<int16_t>(std::floor(product + 0.5));
  }
  if (product <= -32767.5) return -32768;
  return static_cast<int16_t>(std::ceil(product - 0.5));
}

const int16_t* AudioFramePreparer::prepare(const rtc::AudioPcmFrame& frame, int sample_rate_hz,
                                           int channels, float gain, size_t* count,
                                           bool* converted) {
  *count = 0;
  *converted = false;
  const size_t frame_channels = frame.numChannels;
  const size_t per_channel = frame.samplesPerChannel;
  if (frame.bytesPerSample != 2 || frame_channels < 1 || frame_channels > 2 ||
      frame.sampleRateHz <= 0 || per_channel == 0 || sample_rate_hz <= 0 || channels < 1 ||
      channels > 2) {
    return nullptr;
  }
  const size_t frame_10ms = static_cast<size_t>(frame.sampleRateHz / 100);
  if (frame_10ms == 0 || per_channel > frame_10ms ||
      frame_10ms * frame_channels > rtc::AudioPcmFrame::kMaxDataSizeSamples) {
    return nullptr;
  }
  // A short frame is completed with its last sample, so that every frame
  // the encoder sees is 10 ms.
  const size_t have = per_channel * frame_channels;
  std::copy(frame.data, frame.data + have, work_);
  std::fill(work_ + have, work_ + frame_10ms * frame_channels, frame.data[have - 1]);
  size_t samples = frame_10ms * frame_channels;

  const size_t wanted = static_cast<size_t>(sample_rate_hz / 100) * static_cast<size_t>(channels);
  if (wanted == 0 || wanted > rtc::AudioPcmFrame::kMaxDataSizeSamples) return nullptr;
  if (frame.sampleRateHz != sample_rate_hz || frame_channels != static_cast<size_t>(channels)) {
    if (!resampler_) resampler_ = std::make_unique<webrtc::PushResampler<int16_t>>();
    converted_.sample_rate_hz_ = sample_rate_hz;
    converted_.num_channels_ = static_cast<size_t>(channels);
    webrtc::RemixAndResample(work_, frame_10ms, frame_channels, frame.sampleRateHz,
                             resampler_.get(), &converted_);
    if (converted_.IsMuted()) return nullptr;
    samples = converted_.samples_per_channel_ * converted_.num_channels_;
    if (samples == 0 || samples > wanted) return nullptr;
    const int16_t* source = converted_.ReadSamples();
    std::copy(source, source + samples, work_);
    std::fill(work_ + samples, work_ + wanted, work_[samples - 1]);
    samples = wanted;
    *converted = true;
  }
  if (samples != wanted) return nullptr;
  if (gain != 1.0f) {
    for (size_t i = 0; i < samples; ++i) work_[i] = applyGain(work_[i], gain);
  }
  *count = samples;
  return work_;
}

RtmpAudioStreamManager::RtmpAudioStreamManager(IStreamTrackHost* host,
                                               std::shared_ptr<IRtmpSender> sender)
    : host_(host), sender_(std::move(sender)), ring_(std::make_shared<SharedRing>()) {
  ring_->manager.store(this);
  recording_sink_ = new ::rtc::RefCountedObject<Sink>(ring_);
  custom_sink_ = new ::rtc::RefCountedObject<Sink>(ring_);
}

RtmpAudioStreamManager::~RtmpAudioStreamManager() {
  commons::log(commons::kLogInfo, "%s dtor", kTag);
  ring_->manager.store(nullptr);
  if (encoder_ready_ && encoder_) encoder_->ResetEncoder();
  encoder_.reset();
}

bool RtmpAudioStreamManager::checkReady(const char* operation) const {
  if (encoder_ready_ && encoder_) return true;
  commons::log(commons::kLogError, "%s %s: %s", kTag, operation,
               encoder_ready_ ? "audio encoder not available!" : "not initialized!");
  return false;
}

int RtmpAudioStreamManager::initialize(const AudioStreamConfiguration& config) {
  config_ = config;
  if (encoder_ready_) {
    commons::log(commons::kLogWarning, "%s releasing previous audio encoder", kTag);
    if (encoder_) encoder_->ResetEncoder();
    encoder_.reset();
    encoder_ready_ = false;
  }
  AudioStreamEncoderConfig encoder_config;
  encoder_config.type = config.numberOfChannels == 2 ? 1 : 0;
  encoder_config.frame_size_ms = 10;
  encoder_config.num_channels = config.numberOfChannels;
  encoder_config.bitrate = config.bitrate * 1000;
  encoder_config.sample_rate_hz = config.sampleRateHz;
  int error = 0;
  encoder_ = AudioStreamEncoder::create(encoder_config, 0, &error);
  if (!encoder_) {
    commons::log(commons::kLogError, "%s failed to create encoder", kTag);
    return kStreamFailed;
  }
  // Room for the largest frame, so the steady state never grows it.
  output_.EnsureCapacity(AudioStreamEncoder::kMaxEncodedBytes);
  encoder_ready_ = true;
  return kStreamOk;
}

int RtmpAudioStreamManager::setEnabled(int type, bool enabled) {
  commons::log(commons::kLogInfo, "%s %s enabled: %d", kTag, "setEnabled", enabled ? 1 : 0);
  if (!checkReady("setEnabled")) return kStreamNotReady;
  qovix_refptr<rtc::IAudioSinkBase> sink;
  if (type == AUDIO_TYPE_RECORDING) {
    sink = recording_sink_;
  } else if (type == AUDIO_TYPE_CUSTOM) {
    sink = custom_sink_;
  } else {
    return kStreamOk;
  }
  int result = 0;
  if (enabled) {
    rtc::AudioSinkWants wants;
    wants.samplesPerSec = kSinkSampleRate;
    wants.channels = static_cast<size_t>(config_.numberOfChannels);
    result = host_->addAudioSink(type, sink, wants);
  } else {
    result = host_->removeAudioSink(type, sink);
  }
  if (result != 0) {
    commons::log(commons::kLogError, "%s failed to %s audio sink", kTag,
                 enabled ? "add" : "remove");
  }
  return result;
}

int RtmpAudioStreamManager::publishAudio(const qovix_refptr<rtc::ILocalAudioTrack>& track) {
  commons::log(commons::kLogInfo, "%s %s: audioTrack: %p", kTag, "publishAudio",
               static_cast<void*>(track.get()));
  if (!checkReady("publishAudio")) return kStreamNotReady;
  frame_counter_ = 0;
  publishing_ = true;
  return kStreamOk;
}

int RtmpAudioStreamManager::unpublishAudio(const qovix_refptr<rtc::ILocalAudioTrack>& track) {
  commons::log(commons::kLogInfo, "%s %s: audioTrack: %p", kTag, "unpublishAudio",
               static_cast<void*>(track.get()));
  if (!checkReady("unpublishAudio")) return kStreamNotReady;
  publishing_ = false;
  return kStreamOk;
}

int RtmpAudioStreamManager::registerAudioFrameObserver(IStreamAudioFrameObserver* observer) {
  if (observer == nullptr) return kStreamInvalidArgument;
  observers_.add(observer);
  return kStreamOk;
}

void RtmpAudioStreamManager::unregisterAudioFrameObserver(IStreamAudioFrameObserver* observer) {
  if (observer == nullptr) return;
  observers_.remove(observer);
}

int RtmpAudioStreamManager::adjustRecordingSignalVolume(int volume) {
  const int clamped = std::min(std::max(volume, 0), kMaxVolume);
  gain_.store(static_cast<float>(clamped) / 100.0f);
  return kStreamOk;
}

uint64_t RtmpAudioStreamManager::ringDroppedFrames() const { return ring_->ring.dropped(); }

bool RtmpAudioStreamManager::onAudioFrame(const rtc::AudioPcmFrame& frame) {
  return frameEntry(ring_, frame);
}

bool RtmpAudioStreamManager::frameEntry(const std::shared_ptr<SharedRing>& shared,
                                        const rtc::AudioPcmFrame& frame) {
  int64_t pts = frame.captureTimestamp;
  if (pts == 0) {
    pts = static_cast<int64_t>(commons::tickMs());
    // A device that delivers late hands over several frames within one
    // millisecond: each keeps its own duration, so that no two AAC frames
    // share a timestamp and none goes back.
    const int64_t duration =
        frame.sampleRateHz > 0
            ? static_cast<int64_t>(frame.samplesPerChannel) * 1000 / frame.sampleRateHz
            : 10;
    const int64_t last = shared->last_clock_pts.load();
    if (last != 0 && pts < last + duration) pts = last + duration;
    shared->last_clock_pts.store(pts);
  }
  bool start_drain = false;
  const bool stored = shared->ring.push(frame, pts, &start_drain);
  if (!stored) {
    const uint64_t dropped = shared->ring.dropped();
    if (refusalLogged(dropped)) {
      commons::log(commons::kLogWarning, "%s frame queue full, frame dropped (dropped %llu)", kTag,
                   static_cast<unsigned long long>(dropped));
    }
  }
  if (!start_drain) return stored;
  {
    commons::MutexLock lock(&shared->keep_mutex);
    shared->drain_keep = shared;
  }
  if (postDrain(shared.get()) == 0) return stored;
  {
    commons::MutexLock lock(&shared->keep_mutex);
    shared->drain_keep.reset();
  }
  shared->ring.drainFailed();
  return false;
}

int RtmpAudioStreamManager::postDrain(SharedRing* shared) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return kStreamFailed;
  auto task = [shared] { drainTask(shared); };
  static_assert(sizeof(task) <= 16 && std::is_trivially_copyable<decltype(task)>::value,
                "the drain task must fit std::function's inline storage");
  return worker->asyncCall(QOVIX_FROM_HERE, task);
}

void RtmpAudioStreamManager::drainTask(SharedRing* shared) {
  std::shared_ptr<SharedRing> keep;
  {
    commons::MutexLock lock(&shared->keep_mutex);
    keep = std::move(shared->drain_keep);
  }
  // One round takes at most a ring's worth, so that a track pushing faster
  // than we encode cannot hold the major worker for ever.
  for (size_t i = 0; i < AudioFrameRing::kSlots; ++i) {
    RtmpAudioStreamManager* manager = shared->manager.load();
    if (!shared->ring.pop(manager != nullptr ? &manager->drained_ : nullptr)) return;
    if (manager != nullptr) manager->onFrameTask(manager->drained_.frame, manager->drained_.pts);
  }
  {
    commons::MutexLock lock(&shared->keep_mutex);
    shared->drain_keep = keep;
  }
  if (postDrain(shared) == 0) return;
  {
    commons::MutexLock lock(&shared->keep_mutex);
    shared->drain_keep.reset();
  }
  shared->ring.drainFailed();
}

void RtmpAudioStreamManager::onFrameTask(const rtc::AudioPcmFrame& frame, int64_t pts) {
  ++frame_counter_;
  const bool verbose = frame_counter_ <= kLoggedFrames || commons::shouldLog(0x400);
  if (verbose) {
    commons::log(
        commons::kLogInfo, "%s onFrame-%d\xEF\xBC\x88%d|%zu|%zu|%zu), capture_ts:%u pts:%lld", kTag,
        frame_counter_, frame.sampleRateHz, static_cast<size_t>(frame.numChannels),
        static_cast<size_t>(frame.samplesPerChannel), static_cast<size_t>(frame.bytesPerSample),
        frame.captureTimestamp, static_cast<long long>(pts));
  }
  observers_.notify([&frame](IStreamAudioFrameObserver* observer) { observer->onFrame(frame); });
  if (publishing_) encodeStep(frame, pts);
}

bool RtmpAudioStreamManager::encodeStep(const rtc::AudioPcmFrame& frame, int64_t pts) {
  if (!encoder_) return false;
  const bool verbose = frame_counter_ <= kLoggedFrames || commons::shouldLog(0x400);
  const float gain = gain_.load();
  size_t count = 0;
  bool converted = false;
  const int16_t* samples = preparer_.prepare(frame, config_.sampleRateHz, config_.numberOfChannels,
                                             gain, &count, &converted);
  if (samples == nullptr) {
    ++refused_frames_;
    if (refusalLogged(refused_frames_)) {
      commons::log(commons::kLogWarning,
                   "%s frame dropped: %d Hz, %u channels, %u samples, %u bytes (dropped %d)", kTag,
                   frame.sampleRateHz, frame.numChannels, frame.samplesPerChannel,
                   frame.bytesPerSample, refused_frames_);
    }
    return false;
  }
  if (gain != 1.0f && frame_counter_ == 1) {
    commons::log(commons::kLogInfo, "%s adjusting recording volume: %.2f", kTag,
                 static_cast<double>(gain));
  }
  if (verbose) {
    commons::log(commons::kLogInfo, "%s post frame for encode, %d|%zu|%zu|%zu, pts:%lld, cnt:%d",
                 kTag, config_.sampleRateHz, static_cast<size_t>(config_.numberOfChannels),
                 count / static_cast<size_t>(config_.numberOfChannels), static_cast<size_t>(2),
                 static_cast<long long>(pts), frame_counter_);
  }
  output_.Clear();
  const webrtc::AudioEncodeResult result = encoder_->Encode(
      static_cast<uint32_t>(pts), ::rtc::ArrayView<const int16_t>(samples, count), &output_);
  if (verbose) {
    commons::log(commons::kLogInfo, "%s encoded bytes:%zu ts: %u", kTag, result.encoded_bytes,
                 result.encoded_timestamp);
  }
  if (result.encoded_bytes == 1) return true;
  if (result.encoded_bytes == 0) {
    commons::log(commons::kLogInfo, "%s encode error", kTag);
    return false;
  }
  if (!sender_) {
    commons::log(commons::kLogError, "%s null rtmp sender!", kTag);
    return false;
  }
  const int sent =
      sender_->sendAudioFrame(output_.data(), result.encoded_bytes, static_cast<uint64_t>(pts));
  if (sent == 0) ++sent_frames_;
  if (verbose) {
    commons::log(commons::kLogInfo, "%s sending encoded frame, ts:%lld size: %zu ret: %d", kTag,
                 static_cast<long long>(pts), result.encoded_bytes, sent);
  }
  return sent == 0;
}

}  // namespace rtmp
}  // namespace qovix
