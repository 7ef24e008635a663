#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_frontend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_core.h"
#include "media_engine2/webrtc/common_audio/ring_buffer.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {
namespace {

constexpr int16_t kInitialised = 42;
constexpr int kMaxStartBufferFrames = 50;
constexpr int kMaxDelayMs = 500;

// Suppression gain parameters (Q8) per echo mode: gain (and previous gain),
// A, D, A - B, B - D.
constexpr int16_t kEchoModeTable[5][5] = {{32, 384, 32, 192, 160},
                                          {64, 768, 64, 384, 320},
                                          {128, 1536, 128, 768, 640},
                                          {256, 3072, 256, 1536, 1280},
                                          {512, 6144, 512, 3072, 2560}};

int16_t SatAdd16(int16_t a, int b) { return SatW32ToW16(a + b); }

}  // namespace

AecmInstance* aecmCreate() {
  SplInitOnce();
  auto* aecm = new (std::nothrow) AecmInstance();
  if (aecm == nullptr) return nullptr;
  aecm->core = aecmCoreCreate();
  aecm->far_queue = RingBufferCreate(kAecmFarQueueSamples, sizeof(int16_t));
  if (aecm->core == nullptr || aecm->far_queue == nullptr) {
    aecmFree(aecm);
    return nullptr;
  }
  aecm->init_marker = 0;
  return aecm;
}

void aecmFree(AecmInstance* aecm) {
  if (aecm == nullptr) return;
  aecmCoreFree(aecm->core);
  RingBufferFree(aecm->far_queue);
  delete aecm;
}

int32_t aecmInit(AecmInstance* aecm, int32_t sample_rate) {
  if (aecm == nullptr) return -1;
  if (sample_rate != 8000 && sample_rate != 16000) return kAecmBadParameterError;
  aecm->sample_rate = sample_rate;
  if (aecmCoreInit(aecm->core, sample_rate) != 0) return kAecmUnspecifiedError;
  RingBufferInit(aecm->far_queue);
  aecm->init_marker = kInitialised;
  aecm->stable_sum = 0;
  aecm->stable_count = 0;
  aecm->stable_first = 0;
  aecm->checking_buffer_size = 1;
  aecm->startup = 1;
  aecm->start_buffer_size = 0;
  aecm->check_count = 0;
  aecm->far_overflow_samples = 0;
  std::memset(aecm->last_far_frames, 0, sizeof(aecm->last_far_frames));
  if (aecmSetConfig(aecm, AecmSettings()) != 0) return kAecmUnspecifiedError;
  return 0;
}

int32_t aecmSetConfig(AecmInstance* aecm, const AecmSettings& settings) {
  if (aecm == nullptr) return -1;
  if (aecm->init_marker != kInitialised) return kAecmUninitialisedError;
  if (settings.comfort_noise != 0 && settings.comfort_noise != 1) return kAecmBadParameterError;
  aecm->core->comfort_noise = settings.comfort_noise;
  if (settings.echo_mode < 0 || settings.echo_mode > 4) return kAecmBadParameterError;
  aecm->echo_mode = settings.echo_mode;
  const int16_t* row = kEchoModeTable[settings.echo_mode];
  aecm->core->sup_gain = row[0];
  aecm->core->sup_gain_old = row[0];
  aecm->core->sup_gain_a = row[1];
  aecm->core->sup_gain_d = row[2];
  aecm->core->sup_gain_a_minus_b = row[3];
  aecm->core->sup_gain_b_minus_d = row[4];
  return 0;
}

int32_t aecmBufferFarend(AecmInstance* aecm, const int16_t* samples, size_t count) {
  if (aecm == nullptr) return -1;
  if (samples == nullptr) return kAecmNullPointerError;
  if (aecm->init_marker != kInitialised) return kAecmUninitialisedError;
  if (count != 80 && count != 160) return kAecmBadParameterError;
  RingBuffer* queue = aecm->far_queue;
  if (aecm->startup == 0) {
    // The sound card holds more than the queue: stuff the queue with audio
    // already played so the canceller keeps looking far enough back.
    const int queued = static_cast<int>(RingBufferAvailableRead(queue));
    const int mult = aecm->sample_rate / 8000;
    const int card = aecm->sound_card_delay * 8 * mult;
    if (card - queued > 256 - 80 * mult) {
      const int back = std::min(std::max(card / 2 - queued, 80), 800);
      RingBufferMoveReadPtr(queue, -back);
    }
  }
  const size_t room = RingBufferAvailableWrite(queue);
  if (count > room) {
    // Keep the newest audio: drop (and count) the oldest.
    const size_t drop = count - room;
    RingBufferMoveReadPtr(queue, static_cast<int>(drop));
    aecm->far_overflow_samples += static_cast<uint32_t>(drop);
  }
  RingBufferWrite(queue, samples, count);
  return 0;
}

