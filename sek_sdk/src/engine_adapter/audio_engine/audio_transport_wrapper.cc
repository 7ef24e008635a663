#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/random.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[ATW]";
constexpr uint32_t kFullScaleLevel = 255;
constexpr uint64_t kLevelReadInterval = 100;  // record callbacks: once a second
constexpr size_t kMaxPlayoutChannels = 2;
// A device without a usable maximum volume is reported once per this many
// tries, not every second.
constexpr uint64_t kBadMaximumLogInterval = 60;

int drawSourceId() {
  std::mt19937_64 engine(static_cast<uint64_t>(std::time(nullptr)));
  return static_cast<int>(commons::uniformIntFromEngine(engine, 1, 2147483647));
}

int16_t scaleSample(int16_t sample, float gain) {
  const float product = static_cast<float>(sample) * gain;
  if (product >= 32766.5f) return 32767;
  if (product <= -32767.5f) return -32768;
  return static_cast<int16_t>(std::lround(product));
}

}  // namespace

AudioTransportWrapper::AudioTransportWrapper(
    ::rtc::scoped_refptr<util::ResampleStatistic> record_statistic,
    ::rtc::scoped_refptr<util::ResampleStatistic> playout_statistic)
    : record_statistic_(std::move(record_statistic)),
      playout_statistic_(std::move(playout_statistic)),
      source_id_(drawSourceId()) {}

AudioTransportWrapper::~AudioTransportWrapper() {
  std::shared_ptr<commons::BaseWorker> worker;
  {
    commons::MutexLock lock(&pump_mutex_);
    worker = pump_worker_.lock();
  }
  // The pump's timer lives on its worker; stopping it there also waits for
  // a tick in progress (inline when this runs on that worker).
  if (worker != nullptr) {
    worker->syncCall(QOVIX_FROM_HERE, [this] {
      commons::MutexLock lock(&pump_mutex_);
      pump_timer_.reset();
      return 0;
    });
  }
  {
    commons::MutexLock lock(&pump_mutex_);
    pump_timer_.reset();
    if (pump_buffer_ != nullptr) {
      pump_buffer_->StopPlayout();
      pump_buffer_->RegisterAudioCallback(nullptr);
    }
  }
  // A mixer that outlives the wrapper must not keep it as a source.
  if (playout_consumers_.exchange(0) != 0) removeWrapperFromMixers();
  mixers_.clear();
}

