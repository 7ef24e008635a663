#include "media_engine2/qovix/modules/audio_processing/typing_detection.h"

namespace webrtc {

bool TypingDetection::Process(bool key_pressed, bool vad_activity) {
  time_active_ = vad_activity ? time_active_ + 1 : 0;
  time_since_last_typing_ = key_pressed ? 0 : time_since_last_typing_ + 1;

  if (time_since_last_typing_ < type_event_delay_ && vad_activity && time_active_ < time_window_) {
    penalty_counter_ += cost_per_typing_;
    if (penalty_counter_ > reporting_threshold_) new_detection_to_report_ = true;
  }
  if (penalty_counter_ > 0) penalty_counter_ -= penalty_decay_;

  if (++counter_since_last_detection_update_ == report_detection_update_period_) {
    detection_to_report_ = new_detection_to_report_;
    new_detection_to_report_ = false;
    counter_since_last_detection_update_ = 0;
  }
  return detection_to_report_;
}

}  // namespace webrtc
