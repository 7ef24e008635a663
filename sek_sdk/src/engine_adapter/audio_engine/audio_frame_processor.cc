#include "sek_sdk/src/engine_adapter/audio_engine/audio_frame_processor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[AFP]";

int16_t saturate(int32_t value) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, value)));
}

}  // namespace

AudioFrameProcessor::AudioFrameProcessor(std::string name,
                                         ::rtc::scoped_refptr<util::ResampleStatistic> statistic)
    : name_(std::move(name)), statistic_(std::move(statistic)) {}

AudioFrameProcessor::~AudioFrameProcessor() = default;

int AudioFrameProcessor::setOption(int32_t output_mode) {
  if (output_mode != 0 && output_mode != 1) return errorResult(kErrInvalidArgument);
  output_mode_.store(output_mode);
  return kOk;
}

void AudioFrameProcessor::setTarget(const ::rtc::scoped_refptr<IAudioFilter>& target) {
  std::shared_ptr<const ::rtc::scoped_refptr<IAudioFilter>> next;
  if (target != nullptr) next = std::make_shared<const ::rtc::scoped_refptr<IAudioFilter>>(target);
  std::atomic_store(&target_, std::move(next));
}

void AudioFrameProcessor::setMixInput(IAudioMixInput* input) {
  if (input == nullptr) return;
  inputs_.replace(input);
}

void AudioFrameProcessor::removeMixInput(IAudioMixInput* input) { inputs_.remove(input); }

void AudioFrameProcessor::addSink(IAudioFrameSink* sink) {
  if (sink != nullptr) sinks_.add(sink);
}

void AudioFrameProcessor::removeSink(IAudioFrameSink* sink) { sinks_.remove(sink); }

int AudioFrameProcessor::setOutputChannels(uint32_t channels) {
  if (channels != 1 && channels != 2) {
    commons::log(commons::kLogWarning, "%s: Set invalid output channels %u", kTag, channels);
    return errorResult(kErrInvalidArgument);
  }
  output_channels_.store(channels);
  return kOk;
}

void AudioFrameProcessor::setDump(std::unique_ptr<IAudioDump>* dump) { dump_.exchange(dump); }

void AudioFrameProcessor::stopDump() {
  // Nothing installed is nothing to stop.
  static_cast<void>(dump_.remove());
}

void AudioFrameProcessor::applyFilter(webrtc::AudioFrame* frame) {
  std::shared_ptr<const ::rtc::scoped_refptr<IAudioFilter>> target = std::atomic_load(&target_);
  if (target == nullptr || !(*target)->isEnabled()) return;
  const size_t total = frame->samples_per_channel_ * frame->num_channels_;
  if (total == 0 || total > AudioPcmFrame::kMaxDataSizeSamples) return;
  AudioPcmFrame input;
  input.samplesPerChannel = static_cast<uint32_t>(frame->samples_per_channel_);
  input.sampleRateHz = frame->sample_rate_hz_;
  input.numChannels = static_cast<uint32_t>(frame->num_channels_);
  std::memcpy(input.data, frame->ReadSamples(), total * sizeof(int16_t));
  AudioPcmFrame output;
  if ((*target)->adaptAudioFrame(input, output)) {
    std::memcpy(frame->WritableSamples(), output.data, total * sizeof(int16_t));
  }
}

