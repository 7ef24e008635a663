#include "media_engine2/webrtc/modules/rtp_rtcp/source/send_delay_window.h"

#include <algorithm>
#include <iterator>

namespace webrtc {

SendDelayWindow::Figures SendDelayWindow::Add(int64_t now_ms, int64_t delay_ms) {
  Store(now_ms, delay_ms);
  const int64_t edge_ms = now_ms - window_ms_;
  while (entries_.front().time_ms < edge_ms) {
    Forget(entries_.front());
    entries_.pop_front();
  }
  if (!max_known_) {
    max_ms_ = entries_.front().delay_ms;
    for (const Entry& entry : entries_) max_ms_ = std::max(max_ms_, entry.delay_ms);
    max_known_ = true;
  }
  // An entry right at the edge is kept (a send whose clock was read a ms
  // earlier still counts it) but does not count now. It is never the one
  // just stored, so others remain.
  const bool edge = entries_.front().time_ms == edge_ms;
  int64_t sum_ms = sum_ms_;
  int64_t max_ms = max_ms_;
  if (edge) {
    sum_ms -= entries_.front().delay_ms;
    if (entries_.front().delay_ms == max_ms_) {
      max_ms = entries_[1].delay_ms;
      for (auto it = entries_.begin() + 1; it != entries_.end(); ++it) {
        max_ms = std::max(max_ms, it->delay_ms);
      }
    }
  }
  const auto count = static_cast<int64_t>(entries_.size()) - (edge ? 1 : 0);
  Figures figures;
  figures.average_ms = static_cast<int>((sum_ms + count / 2) / count);
  // The maximum starts from 0, as the figures' readers expect.
  figures.max_ms = std::max(0, static_cast<int>(max_ms));
  return figures;
}

void SendDelayWindow::Store(int64_t time_ms, int64_t delay_ms) {
  if (entries_.empty()) {
    max_ms_ = delay_ms;
    max_known_ = true;
  }
  auto place = entries_.end();
  // Nearly always the newest: the search from the back ends at once.
  while (place != entries_.begin() && std::prev(place)->time_ms > time_ms) --place;
  if (place != entries_.begin() && std::prev(place)->time_ms == time_ms) {
    Entry& same = *std::prev(place);
    Forget(same);
    same.delay_ms = delay_ms;
  } else {
    entries_.insert(place, Entry{time_ms, delay_ms});
  }
  sum_ms_ += delay_ms;
  if (max_known_) max_ms_ = std::max(max_ms_, delay_ms);
}

void SendDelayWindow::Forget(const Entry& entry) {
  sum_ms_ -= entry.delay_ms;
  if (entry.delay_ms == max_ms_) max_known_ = false;
}

}  // namespace webrtc
