// The file audio device under the audio device module: the engine gets the
// WAV's samples exactly, in 10 ms blocks of its rate and channels, and the
// playout file holds exactly what the engine played; the WAV reader's
// refusals as a table.

#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/wav_file.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_impl.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace webrtc {
namespace {

// Keeps what is recorded and plays it back in order (zeros while nothing is
// queued); the test waits on its counts.
class EchoTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, uint32_t sample_rate,
                                  uint32_t, int32_t, uint32_t, bool, uint32_t&) override {
    const int16_t* pcm = static_cast<const int16_t*>(samples);
    notifier_.update([&] {
      recorded_.insert(recorded_.end(), pcm, pcm + samples_per_channel * channels);
      queued_.insert(queued_.end(), pcm, pcm + samples_per_channel * channels);
      if (samples_per_channel != sample_rate / 100 || bytes_per_sample != 2 * channels ||
          channels != expected_channels_ || sample_rate != expected_rate_) {
        ++odd_blocks_;
      }
    });
    return 0;
  }
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t, size_t channels, uint32_t,
                           void* audio_samples, size_t& samples_out, int64_t*, int64_t*) override {
    int16_t* out = static_cast<int16_t*>(audio_samples);
    notifier_.update([&] {
      for (size_t i = 0; i < samples_per_channel * channels; ++i) {
        out[i] = queued_.empty() ? 0 : queued_.front();
        if (!queued_.empty()) {
          queued_.pop_front();
          ++handed_;
        }
      }
    });
    samples_out = samples_per_channel * channels;
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  int SendChannelCount() const override { return 1; }
  int SendSampleRate() const override { return 48000; }

  void expect(int rate, size_t channels) {
    expected_rate_ = static_cast<uint32_t>(rate);
    expected_channels_ = channels;
  }
  // Waits until `recorded` samples were recorded and `played` of them
  // handed back for playout.
  bool waitFor(size_t recorded, size_t played) {
    return notifier_.waitUntil([&] { return recorded_.size() >= recorded && handed_ >= played; });
  }
  std::vector<int16_t> recorded() {
    auto lock = notifier_.lock();
    return recorded_;
  }
  int oddBlocks() {
    auto lock = notifier_.lock();
    return odd_blocks_;
  }

 private:
  qovix::testing::Notifier notifier_;
  std::vector<int16_t> recorded_;
  std::deque<int16_t> queued_;
  size_t handed_ = 0;
  int odd_blocks_ = 0;
  uint32_t expected_rate_ = 0;
  size_t expected_channels_ = 0;
};

std::vector<int16_t> pattern(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(1000 + (i * 37) % 20000);
  return samples;
}

void writeWav(const std::string& path, int rate, size_t channels,
              const std::vector<int16_t>& samples) {
  WavWriter writer(path, rate, channels);
  writer.WriteSamples(samples.data(), samples.size());
}

bool readWav(const std::string& path, WavPcm* pcm) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return parseWavPcm(bytes.data(), bytes.size(), pcm);
}

// Where `needle` first appears in `hay`, or -1.
long findRun(const std::vector<int16_t>& hay, const std::vector<int16_t>& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? -1 : static_cast<long>(it - hay.begin());
}

struct Format {
  int rate;
  size_t channels;
  double seconds;
  bool loop;
};

class FileAudioDeviceFormatTest : public ::testing::TestWithParam<Format> {};