int32_t AudioTransportWrapper::RecordedDataIsAvailable(
    const void* samples, size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
    uint32_t sample_rate, uint32_t total_delay_ms, int32_t clock_drift, uint32_t current_mic_level,
    bool key_pressed, uint32_t& new_mic_level) {
  (void)current_mic_level;
  if (!published_.load()) return 0;
  if (record_statistic_ != nullptr) record_statistic_->reset();
  const size_t total = samples_per_channel * channels;
  const int16_t* pcm = static_cast<const int16_t*>(samples);
  record_origin_dump_.write(AudioDumpFormat(),
                            AudioDumpFormat::pcm16(static_cast<uint32_t>(channels), sample_rate),
                            pcm, pcm != nullptr ? total : 0);
  if (record_rate_khz_.load() == 0) {
    commons::log(commons::kLogWarning,
                 "%s: Recorded data sample rate %u, channel number %zu, bytes per sample %zu, "
                 "samples per channel %zu.",
                 kTag, sample_rate, channels, bytes_per_sample, samples_per_channel);
  }
  record_rate_khz_.store(sample_rate / 1000);

  bool processed = false;
  if (pcm != nullptr && total != 0 && total <= webrtc::AudioFrame::kMaxDataSizeSamples) {
    struct Process {
      webrtc::AudioFrame* frame;
      const int16_t* pcm;
      size_t samples_per_channel;
      uint32_t rate;
      size_t channels;
      bool done;
    } step{&record_frame_, pcm, samples_per_channel, sample_rate, channels, false};
    processors_.forEach(
        [s = &step](IAudioFrameProcessor* processor) {
          s->frame->Fill(0, s->pcm, s->samples_per_channel, static_cast<int>(s->rate),
                         webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown,
                         s->channels);
          processor->processFrame(s->frame);
          s->done = true;
        },
        true);
    processed = step.done && record_frame_.samples_per_channel_ != 0;
  }

  const uint64_t calls = record_calls_.load();
  std::shared_ptr<const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>> device;
  const bool analog = analog_level_control_.load();
  if (analog) device = std::atomic_load(&device_);
  if (analog && device != nullptr && calls % kLevelReadInterval == 0) {
    uint32_t volume = 0;
    uint32_t maximum = 0;
    if ((*device)->MicrophoneVolume(&volume) == 0 &&
        (*device)->MaxMicrophoneVolume(&maximum) == 0) {
      if (maximum == 0) {
        // A maximum of 0 cannot be rescaled: the level stays as it is.
        if (calls % (kLevelReadInterval * kBadMaximumLogInterval) == 0) {
          commons::log(commons::kLogWarning, "%s: Device reports maximum microphone volume 0",
                       kTag);
        }
      } else {
        if (maximum != kFullScaleLevel) {
          volume =
              static_cast<uint32_t>((uint64_t{volume} * kFullScaleLevel + maximum / 2) / maximum);
        }
        mic_level_.store(volume);
      }
    }
  }
  record_calls_.fetch_add(1);
  new_mic_level = mic_level_.load();

  struct Deliver {
    const void* samples;
    size_t samples_per_channel;
    size_t bytes_per_sample;
    size_t channels;
    uint32_t rate;
    uint32_t total_delay_ms;
    int32_t clock_drift;
    uint32_t mic_level;
    bool key_pressed;
    uint32_t* new_mic_level;
    int32_t result;
  } deliver{samples,
            samples_per_channel,
            bytes_per_sample,
            channels,
            sample_rate,
            total_delay_ms,
            clock_drift,
            mic_level_.load(),
            key_pressed,
            &new_mic_level,
            0};
  if (processed) {
    deliver.samples = record_frame_.ReadSamples();
    deliver.samples_per_channel = record_frame_.samples_per_channel_;
    deliver.channels = record_frame_.num_channels_;
    deliver.rate = static_cast<uint32_t>(record_frame_.sample_rate_hz_);
  }
  recording_callbacks_.forEach(
      [d = &deliver](webrtc::AudioTransport* callback) {
        d->result = callback->RecordedDataIsAvailable(
            d->samples, d->samples_per_channel, d->bytes_per_sample, d->channels, d->rate,
            d->total_delay_ms, d->clock_drift, d->mic_level, d->key_pressed, *d->new_mic_level);
      },
      true);

  if (analog && device != nullptr && new_mic_level != mic_level_.load()) {
    uint32_t maximum = 0;
    if ((*device)->MaxMicrophoneVolume(&maximum) == 0 && maximum != 0) {
      uint32_t level = new_mic_level;
      if (maximum != kFullScaleLevel) {
        level = static_cast<uint32_t>((uint64_t{level} * maximum + 127) / kFullScaleLevel);
      }
      (*device)->SetMicrophoneVolume(level);
      mic_level_.store(new_mic_level);
    }
  }
  if (record_statistic_ != nullptr) record_resample_count_.store(record_statistic_->count());
  return deliver.result;
}

