#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_SEND_DELAY_WINDOW_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_SEND_DELAY_WINDOW_H_

// The send delays of the packets an RTP sender sent in the last second, by
// send time in ms (a later packet of the same ms replaces the earlier one),
// with their average and maximum over the times after now - window (a
// time at exactly now - window is kept, uncounted):
//
//   SendDelayWindow window(1000);
//   SendDelayWindow::Figures f = window.Add(now_ms, now_ms - capture_time_ms);
//
// A packet costs a few operations, not a walk over the window: the
// sum is kept as entries come and go, and the maximum is searched again only
// when the entry holding it leaves or is replaced. Not thread-safe: the
// sender adds under its statistics lock.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace webrtc {

class SendDelayWindow {
 public:
  struct Figures {
    int average_ms = 0;  // rounded to the nearest
    int max_ms = 0;
  };

  explicit SendDelayWindow(int64_t window_ms) : window_ms_(window_ms) {}

  // Records `delay_ms` under `now_ms`, forgets what has left the window and
  // answers the figures of what remains (never empty: it holds `now_ms`).
  Figures Add(int64_t now_ms, int64_t delay_ms);

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    int64_t time_ms;
    int64_t delay_ms;
  };

  // Stores the entry in time order; a clock read before a later one but
  // added after it lands in its place.
  void Store(int64_t time_ms, int64_t delay_ms);
  void Forget(const Entry& entry);

  const int64_t window_ms_;
  std::deque<Entry> entries_;
  int64_t sum_ms_ = 0;
  int64_t max_ms_ = 0;
  bool max_known_ = true;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_SEND_DELAY_WINDOW_H_