TEST_P(FileAudioDeviceFormatTest, EngineGetsTheFileAndThePlayoutFileHoldsWhatItPlayed) {
  const Format format = GetParam();
  qovix::testing::ScopedTempDir dir;
  const size_t frames = static_cast<size_t>(format.rate * format.seconds);
  const std::vector<int16_t> source = pattern(frames * format.channels);
  FileAudioDeviceConfig config;
  config.recordingFile = dir.path() + "/mic.wav";
  config.loopRecording = format.loop;
  config.playoutFile = dir.path() + "/speaker.wav";
  config.playoutSampleRate = format.rate;
  writeWav(config.recordingFile, format.rate, format.channels, source);

  // Made before the module, so that the device stops before it goes.
  EchoTransport transport;
  transport.expect(format.rate, format.channels);
  auto* device = new FileAudioDevice(config);
  rtc::scoped_refptr<AudioDeviceModule> adm =
      AudioDeviceModuleImpl::CreateWithPlatformLayer(std::unique_ptr<AudioDeviceGeneric>(device));
  ASSERT_NE(adm, nullptr);
  ASSERT_EQ(adm->Init(), 0);
  ASSERT_EQ(adm->RegisterAudioCallback(&transport), 0);
  EXPECT_EQ(adm->RecordingDevices(), 1);
  EXPECT_EQ(adm->SetRecordingDevice(0), 0);
  ASSERT_EQ(adm->SetStereoPlayout(format.channels == 2), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  EXPECT_TRUE(adm->Recording());
  EXPECT_TRUE(adm->Playing());

  // Two passes of the file (the second is the loop, or silence), and the
  // first played back.
  ASSERT_TRUE(transport.waitFor(2 * source.size(), source.size()));
  ASSERT_EQ(adm->StopRecording(), 0);
  ASSERT_EQ(adm->StopPlayout(), 0);
  EXPECT_FALSE(adm->Playing());

  EXPECT_EQ(transport.oddBlocks(), 0);
  const std::vector<int16_t> recorded = transport.recorded();
  ASSERT_GE(recorded.size(), 2 * source.size());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), recorded.begin()));
  const std::vector<int16_t> second(recorded.begin() + static_cast<long>(source.size()),
                                    recorded.begin() + static_cast<long>(2 * source.size()));
  if (format.loop) {
    EXPECT_EQ(second, source);
  } else {
    EXPECT_EQ(second, std::vector<int16_t>(source.size(), 0));
  }

  // The speaker file: silence before the first echo, then the recording.
  WavPcm played;
  ASSERT_TRUE(readWav(config.playoutFile, &played));
  EXPECT_EQ(played.sampleRate, format.rate);
  EXPECT_EQ(played.channels, format.channels);
  EXPECT_EQ(played.samples, device->playedSamples());
  const long at = findRun(played.samples, source);
  ASSERT_GE(at, 0);
  EXPECT_EQ(at % static_cast<long>(format.channels), 0);
  EXPECT_EQ(std::vector<int16_t>(played.samples.begin(), played.samples.begin() + at),
            std::vector<int16_t>(static_cast<size_t>(at), 0));
  ASSERT_EQ(adm->RegisterAudioCallback(nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, FileAudioDeviceFormatTest,
                         ::testing::Values(Format{16000, 1, 0.2, false},
                                           // 441 frames a block; the file ends mid-block.
                                           Format{44100, 2, 0.155, true},
                                           Format{48000, 1, 0.015, true}));

TEST(FileAudioDeviceTest, RefusesFilesItCannotUse) {
  qovix::testing::ScopedTempDir dir;
  const std::string bad = dir.path() + "/bad.wav";
  std::ofstream(bad) << "RIFF not really";
  struct Case {
    const char* what;
    FileAudioDeviceConfig config;
  };
  std::vector<Case> cases(4);
  cases[0] = {"missing recording", {}};
  cases[0].config.recordingFile = dir.path() + "/absent.wav";
  cases[1] = {"unreadable recording", {}};
  cases[1].config.recordingFile = bad;
  cases[2] = {"playout rate", {}};
  cases[2].config.playoutSampleRate = 44110;
  cases[3] = {"silence rate", {}};
  cases[3].config.silenceSampleRate = 0;
  for (const Case& c : cases) {
    FileAudioDevice device(c.config);
    EXPECT_NE(device.Init(), kInitOk) << c.what;
  }

  // A playout file that cannot be made fails the start, not the process.
  FileAudioDeviceConfig config;
  config.playoutFile = dir.path() + "/no/such/folder/out.wav";
  rtc::scoped_refptr<AudioDeviceModule> adm =
      AudioDeviceModuleImpl::CreateWithPlatformLayer(std::make_unique<FileAudioDevice>(config));
  ASSERT_EQ(adm->Init(), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  EXPECT_EQ(adm->StartPlayout(), -1);
  EXPECT_FALSE(adm->Playing());
}

// A 16-bit WAV image with the given format fields and `frames` frames.
std::vector<uint8_t> wavImage(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                              size_t frames) {
  auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  auto le16 = [](std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  };
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
  le32(v, 0);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le32(v, 16);
  le16(v, format);
  le16(v, channels);
  le32(v, rate);
  le32(v, rate * channels * 2u);
  le16(v, static_cast<uint16_t>(channels * 2u));
  le16(v, bits);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  le32(v, static_cast<uint32_t>(frames * channels * 2u));
  for (size_t i = 0; i < frames * channels; ++i) le16(v, static_cast<uint16_t>(i + 1));
  return v;
}

TEST(WavPcmTest, ReadsWhatItCanAndRefusesTheRest) {
  const std::vector<uint8_t> good = wavImage(1, 2, 16000, 16, 10);
  // A skipped chunk of odd length (padded) before "fmt ".
  std::vector<uint8_t> with_list(good.begin(), good.begin() + 12);
  with_list.insert(with_list.end(), {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0});
  with_list.insert(with_list.end(), good.begin() + 12, good.end());
  // A data chunk that claims more than the image holds: cut to 9 frames
  // and a stray byte.
  std::vector<uint8_t> cut(good.begin(), good.end() - 3);
  std::vector<uint8_t> overrun = with_list;
  overrun[16] = 0xff;  // the LIST chunk runs past the end
  std::vector<uint8_t> data_first(good.begin(), good.begin() + 12);
  data_first.insert(data_first.end(), good.begin() + 36, good.end());
  data_first.insert(data_first.end(), good.begin() + 12, good.begin() + 36);
  std::vector<uint8_t> not_riff = good;
  not_riff[0] = 'X';
  std::vector<uint8_t> short_fmt = good;
  short_fmt[16] = 14;

  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    long frames;  // -1: refused
  };
  const Case cases[] = {
      {"good", good, 10},
      {"skipped chunk", with_list, 10},
      {"cut data", cut, 9},
      {"empty", {}, -1},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), -1},
      {"not RIFF", not_riff, -1},
      {"chunk past the end", overrun, -1},
      {"data before fmt", data_first, -1},
      {"short fmt", short_fmt, -1},
      {"float", wavImage(3, 1, 16000, 32, 4), -1},
      {"8 bit", wavImage(1, 1, 16000, 8, 4), -1},
      {"3 channels", wavImage(1, 3, 16000, 16, 4), -1},
      {"0 channels", wavImage(1, 0, 16000, 16, 4), -1},
      {"rate below 8 kHz", wavImage(1, 1, 7900, 16, 4), -1},
      {"rate above 48 kHz", wavImage(1, 1, 96000, 16, 4), -1},
      {"no whole 10 ms", wavImage(1, 1, 22050, 16, 4), -1},
      {"44.1 kHz", wavImage(1, 1, 44100, 16, 4), 4},
  };
  for (const Case& c : cases) {
    WavPcm pcm;
    pcm.sampleRate = -5;
    const bool ok = parseWavPcm(c.image.data(), c.image.size(), &pcm);
    EXPECT_EQ(ok, c.frames >= 0) << c.what;
    if (!ok) {
      EXPECT_EQ(pcm.sampleRate, -5) << c.what;
      continue;
    }
    ASSERT_GT(pcm.channels, 0u) << c.what;
    EXPECT_EQ(static_cast<long>(pcm.samples.size() / pcm.channels), c.frames) << c.what;
    for (size_t i = 0; i < pcm.samples.size(); ++i) {
      ASSERT_EQ(pcm.samples[i], static_cast<int16_t>(i + 1)) << c.what;
    }
  }
}

}  // namespace
}  // namespace webrtc
