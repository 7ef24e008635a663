#include "media_engine2/qovix/modules/audio_processing/low_cut_filter.h"

#include <algorithm>
#include <cmath>

#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

namespace webrtc {

namespace {

// The fraction taken off a gained sample x (in [-1, 1) full scale), indexed
// by 32 |x|; entries beyond 4.0 use the last.
constexpr float kGainCurve[129] = {
    0.0577280298f, 0.0578960069f, 0.0583997257f, 0.0592385195f, 0.0604113005f, 0.0619165301f,
    0.0637522414f, 0.0659160465f, 0.0684051141f, 0.0712162033f, 0.0743456483f, 0.0777893737f,
    0.0815429091f, 0.0856013745f, 0.0899595097f, 0.0946116596f, 0.0995518118f, 0.104773588f,
    0.110270262f,  0.116034754f,  0.122059658f,  0.128337264f,  0.134859547f,  0.141618192f,
    0.148604617f,  0.155809939f,  0.163225099f,  0.17084071f,   0.17864725f,   0.186634958f,
    0.194793895f,  0.203113943f,  0.211584836f,  0.220196202f,  0.228937522f,  0.237798184f,
    0.246767506f,  0.255834758f,  0.264989138f,  0.274219841f,  0.283516049f,  0.292866975f,
    0.302261859f,  0.311690003f,  0.321140796f,  0.330603689f,  0.340068251f,  0.3495242f,
    0.358961433f,  0.368369997f,  0.377740055f,  0.387062132f,  0.39632687f,   0.405525178f,
    0.414648235f,  0.423687547f,  0.43263483f,   0.441482216f,  0.450222075f,  0.458847195f,
    0.467350692f,  0.475726068f,  0.483967245f,  0.492068499f,  0.500024557f,  0.507830501f,
    0.515482008f,  0.522975087f,  0.53030616f,   0.537472188f,  0.544470668f,  0.551299453f,
    0.557956874f,  0.56444186f,   0.570753694f,  0.576892197f,  0.582857728f,  0.588651001f,
    0.594273329f,  0.599726439f,  0.605012536f,  0.610134244f,  0.615094662f,  0.619897306f,
    0.624546111f,  0.629045367f,  0.633399844f,  0.637614608f,  0.641695023f,  0.645646751f,
    0.649475873f,  0.653188586f,  0.656791389f,  0.660290837f,  0.663693786f,  0.667007148f,
    0.67023778f,   0.673392773f,  0.676478982f,  0.679503322f,  0.682472467f,  0.685392916f,
    0.688270986f,  0.691112638f,  0.693923295f,  0.696708202f,  0.699471772f,  0.702217996f,
    0.704950094f,  0.707670569f,  0.710380971f,  0.713081896f,  0.715772867f,  0.718452334f,
    0.721117377f,  0.723763764f,  0.726385653f,  0.728975713f,  0.731524765f,  0.734021842f,
    0.73645401f,   0.738806069f,  0.741060555f,  0.743197739f,  0.745195031f,  0.747027397f,
    0.748666704f,  0.750081718f,  0.751238108f};

}  // namespace

const LowCutBiquad::Coefficients LowCutBiquad::k8kHz = {{3798, -7596, 3798}, {7807, -3733}};
const LowCutBiquad::Coefficients LowCutBiquad::kOtherRates = {{4012, -8024, 4012}, {8002, -3913}};

void LowCutBiquad::Process(int16_t* samples, size_t count) {
  const int32_t b0 = c_->b[0], b1 = c_->b[1], b2 = c_->b[2];
  const int32_t a1 = c_->a[0], a2 = c_->a[1];
  for (size_t i = 0; i < count; ++i) {
    // y[n-1] and y[n-2] as high part (y_[0], y_[2]) and low part (y_[1], y_[3]).
    int32_t t = ((y_[1] * a1 + y_[3] * a2) >> 15) + y_[0] * a1 + y_[2] * a2;
    t *= 2;
    t += samples[i] * b0 + x_[0] * b1 + x_[1] * b2;
    x_[1] = x_[0];
    x_[0] = samples[i];
    y_[2] = y_[0];
    y_[3] = y_[1];
    y_[0] = static_cast<int16_t>(t >> 13);
    // Only the low 16 bits are kept: shift in unsigned arithmetic, where a
    // loud input that pushes the high part past 16 bits wraps instead of
    // overflowing.
    const uint32_t low = static_cast<uint32_t>(t - static_cast<int32_t>(y_[0]) * (1 << 13));
    y_[1] = static_cast<int16_t>(low << 2);
    const int32_t rounded = std::clamp<int32_t>(t + 2048, -(1 << 27), (1 << 27) - 1);
    samples[i] = static_cast<int16_t>(rounded >> 12);
  }
}

LowCutFilter::LowCutFilter(size_t num_channels, int sample_rate_hz) {
  const LowCutBiquad::Coefficients* c =
      sample_rate_hz == 8000 ? &LowCutBiquad::k8kHz : &LowCutBiquad::kOtherRates;
  sections_.assign(num_channels, LowCutBiquad(c));
}

void LowCutFilter::Process(AudioBuffer* capture) {
  const size_t channels = std::min(sections_.size(), capture->ChannelCount());
  for (size_t ch = 0; ch < channels; ++ch) {
    sections_[ch].Process(capture->MutableBands16(ch)[0], capture->FramesPerBand());
  }
}

int16_t CaptureGainSample(float gain, int16_t sample) {
  const float x = static_cast<float>(sample) * gain / 32768.0f;
  const float c = 32.0f * std::fabs(x);
  float removed;
  if (!(c < 128.0f)) {
    removed = kGainCurve[128];
  } else {
    const int k = static_cast<int>(c);
    removed = kGainCurve[k] + (c - static_cast<float>(k)) * (kGainCurve[k + 1] - kGainCurve[k]);
  }
  const float y = x * (1.0f - removed);
  if (y >= 1.0f) return 32767;
  if (y > 0.0f) return static_cast<int16_t>(y * 32767.0f + 0.5f);
  if (y <= -1.0f) return -32768;
  return static_cast<int16_t>(y * 32768.0f - 0.5f);
}

void ApplyCaptureGain(float gain, AudioBuffer* capture) {
  // A non-finite gain (a broken setting) leaves the audio as it is.
  if (!std::isfinite(gain) || std::fabs(gain - 1.0f) < 0.02f) return;
  int16_t* const* channels = capture->MutableChannels16();
  for (size_t ch = 0; ch < capture->ChannelCount(); ++ch) {
    int16_t* samples = channels[ch];
    for (size_t i = capture->FrameCount(); i-- > 0;) {
      samples[i] = CaptureGainSample(gain, samples[i]);
    }
  }
}

}  // namespace webrtc
