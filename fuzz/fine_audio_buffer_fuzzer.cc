// Drives both fine buffers and the ear monitor with arbitrary formats and
// device block sizes: the first bytes pick the recording and playout rates,
// channel counts, frame limit and volume; then each step delivers a recorded
// block, asks for a playout block, or sets a side up again with a new format.
// Nothing may read or write outside a buffer, whatever the sizes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"
#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer.h"
#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer_ex.h"

namespace {

constexpr int kRates[] = {8000, 16000, 32000, 44100, 48000, 11025, 3200, 100, 0, 96000, -8000};
constexpr size_t kMaxBlock = 8192;

// The engine: takes recordings, plays a ramp; `short_by` samples fewer than
// asked when set.
class RampTransport : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t, int32_t,
                                  uint32_t, bool, uint32_t&) override {
    return 0;
  }
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t, size_t channels, uint32_t,
                           void* audio_samples, size_t& samples_out, int64_t*, int64_t*) override {
    int16_t* out = static_cast<int16_t*>(audio_samples);
    const size_t total = samples_per_channel * channels;
    for (size_t i = 0; i < total; ++i) out[i] = static_cast<int16_t>(next_++);
    samples_out = total > short_by ? total - short_by : 0;
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  int SendChannelCount() const override { return 1; }
  int SendSampleRate() const override { return 16000; }

  size_t short_by = 0;

 private:
  uint16_t next_ = 0;
};

int pickRate(qovix::fuzzing::FuzzReader& in) {
  return kRates[in.read(1) % (sizeof(kRates) / sizeof(kRates[0]))];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::fuzzing::FuzzReader in(data, size);
  RampTransport transport;
  transport.short_by = in.read(1) % 3;
  auto buffer = std::make_shared<webrtc::AudioDeviceBuffer>();
  buffer->RegisterAudioCallback(&transport);
  int record_rate = pickRate(in);
  int record_channels = static_cast<int>(in.read(1) % 4);
  int playout_rate = pickRate(in);
  int playout_channels = static_cast<int>(in.read(1) % 4);
  buffer->SetRecordingSampleRate(record_rate);
  buffer->SetRecordingChannels(record_channels);
  buffer->SetPlayoutSampleRate(playout_rate);
  buffer->SetPlayoutChannels(playout_channels);

  webrtc::FineAudioBufferEx ex;
  ex.SetMaxBufferedRecordedFrames(static_cast<int>(in.read(1) % 24) - 2);
  ex.SetVolume(static_cast<float>(static_cast<int8_t>(in.read(1))) / 16.f);
  auto playout = std::make_unique<webrtc::FineAudioBuffer>(buffer);
  auto record = std::make_unique<webrtc::FineAudioBuffer>(buffer);
  ex.SetPlayoutFineAudioBuffer(playout.get(), playout_rate, playout_channels);
  ex.SetRecordFineAudioBuffer(record.get(), record_rate, record_channels);

  std::vector<int16_t> block(kMaxBlock);
  while (in.more()) {
    const uint32_t op = in.read(1) % 5;
    const size_t n = in.read(2) % kMaxBlock;
    switch (op) {
      case 0:
        for (size_t i = 0; i < n && in.more(); ++i) block[i] = static_cast<int16_t>(in.read(2));
        ex.DeliverRecordedData(block.data(), n, 10);
        break;
      case 1:
        ex.GetPlayoutData(block.data(), n, 0);
        break;
      case 2:
        record_rate = pickRate(in);
        record_channels = static_cast<int>(in.read(1) % 4);
        buffer->SetRecordingSampleRate(record_rate);
        buffer->SetRecordingChannels(record_channels);
        record = std::make_unique<webrtc::FineAudioBuffer>(buffer);
        ex.SetRecordFineAudioBuffer(record.get(), record_rate, record_channels);
        break;
      case 3:
        playout_rate = pickRate(in);
        playout_channels = static_cast<int>(in.read(1) % 4);
        buffer->SetPlayoutSampleRate(playout_rate);
        buffer->SetPlayoutChannels(playout_channels);
        playout = std::make_unique<webrtc::FineAudioBuffer>(buffer);
        ex.SetPlayoutFineAudioBuffer(playout.get(), playout_rate, playout_channels);
        break;
      default:
        if (ex.Statistics().monitor_latency_ms < 0) abort();
        break;
    }
  }
  return 0;
}
