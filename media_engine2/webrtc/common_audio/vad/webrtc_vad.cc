#include "media_engine2/webrtc/common_audio/vad/webrtc_vad.h"

#include <new>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/common_audio/vad/vad_core.h"
#include "media_engine2/webrtc/common_audio/vad/vad_filterbank.h"

namespace webrtc {

namespace {

const int kValidRates[] = {8000, 16000, 32000, 48000};
const int kValidFrameMs[] = {10, 20, 30};
// The longest frame at 8 kHz (30 ms).
constexpr size_t kMaxFrameLength8khz = 240;

bool Initialised(const VadInst* self) { return self->init_flag == kVadInitCheck; }

}  // namespace

VadInst* vadCreate() {
  SplInitOnce();
  VadInst* self = new (std::nothrow) VadInst;
  if (self != nullptr) self->init_flag = 0;
  return self;
}

void FreeMemory(VadInst* handle) { delete handle; }

int vadInit(VadInst* handle) { return vadInitCore(handle); }

int vadSetMode(VadInst* handle, int mode) {
  if (handle == nullptr || !Initialised(handle)) return -1;
  return vadSetModeCore(handle, mode);
}

int vadValidRateAndFrameLength(int rate, size_t frame_length) {
  for (int valid_rate : kValidRates) {
    if (rate != valid_rate) continue;
    for (int ms : kValidFrameMs) {
      if (frame_length == static_cast<size_t>(rate / 1000) * static_cast<size_t>(ms)) return 0;
    }
    return -1;
  }
  return -1;
}

int vadProcess(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length) {
  if (handle == nullptr || audio_frame == nullptr || !Initialised(handle)) return -1;
  if (vadValidRateAndFrameLength(fs, frame_length) != 0) return -1;

  int16_t frame_8khz[kMaxFrameLength8khz];
  const int16_t* detector_input = audio_frame;
  const size_t length_8khz = frame_length / static_cast<size_t>(fs / 8000);
  int32_t* states = handle->downsampling_filter_states;
  switch (fs) {
    case 16000:
      vadHalveRate(audio_frame, frame_8khz, &states[0], frame_length);
      detector_input = frame_8khz;
      break;
    case 32000: {
      int16_t frame_16khz[2 * kMaxFrameLength8khz];
      vadHalveRate(audio_frame, frame_16khz, &states[2], frame_length);
      vadHalveRate(frame_16khz, frame_8khz, &states[0], frame_length / 2);
      detector_input = frame_8khz;
      break;
    }
    case 48000: {
      // Each 10 ms chunk converts into its own 80 samples.
      int32_t tmpmem[kResample48To8TmpmemSize];
      for (size_t chunk = 0; chunk < frame_length / 480; ++chunk) {
        Resample48To8(audio_frame + chunk * 480, frame_8khz + chunk * 80, &handle->state_48_to_8,
                      tmpmem);
      }
      detector_input = frame_8khz;
      break;
    }
    default:
      break;
  }
  const int vad = vadCalcVad8khz(handle, detector_input, length_8khz);
  return vad > 0 ? 1 : vad;
}

}  // namespace webrtc
