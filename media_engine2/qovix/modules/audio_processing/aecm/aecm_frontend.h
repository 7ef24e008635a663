#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AECM_AECM_FRONTEND_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AECM_AECM_FRONTEND_H_

// The handle through which the mobile echo control submodule drives one
// mobile echo canceller: it checks arguments, queues the far end, waits in
// a start-up phase (input passes through) until the sound-card delay is
// stable and the queue holds about three quarters of it, keeps the queue in
// step with the sound card, and feeds the core 80 samples at a time.
//
//   AecmInstance* aecm = aecmCreate();
//   aecmInit(aecm, 16000);
//   aecmBufferFarend(aecm, render, 160);                  // render side
//   aecmProcess(aecm, near, nullptr, out, 160, delay_ms);  // capture side
//   aecmFree(aecm);
//
// Results are the numeric codes below. An instance is not safe for
// concurrent calls: its owner serialises them.

#include <cstddef>
#include <cstdint>

namespace webrtc {

struct AecmCoreState;
struct RingBuffer;

constexpr int32_t kAecmUnspecifiedError = 12000;
constexpr int32_t kAecmUninitialisedError = 12002;
constexpr int32_t kAecmNullPointerError = 12003;
constexpr int32_t kAecmBadParameterError = 12004;
constexpr int32_t kAecmBadParameterWarning = 12100;
constexpr size_t kAecmEchoPathBytes = 130;
constexpr size_t kAecmFarQueueSamples = 4000;

struct AecmSettings {
  int16_t comfort_noise = 1;  // 0 off, 1 on
  int16_t echo_mode = 3;      // 0..4
};

struct AecmInstance {
  int sample_rate;
  int16_t start_buffer_size;
  int16_t last_far_frames[2][80];
  int16_t init_marker;
  int16_t stable_count;
  int16_t stable_sum;
  int16_t stable_first;
  int16_t check_count;
  int16_t sound_card_delay;
  int startup;
  int checking_buffer_size;
  int16_t echo_mode;
  // Far-end samples dropped because the queue was full.
  uint32_t far_overflow_samples;
  RingBuffer* far_queue;
  AecmCoreState* core;
};

AecmInstance* aecmCreate();
void aecmFree(AecmInstance* aecm);
int32_t aecmInit(AecmInstance* aecm, int32_t sample_rate);
int32_t aecmSetConfig(AecmInstance* aecm, const AecmSettings& settings);
int32_t aecmBufferFarend(AecmInstance* aecm, const int16_t* samples, size_t count);
int32_t aecmProcess(AecmInstance* aecm, const int16_t* noisy, const int16_t* clean, int16_t* out,
                    size_t count, int16_t delay_ms);
int32_t aecmInitEchoPath(AecmInstance* aecm, const void* echo_path, size_t size_bytes);
size_t aecmEchoPathSizeBytes();
int32_t aecmGetEchoPath(AecmInstance* aecm, void* echo_path, size_t size_bytes);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AECM_AECM_FRONTEND_H_
