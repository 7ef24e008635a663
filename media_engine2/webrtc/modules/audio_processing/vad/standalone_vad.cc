#include "media_engine2/webrtc/modules/audio_processing/vad/standalone_vad.h"

#include <cstring>

#include "media_engine2/webrtc/common_audio/vad/webrtc_vad.h"

namespace webrtc {

std::unique_ptr<StandaloneVad> StandaloneVad::Create() {
  VadInst* vad = vadCreate();
  if (vad == nullptr) return nullptr;
  const int init = vadInit(vad);
  const int mode = vadSetMode(vad, kMode);
  if (init != 0 || mode != 0) {
    FreeMemory(vad);
    return nullptr;
  }
  return std::unique_ptr<StandaloneVad>(new StandaloneVad(vad));
}

StandaloneVad::StandaloneVad(VadInst* vad) : vad_(vad) {}

StandaloneVad::~StandaloneVad() { FreeMemory(vad_); }

int StandaloneVad::AddAudio(const int16_t* data, size_t length) {
  if (length != kBlockSize || data == nullptr) return -1;
  if (num_buffered_ + kBlockSize > kMaxSamples) num_buffered_ = 0;
  std::memcpy(buffer_ + num_buffered_, data, kBlockSize * sizeof(int16_t));
  num_buffered_ += kBlockSize;
  return 0;
}

int StandaloneVad::GetActivity(double* p, size_t length) {
  if (num_buffered_ == 0 || num_buffered_ / kBlockSize > length) return -1;
  const int activity = vadProcess(vad_, 16000, buffer_, num_buffered_);
  if (activity < 0) return -1;
  p[0] = activity != 0 ? 0.5 : 0.01;
  for (size_t n = 1; n < num_buffered_ / kBlockSize; ++n) p[n] = p[0];
  num_buffered_ = 0;
  return activity;
}

}  // namespace webrtc