int32_t AudioTransportWrapper::NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample,
                                                size_t channels, uint32_t sample_rate,
                                                void* audio_samples, size_t& samples_out,
                                                int64_t* elapsed_time_ms, int64_t* ntp_time_ms) {
  (void)bytes_per_sample;
  const uint64_t start_ms = commons::nowMs();
  if (playout_statistic_ != nullptr) playout_statistic_->reset();
  const size_t play_channels = std::min(channels, kMaxPlayoutChannels);
  playout_sample_rate_.store(static_cast<int>(sample_rate));

  webrtc::AudioFrame frame;
  struct Mix {
    webrtc::AudioFrame* frame;
    size_t channels;
  } mix{&frame, play_channels};
  mixers_.forEach([m = &mix](IPlaybackMixer* mixer) { mixer->mix(m->channels, m->frame); });

  int32_t result = -1;
  const size_t capacity = samples_per_channel * channels;
  int16_t* out = static_cast<int16_t*>(audio_samples);
  if (frame.sample_rate_hz_ != 0 && out != nullptr) {
    if (frame.num_channels_ != 0) {
      playback_mixer_dump_.write(
          AudioDumpFormat(),
          AudioDumpFormat::pcm16(static_cast<uint32_t>(frame.num_channels_),
                                 static_cast<uint32_t>(frame.sample_rate_hz_)),
          frame.ReadSamples(), frame.samples_per_channel_ * frame.num_channels_);
    }
    if (elapsed_time_ms != nullptr) *elapsed_time_ms = frame.elapsed_time_ms_;
    if (ntp_time_ms != nullptr) *ntp_time_ms = frame.ntp_time_ms_;
    if (frame.sample_rate_hz_ != static_cast<int>(sample_rate) && playout_statistic_ != nullptr) {
      playout_statistic_->add("atw_playout", frame.sample_rate_hz_, static_cast<int>(sample_rate));
    }
    samples_out = 0;
    // The resampled block must fit the device's buffer; a mixer answering
    // more channels than asked, or a rate the resampler refuses, plays
    // nothing rather than run over it.
    const size_t produced_channels = frame.num_channels_;
    const size_t frames = sample_rate / 100;
    if (produced_channels != 0 && produced_channels <= channels &&
        frames * produced_channels <= capacity) {
      const int written =
          resampleAudioFrame(frame, static_cast<int>(sample_rate), &playout_resampler_, out);
      if (written > 0) samples_out = static_cast<size_t>(written);
    }
    const float gain = playout_gain_.load();
    if (samples_out != 0 && gain != 1.0f) {
      for (size_t i = 0; i < samples_out; ++i) out[i] = scaleSample(out[i], gain);
    }
    if (samples_out != 0 && produced_channels < channels) {
      const int added = convertChannelsInPlace(samples_out / produced_channels, produced_channels,
                                               channels, out, capacity);
      if (added > 0) samples_out += static_cast<size_t>(added);
    }
    played_dump_.write(AudioDumpFormat(),
                       AudioDumpFormat::pcm16(static_cast<uint32_t>(channels), sample_rate), out,
                       samples_out);
    result = 0;
  }
  playout_ms_.fetch_add(commons::nowMs() - start_ms);
  playout_calls_.fetch_add(1);
  if (playout_statistic_ != nullptr) playout_resample_count_.store(playout_statistic_->count());
  return result;
}

void AudioTransportWrapper::PullRenderData(int bits_per_sample, int sample_rate,
                                           size_t number_of_channels, size_t number_of_frames,
                                           void* audio_data, int64_t* elapsed_time_ms,
                                           int64_t* ntp_time_ms) {
  struct Pull {
    int bits;
    int rate;
    size_t channels;
    size_t frames;
    void* data;
    int64_t* elapsed;
    int64_t* ntp;
  } pull{bits_per_sample, sample_rate,     number_of_channels, number_of_frames,
         audio_data,      elapsed_time_ms, ntp_time_ms};
  transports_.forEach(
      [p = &pull](webrtc::AudioTransport* transport) {
        transport->PullRenderData(p->bits, p->rate, p->channels, p->frames, p->data, p->elapsed,
                                  p->ntp);
      },
      true);
}

