// Reads arbitrary bytes as the file audio device's recording: the reader
// must accept or refuse without reading past the image, and what it accepts
// is whole frames of one or two channels at a 10 ms rate.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::WavPcm pcm;
  if (!webrtc::parseWavPcm(data, size, &pcm)) return 0;
  if (pcm.channels < 1 || pcm.channels > 2 || pcm.sampleRate % 100 != 0 ||
      pcm.samples.size() % pcm.channels != 0 || pcm.samples.size() * 2 > size) {
    std::abort();
  }
  return 0;
}
