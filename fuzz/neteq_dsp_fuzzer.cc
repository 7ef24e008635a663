// Arbitrary decoded audio through the jitter buffer's signal operations:
// concealment, merge, normal playout, accelerate, preemptive expand and the
// background noise estimate, in any order, at any rate and channel count.
// Decoded audio is remote content, so none of them may read or write
// outside their buffers, and each keeps its length contract.
//
// Input: rate (1 byte), channels (1 byte), then operations: kind (1 byte),
// block length in samples per channel (2 bytes), then the samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/accelerate.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/expand.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/merge.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/normal.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/post_decode_vad.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/preemptive_expand.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/random_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/statistics_calculator.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/sync_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace webrtc;  // NOLINT(build/namespaces)
  qovix::fuzzing::FuzzReader reader(data, size);
  static const int kRates[] = {8000, 16000, 32000, 48000};
  const int fs = kRates[reader.read(1) % 4];
  const size_t channels = 1 + reader.read(1) % 2;
  const size_t fs_mult = static_cast<size_t>(fs / 8000);

  DecoderDatabase database(nullptr, absl::nullopt);
  SyncBuffer sync_buffer(channels, 8640 * fs_mult);
  BackgroundNoise background_noise(channels);
  RandomVector random_vector;
  StatisticsCalculator stats;
  PostDecodeVad vad;
  Expand expand(&background_noise, &sync_buffer, &random_vector, &stats, fs, channels);
  expand.Reset();
  Merge merge(fs, channels, &expand, &sync_buffer);
  Normal normal(fs, &database, background_noise, &expand);
  Accelerate accelerate(fs, channels, background_noise);
  PreemptiveExpand preemptive_expand(fs, channels, background_noise, expand.overlap_length());
  sync_buffer.set_next_index(sync_buffer.Size() - expand.overlap_length());

  int rounds = 0;
  while (reader.more() && rounds++ < 64) {
    const uint32_t kind = reader.read(1) % 7;
    const size_t per_channel = reader.read(2) % (120 * fs_mult + 1);
    std::vector<int16_t> block(per_channel * channels);
    for (int16_t& sample : block) sample = static_cast<int16_t>(reader.read(2));
    AudioMultiVector output(channels);
    size_t change = 0;
    switch (kind) {
      case 0: {
        if (expand.Process(&output) != 0 || output.Size() > Expand::kMaxLagSamples) abort();
        break;
      }
      case 1: {
        const size_t added = merge.Process(block.data(), block.size(), &output);
        if (added != output.Size()) abort();
        expand.Reset();
        break;
      }
      case 2:
      case 3: {
        const Modes mode = kind == 2 ? Modes::kModeExpand : Modes::kModeRfc3389Cng;
        const int result = normal.Process(block.data(), block.size(), mode, &output);
        if (result != 0 && output.Size() != per_channel) abort();
        break;
      }
      case 4: {
        const TimeStretch::ReturnCodes result =
            accelerate.Process(block.data(), block.size(), reader.read(1) & 1, &output, &change);
        if (output.Size() + change != per_channel) abort();
        if (result != TimeStretch::kSuccess && result != TimeStretch::kSuccessLowEnergy &&
            change != 0) {
          abort();
        }
        break;
      }
      case 5: {
        const size_t old_data = reader.read(2) % (per_channel + 1);
        preemptive_expand.Process(block.data(), block.size(), old_data, &output, &change);
        if (output.Size() != per_channel + change) abort();
        break;
      }
      default: {
        output.PushBackInterleaved(block.data(), block.size());
        if (output.Size() > 0) background_noise.Update(output, vad);
        break;
      }
    }
    if (output.Size() > 0) sync_buffer.PushBack(output);
  }
  return 0;
}