int AudioTransportWrapper::GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) {
  if (frame == nullptr || sample_rate_hz <= 0) return kSourceError;
  const size_t channels = playout_channels_.load();
  const size_t per_channel = static_cast<size_t>(sample_rate_hz) / 100;
  if (per_channel * channels > webrtc::AudioFrame::kMaxDataSizeSamples) return kSourceError;
  struct Pull {
    size_t per_channel;
    size_t channels;
    int rate;
    int16_t* data;
    size_t written;
    int64_t elapsed;
    int64_t ntp;
    int32_t result;
  } pull{per_channel, channels, sample_rate_hz, frame->WritableSamples(), 0, -1, -1, -1};
  transports_.forEach(
      [p = &pull](webrtc::AudioTransport* transport) {
        p->result = transport->NeedMorePlayData(p->per_channel, 2 * p->channels, p->channels,
                                                static_cast<uint32_t>(p->rate), p->data, p->written,
                                                &p->elapsed, &p->ntp);
      },
      true);
  if (pull.result != 0) return kSourceError;
  pulled_rate_khz_.store(static_cast<uint32_t>(sample_rate_hz / 1000));
  const Pull* shown = &pull;
  playout_observers_.forEach([shown](IPlayoutObserver* observer) {
    observer->onPlayout(shown->channels, shown->rate, shown->data, shown->written, shown->elapsed);
  });
  frame->samples_per_channel_ = std::min(pull.written / channels, per_channel);
  frame->sample_rate_hz_ = sample_rate_hz;
  frame->num_channels_ = channels;
  frame->elapsed_time_ms_ = pull.elapsed;
  frame->ntp_time_ms_ = pull.ntp;
  return kNormal;
}

int AudioTransportWrapper::PreferredSampleRate() const {
  const int rate = preferred_rate_.exchange(0);
  return rate != 0 ? rate : kDefaultPreferredRate;
}

void AudioTransportWrapper::setPreferredSampleRate(int sample_rate_hz) {
  if (sample_rate_hz <= 0) return;
  int none = 0;
  preferred_rate_.compare_exchange_strong(none, sample_rate_hz);
}

void AudioTransportWrapper::setAudioDevice(webrtc::AudioDeviceModule* device) {
  if (device != nullptr) {
    if (device_registrations_.fetch_add(1) + 1 != 0) {
      std::atomic_store(
          &device_,
          DeviceRef(
              std::make_shared<const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>>(device)));
    }
  } else if (device_registrations_.fetch_sub(1) - 1 == 0) {
    std::atomic_store(&device_, DeviceRef());
  }
  DeviceRef held = std::atomic_load(&device_);
  webrtc::AudioDeviceModule::AudioLayer layer = webrtc::AudioDeviceModule::kPlatformDefaultAudio;
  if (held != nullptr && (*held)->ActiveAudioLayer(&layer) == 0) adm_type_.store(layer);
}

void AudioTransportWrapper::setAudioProcessing(webrtc::AudioProcessing* processing) {
  if (processing != nullptr) {
    if (processing_registrations_.fetch_add(1) + 1 != 0) {
      std::atomic_store(
          &processing_,
          ProcessingRef(
              std::make_shared<const ::rtc::scoped_refptr<webrtc::AudioProcessing>>(processing)));
    }
  } else if (processing_registrations_.fetch_sub(1) - 1 == 0) {
    std::atomic_store(&processing_, ProcessingRef());
  }
}

void AudioTransportWrapper::addTransport(webrtc::AudioTransport* transport) {
  transports_.add(transport);
}

void AudioTransportWrapper::removeTransport(webrtc::AudioTransport* transport) {
  transports_.remove(transport);
}

void AudioTransportWrapper::addWrapperToMixers() {
  mixers_.forEach([this](IPlaybackMixer* mixer) { mixer->addSource(this); });
}

void AudioTransportWrapper::removeWrapperFromMixers() {
  mixers_.forEach([this](IPlaybackMixer* mixer) { mixer->removeSource(this); });
}

