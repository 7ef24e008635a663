#include "media_engine2/webrtc/rtc_base/experiments/trial_value_scanner.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "media_engine2/webrtc/rtc_base/string_to_number.h"

namespace webrtc {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

bool TrialValueScanner::Literal(const char* expected) {
  const size_t length = std::strlen(expected);
  if (failed_ || text_.compare(pos_, length, expected) != 0) {
    failed_ = true;
    return false;
  }
  pos_ += length;
  return true;
}

std::string TrialValueScanner::NextNumber(bool allow_fraction) {
  if (failed_) return std::string();
  size_t p = pos_;
  while (p < text_.size() && IsBlank(text_[p])) ++p;
  const size_t start = p;
  if (p < text_.size() && (text_[p] == '-' || text_[p] == '+')) ++p;
  size_t digits = 0;
  while (p < text_.size() && IsDigit(text_[p])) ++p, ++digits;
  if (allow_fraction) {
    if (p < text_.size() && text_[p] == '.') {
      ++p;
      while (p < text_.size() && IsDigit(text_[p])) ++p, ++digits;
    }
    // An exponent counts only when digits follow it.
    if (digits > 0 && p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
      size_t q = p + 1;
      if (q < text_.size() && (text_[q] == '-' || text_[q] == '+')) ++q;
      if (q < text_.size() && IsDigit(text_[q])) {
        while (q < text_.size() && IsDigit(text_[q])) ++q;
        p = q;
      }
    }
  }
  if (digits == 0 || p - start > kMaxNumberLength) {
    failed_ = true;
    return std::string();
  }
  pos_ = p;
  return text_.substr(start, p - start);
}

bool TrialValueScanner::Int64(int64_t* value) {
  std::string number = NextNumber(/*allow_fraction=*/false);
  if (number.empty()) return false;
  if (number[0] == '+') number.erase(0, 1);
  const absl::optional<int64_t> parsed = rtc::StringToInt64(number);
  if (!parsed) {
    failed_ = true;
    return false;
  }
  *value = *parsed;
  return true;
}

bool TrialValueScanner::Int(int* value) {
  int64_t wide = 0;
  if (!Int64(&wide)) return false;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    failed_ = true;
    return false;
  }
  *value = static_cast<int>(wide);
  return true;
}

bool TrialValueScanner::Float(float* value) {
  const std::string number = NextNumber(/*allow_fraction=*/true);
  if (number.empty()) return false;
  // The text is only sign, digits, point and exponent here, so strtod reads
  // all of it; its result may still overflow the float.
  const double parsed = std::strtod(number.c_str(), nullptr);
  if (!std::isfinite(parsed) || std::fabs(parsed) > std::numeric_limits<float>::max()) {
    failed_ = true;
    return false;
  }
  *value = static_cast<float>(parsed);
  return true;
}

}  // namespace webrtc