bool AudioFrameProcessor::mixInput(webrtc::AudioFrame* frame) {
  struct Pull {
    IAudioMixInput* source = nullptr;
    webrtc::AudioFrame* frame = nullptr;
  } pull;
  // The set holds at most one input.
  inputs_.forEach(
      [p = &pull](IAudioMixInput* input) {
        p->source = input;
        p->frame = input->takeFrame();
      },
      true);
  IAudioMixInput* const source = pull.source;
  webrtc::AudioFrame* const pulled = pull.frame;
  if (pulled == nullptr) return false;
  bool changed = false;
  if (frame->samples_per_channel_ == 0) {
    frame->AssignFrom(*pulled);
    // Without a frame of its own the stage outputs its channel count.
    const size_t wanted = output_channels_.load();
    if (!frame->IsMuted() && frame->num_channels_ != 0 && frame->num_channels_ != wanted) {
      convertChannelsInPlace(frame->samples_per_channel_, frame->num_channels_, wanted,
                             frame->WritableSamples(), webrtc::AudioFrame::kMaxDataSizeSamples);
      frame->num_channels_ = wanted;
    }
    changed = true;
  } else if (pulled->samples_per_channel_ != 0) {
    const webrtc::AudioFrame* addend = pulled;
    if (pulled->sample_rate_hz_ != frame->sample_rate_hz_ ||
        pulled->num_channels_ != frame->num_channels_) {
      if (pulled->sample_rate_hz_ != frame->sample_rate_hz_ && statistic_ != nullptr) {
        statistic_->add(name_, pulled->sample_rate_hz_, frame->sample_rate_hz_);
      }
      // Resample at the input's channel count, then change the channels in
      // place; the scratch frame holds the larger of the two layouts.
      int16_t* out = converted_.WritableSamples();
      const int written = resampleAudioFrame(*pulled, frame->sample_rate_hz_, &resampler_, out);
      const size_t frames =
          written > 0 && pulled->num_channels_ != 0 ? written / pulled->num_channels_ : 0;
      if (frames != frame->samples_per_channel_) {
        addend = nullptr;  // refused or a different block length: nothing is mixed
      } else {
        convertChannelsInPlace(frames, pulled->num_channels_, frame->num_channels_, out,
                               webrtc::AudioFrame::kMaxDataSizeSamples);
        converted_.samples_per_channel_ = frames;
        converted_.num_channels_ = frame->num_channels_;
        converted_.sample_rate_hz_ = frame->sample_rate_hz_;
        addend = &converted_;
      }
    }
    if (addend != nullptr && !addend->IsMuted()) {
      const size_t total = frame->samples_per_channel_ * frame->num_channels_;
      const int16_t* add = addend->ReadSamples();
      int16_t* samples = frame->WritableSamples();
      for (size_t i = 0; i < total; ++i) samples[i] = saturate(int32_t{samples[i]} + add[i]);
      changed = true;
    }
  }
  source->returnFrame(pulled);
  return changed;
}

void AudioFrameProcessor::processFrame(webrtc::AudioFrame* frame) {
  if (frame == nullptr) return;
  const uint64_t start_ms = commons::nowMs();
  const bool given = frame->samples_per_channel_ != 0;
  if (given) applyFilter(frame);
  // Sinks in mode 0 see the frame before the mix input is added.
  const bool keep_input = given && output_mode_.load() == 0 && sinks_.nonEmpty();
  if (keep_input) input_copy_.AssignFrom(*frame);
  const bool mixed = mixInput(frame);
  processed_ms_.fetch_add(commons::nowMs() - start_ms);
  processed_frames_.fetch_add(1);

  if (frame->samples_per_channel_ != 0) {
    dump_.write(AudioDumpFormat::pcm16(static_cast<uint32_t>(frame->num_channels_),
                                       static_cast<uint32_t>(frame->sample_rate_hz_)),
                AudioDumpFormat::pcm16(static_cast<uint32_t>(frame->num_channels_),
                                       static_cast<uint32_t>(frame->sample_rate_hz_)),
                frame->ReadSamples(), frame->samples_per_channel_ * frame->num_channels_);
  }
  const webrtc::AudioFrame& to_sinks = keep_input && mixed ? input_copy_ : *frame;
  const webrtc::AudioFrame* const shown = &to_sinks;
  sinks_.forEach([shown](IAudioFrameSink* sink) { sink->onFrame(*shown); });
}

}  // namespace rtc
}  // namespace qovix