void AudioTransportWrapper::setPlaybackMixer(IPlaybackMixer* mixer) {
  if (mixer != nullptr) {
    if (mixer_registrations_.fetch_add(1) != 0) return;
    mixers_.add(mixer);
    // The engine's own registration is the first consumer of remote audio.
    if (playout_consumers_.fetch_add(1) == 0) addWrapperToMixers();
    return;
  }
  if (mixer_registrations_.fetch_sub(1) - 1 != 0) return;
  // The last withdrawal: the mixers must not keep the wrapper as a source.
  if (playout_consumers_.exchange(0) != 0) removeWrapperFromMixers();
  mixers_.clear();
}

void AudioTransportWrapper::startLocalPlayback() {
  if (!mixers_.nonEmpty()) return;
  if (playout_consumers_.fetch_add(1) == 0) addWrapperToMixers();
}

void AudioTransportWrapper::stopLocalPlayback() {
  if (!mixers_.nonEmpty()) return;
  int current = playout_consumers_.load();
  do {
    if (current <= 0) return;
  } while (!playout_consumers_.compare_exchange_weak(current, current - 1));
  if (current == 1) removeWrapperFromMixers();
}

void AudioTransportWrapper::setRecordingCallback(webrtc::AudioTransport* callback) {
  const int before = recording_callbacks_.replace(callback);
  if (callback != nullptr && before > 0) {
    commons::log(commons::kLogWarning, "%s Recording audio callback is replaced by %p.", kTag,
                 static_cast<void*>(callback));
  }
}

void AudioTransportWrapper::setRecordedFrameProcessor(IAudioFrameProcessor* processor) {
  commons::MutexLock lock(&processor_mutex_);
  const bool replacing = set_processor_ != nullptr;
  set_processor_ = processor;
  processors_.replace(processor != nullptr ? processor : held_processor_);
  if (processor != nullptr && replacing) {
    commons::log(commons::kLogWarning, "%s Recorded audio frame processing is replaced by %p.",
                 kTag, static_cast<void*>(processor));
  }
}

void AudioTransportWrapper::holdRecordedFrameProcessor(IAudioFrameProcessor* processor) {
  commons::MutexLock lock(&processor_mutex_);
  held_processor_ = processor;
  processors_.replace(set_processor_ != nullptr ? set_processor_ : held_processor_);
}

int AudioTransportWrapper::setCaptureGain(int volume) {
  ProcessingRef processing = std::atomic_load(&processing_);
  float* gain = processing != nullptr ? (*processing)->capture_gain_factor() : nullptr;
  if (gain == nullptr) {
    commons::log(commons::kLogError, "%s: Invalid APM Pointer.", kTag);
    return errorResult(kErrFailed);
  }
  *gain = std::min(4.0f, std::max(0.0f, static_cast<float>(volume) / 100.0f));
  return kOk;
}

int AudioTransportWrapper::getCaptureGain(int* volume) {
  ProcessingRef processing = std::atomic_load(&processing_);
  float* gain = processing != nullptr ? (*processing)->capture_gain_factor() : nullptr;
  if (gain == nullptr) {
    commons::log(commons::kLogError, "%s: Invalid APM Pointer.", kTag);
    return errorResult(kErrFailed);
  }
  if (volume != nullptr) *volume = static_cast<int>(*gain * 100.0f);
  return kOk;
}

void AudioTransportWrapper::addPlayoutObserver(IPlayoutObserver* observer) {
  playout_observers_.add(observer);
}

void AudioTransportWrapper::removePlayoutObserver(IPlayoutObserver* observer) {
  playout_observers_.remove(observer);
}

int AudioTransportWrapper::setPlayoutVolume(int volume) {
  playout_gain_.store(static_cast<float>(std::min(100, std::max(0, volume))) / 100.0f);
  return kOk;
}

int AudioTransportWrapper::getPlayoutVolume(int* volume) {
  if (volume != nullptr) *volume = static_cast<int>(playout_gain_.load() * 100.0f);
  return kOk;
}

