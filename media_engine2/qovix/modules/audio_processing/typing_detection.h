#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TYPING_DETECTION_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TYPING_DETECTION_H_

// Decides once per 10 ms capture frame whether the user types while
// talking, from the application's key-pressed flag and the frame's voice
// decision, with a short hysteresis:
//
//   TypingDetection typing;
//   bool typing_now = typing.Process(key_pressed, vad_active);
//
// Owned and called by the audio transport on the recording thread.

namespace webrtc {

class TypingDetection {
 public:
  TypingDetection() = default;
  virtual ~TypingDetection() = default;

  // Returns the detection to report for this frame.
  bool Process(bool key_pressed, bool vad_activity);

 private:
  int time_active_ = 0;             // consecutive frames with voice
  int time_since_last_typing_ = 0;  // frames since the last key press
  int penalty_counter_ = 0;
  int counter_since_last_detection_update_ = 0;
  bool detection_to_report_ = false;
  bool new_detection_to_report_ = false;
  // A press counts only within this many frames of a talk spurt's start.
  int time_window_ = 10;
  int cost_per_typing_ = 100;
  int reporting_threshold_ = 300;
  int penalty_decay_ = 1;
  // A press counts in its own frame and the next one.
  int type_event_delay_ = 2;
  int report_detection_update_period_ = 1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TYPING_DETECTION_H_
