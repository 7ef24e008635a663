// Arbitrary bytes as a media file through the player's decoding reader:
// opening, reading intervals, taking pictures and seeking must never read
// past a buffer or crash, and every interval it hands out has the size its
// format promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sek_sdk/src/main/core/media_player/ffmpeg/ffmpeg_media_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::rtc::FfmpegMediaReader reader;
  if (!reader.openMemory(data, size)) return 0;
  const size_t interval =
      static_cast<size_t>(reader.samplesPer10Ms()) * static_cast<size_t>(reader.channels());
  std::vector<int16_t> pcm;
  // At most 20 s of media per input, a seek back half-way through.
  for (int i = 0; i < 2000; ++i) {
    if (i == 50) reader.seek(reader.positionMs() / 2);
    if (reader.readInterval(&pcm) != qovix::rtc::FfmpegMediaReader::kPulled) break;
    if (pcm.size() != interval) abort();
    for (const auto& picture : reader.takeDuePictures()) {
      if (!picture.buffer || picture.buffer->width() <= 0 || picture.buffer->height() <= 0) abort();
    }
  }
  return 0;
}
