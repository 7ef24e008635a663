#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXP_FILTER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXP_FILTER_H_

namespace rtc {

// Exponential smoothing: filtered = a * filtered + (1 - a) * sample, with
// a = alpha ^ exponent, optionally capped at a maximum.
class ExpFilter {
 public:
  static constexpr float kValueUndefined = -1.0f;

  explicit ExpFilter(float alpha, float max = kValueUndefined) : max_(max) { Reset(alpha); }

  // New alpha; forgets the filtered value.
  void Reset(float alpha);
  float Apply(float exponent, float sample);
  // kValueUndefined before the first sample.
  float filtered() const { return filtered_; }
  // New smoothing factor; keeps the filtered value and the maximum.
  void SetAlpha(float alpha) { alpha_ = alpha; }

 private:
  float alpha_ = 0;
  float filtered_ = kValueUndefined;
  const float max_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXP_FILTER_H_