int32_t aecmProcess(AecmInstance* aecm, const int16_t* noisy, const int16_t* clean, int16_t* out,
                    size_t count, int16_t delay_ms) {
  if (aecm == nullptr) return -1;
  if (noisy == nullptr || out == nullptr) return kAecmNullPointerError;
  if (aecm->init_marker != kInitialised) return kAecmUninitialisedError;
  if (count != 80 && count != 160) return kAecmBadParameterError;
  int32_t result = 0;
  int delay = delay_ms;
  if (delay < 0) {
    delay = 0;
    result = kAecmBadParameterWarning;
  } else if (delay > kMaxDelayMs) {
    delay = kMaxDelayMs;
    result = kAecmBadParameterWarning;
  }
  aecm->sound_card_delay = static_cast<int16_t>(delay + 10);
  const int card_delay = aecm->sound_card_delay;
  const int mult = aecm->sample_rate / 8000;
  const int frames = static_cast<int>(count / 80);
  const int units = frames / mult;
  RingBuffer* queue = aecm->far_queue;

  if (aecm->startup != 0) {
    const int16_t* pass = clean != nullptr ? clean : noisy;
    if (pass != out) std::memmove(out, pass, count * sizeof(int16_t));
    if (aecm->checking_buffer_size != 0) {
      aecm->check_count = SatAdd16(aecm->check_count, 1);
      if (aecm->stable_count == 0) {
        aecm->stable_first = static_cast<int16_t>(card_delay);
        aecm->stable_sum = 0;
      }
      const double tolerance = std::max(0.2 * card_delay, 8.0);
      if (std::fabs(static_cast<double>(aecm->stable_first - card_delay)) < tolerance) {
        // Saturating: calls that carry less than 10 ms never end the check.
        aecm->stable_sum = SatAdd16(aecm->stable_sum, card_delay);
        aecm->stable_count = SatAdd16(aecm->stable_count, 1);
      } else {
        aecm->stable_count = 0;
      }
      if (aecm->stable_count * units >= 6) {
        const int size = 3 * aecm->stable_sum * mult / (aecm->stable_count * 40);
        aecm->start_buffer_size = static_cast<int16_t>(std::min(size, kMaxStartBufferFrames));
        aecm->checking_buffer_size = 0;
      }
      if (aecm->checking_buffer_size != 0 && aecm->check_count * units > 50) {
        const int size = 3 * card_delay * mult / 40;
        aecm->start_buffer_size = static_cast<int16_t>(std::min(size, kMaxStartBufferFrames));
        aecm->checking_buffer_size = 0;
      }
      if (aecm->checking_buffer_size != 0) return result;
    }
    const int queued = static_cast<int>(RingBufferAvailableRead(queue));
    const int queued_frames = queued / 80;
    if (queued_frames == aecm->start_buffer_size) {
      aecm->startup = 0;
    } else if (queued_frames > aecm->start_buffer_size) {
      RingBufferMoveReadPtr(queue, queued - 80 * aecm->start_buffer_size);
      aecm->startup = 0;
    }
    // The call that ends start-up still passes its input through: cancelling
    // begins with the next call.
    return result;
  }

  for (int i = 0; i < frames; ++i) {
    int16_t* far = aecm->last_far_frames[i];
    if (RingBufferAvailableRead(queue) >= 80) RingBufferRead(queue, nullptr, far, 80);
    if ((i == 0 && mult == 1) || (i == 1 && mult == 2)) {
      const int left = static_cast<int>(RingBufferAvailableRead(queue));
      if (card_delay * 8 * mult - left < 80) RingBufferMoveReadPtr(queue, 80);
    }
    if (aecmCoreProcessFrame(aecm->core, far, noisy + 80 * i,
                             clean != nullptr ? clean + 80 * i : nullptr, out + 80 * i) != 0) {
      return -1;
    }
  }
  return result;
}

int32_t aecmInitEchoPath(AecmInstance* aecm, const void* echo_path, size_t size_bytes) {
  if (aecm == nullptr) return -1;
  if (echo_path == nullptr) return kAecmNullPointerError;
  if (size_bytes != kAecmEchoPathBytes) return kAecmBadParameterError;
  if (aecm->init_marker != kInitialised) return kAecmUninitialisedError;
  int16_t path[kAecmBins];
  std::memcpy(path, echo_path, sizeof(path));
  aecmCoreInitEchoPath(aecm->core, path);
  return 0;
}

size_t aecmEchoPathSizeBytes() { return kAecmEchoPathBytes; }

int32_t aecmGetEchoPath(AecmInstance* aecm, void* echo_path, size_t size_bytes) {
  if (aecm == nullptr) return -1;
  if (echo_path == nullptr) return kAecmNullPointerError;
  if (size_bytes != kAecmEchoPathBytes) return kAecmBadParameterError;
  if (aecm->init_marker != kInitialised) return kAecmUninitialisedError;
  std::memcpy(echo_path, aecm->core->stored_channel, kAecmEchoPathBytes);
  return 0;
}

}  // namespace webrtc
