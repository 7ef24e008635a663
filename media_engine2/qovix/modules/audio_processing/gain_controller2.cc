#include "media_engine2/qovix/modules/audio_processing/gain_controller2.h"

#include <atomic>
#include <cstdint>

#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

namespace webrtc {
namespace {

std::atomic<int> g_instance_count{0};

}  // namespace

GainController2Impl::GainController2Impl()
    : data_dumper_(new ApmDataDumper(g_instance_count.fetch_add(1, std::memory_order_relaxed) + 1)),
      fixed_gain_controller_(fixedGainControllerForAgc2(data_dumper_.get())),
      adaptive_gain_(new Agc2AdaptiveGain(data_dumper_.get())) {}

GainController2Impl::~GainController2Impl() {
  adaptive_gain_.reset();
  fixed_gain_controller_.reset();
  data_dumper_.reset();
}

void GainController2Impl::Initialize(int sample_rate_hz) {
  fixed_gain_controller_->SetSampleRate(sample_rate_hz);
  data_dumper_->startNewRecordingSet();
  if (ApmDataDumper::dumpingEnabled()) {
    data_dumper_->dumpRaw("sample_rate_hz", static_cast<int32_t>(sample_rate_hz));
  }
}

void GainController2Impl::ApplyConfig(const ApmConfig::GainController2& config) {
  config_ = config;
  fixed_gain_controller_->SetGain(config.fixed_gain_db);
  adaptive_digital_mode_ = config.adaptive_digital_mode;
}

void GainController2Impl::NotifyAnalogLevel(int level) {
  if (level != analog_level_ && adaptive_digital_mode_) {
    adaptive_gain_->reset();
    ++reset_count_;
  }
  analog_level_ = level;
}

void GainController2Impl::Process(AudioBuffer* capture) {
  FloatFrameView frame;
  frame.channels = capture->MutableChannelsFloat();
  frame.num_channels = capture->ChannelCount();
  frame.samples_per_channel = capture->FrameCount();
  if (adaptive_digital_mode_) adaptive_gain_->process(frame);
  fixed_gain_controller_->Process(frame);
}

}  // namespace webrtc