int AudioTransportWrapper::startDevicelessPlayout(
    const std::shared_ptr<commons::BaseWorker>& worker, int sample_rate, int channels) {
  if (worker == nullptr || sample_rate <= 0 || channels <= 0) return errorResult(kErrFailed);
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, [&] {
    commons::MutexLock lock(&pump_mutex_);
    if (pump_timer_ != nullptr) return kOk;
    if (pump_buffer_ == nullptr) {
      pump_buffer_ = std::make_shared<webrtc::AudioDeviceBuffer>();
      pump_buffer_->SetPlayoutSampleRate(sample_rate);
      pump_buffer_->SetPlayoutChannels(channels);
      pump_buffer_->RegisterAudioCallback(this);
    }
    pump_buffer_->StartPlayout();
    std::shared_ptr<webrtc::AudioDeviceBuffer> buffer = pump_buffer_;
    const size_t per_tick = static_cast<size_t>(sample_rate) / 100;
    pump_timer_ =
        worker->createTimer([buffer, per_tick] { buffer->RequestPlayoutData(per_tick); }, 10, true);
    if (pump_timer_ == nullptr) return errorResult(kErrFailed);
    pump_worker_ = worker;
    return kOk;
  });
  return result.status == commons::SyncCallStatus::kRan ? result.value : errorResult(kErrFailed);
}

Status AudioTransportWrapper::startDump(AudioDumpSlot* slot, std::unique_ptr<IAudioDump>* dump,
                                        const char* kind) {
  if (dump == nullptr || *dump == nullptr) return kErrFailed;
  const Status result = slot->install(dump);
  if (result == kErrInvalidState) {
    commons::log(commons::kLogWarning, "%s: %s audio frame dump has been started %p.", kTag, kind,
                 slot->installedDump());
  }
  return result;
}

Status AudioTransportWrapper::stopDump(AudioDumpSlot* slot, const char* kind) {
  const Status result = slot->remove();
  if (result == kErrInvalidState) {
    commons::log(commons::kLogWarning, "%s: %s audio frame dump has not been started.", kTag, kind);
  }
  return result;
}

Status AudioTransportWrapper::startRecordOriginDump(std::unique_ptr<IAudioDump>* dump) {
  return startDump(&record_origin_dump_, dump, "Record origin");
}
Status AudioTransportWrapper::stopRecordOriginDump() {
  return stopDump(&record_origin_dump_, "Record origin");
}
Status AudioTransportWrapper::startPlayedDump(std::unique_ptr<IAudioDump>* dump) {
  return startDump(&played_dump_, dump, "Played");
}
Status AudioTransportWrapper::stopPlayedDump() { return stopDump(&played_dump_, "Played"); }
Status AudioTransportWrapper::startPlaybackMixerDump(std::unique_ptr<IAudioDump>* dump) {
  return startDump(&playback_mixer_dump_, dump, "Playback mixer");
}
Status AudioTransportWrapper::stopPlaybackMixerDump() {
  return stopDump(&playback_mixer_dump_, "Playback mixer");
}

AudioTransportStats AudioTransportWrapper::stats() const {
  AudioTransportStats s;
  s.recordFrequencyKhz = record_rate_khz_.load();
  s.playbackFrequencyKhz = pulled_rate_khz_.load();
  s.outputRoute = output_route_.load();
  s.admType = adm_type_.load();
  s.recordingResampleCount = record_resample_count_.load();
  s.playoutResampleCount = playout_resample_count_.load();
  s.playbackMixedTotalDelayMs = playout_ms_.load();
  s.playedTotalAudioFrames = playout_calls_.load();
  s.recordedAudioFramesPer20ms = (record_calls_.load() + 1) / 2;
  s.playedAudioFramesPer20ms = playout_calls_.load() / 2;
  return s;
}

}  // namespace rtc
}  // namespace qovix
