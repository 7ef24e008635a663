#include "media_engine2/webrtc/modules/rtp_rtcp/source/send_delay_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace webrtc {
namespace {

constexpr int64_t kWindowMs = 1000;

// The figures as a walk over every entry gives them: the delay per send
// time (the last of a ms wins), those before now - window forgotten, the
// average and maximum (from 0) over the times after it.
class ReferenceWindow {
 public:
  SendDelayWindow::Figures Add(int64_t now_ms, int64_t delay_ms) {
    delays_[now_ms] = delay_ms;
    delays_.erase(delays_.begin(), delays_.lower_bound(now_ms - kWindowMs));
    int64_t sum = 0;
    int64_t count = 0;
    int max_ms = 0;
    for (auto it = delays_.upper_bound(now_ms - kWindowMs); it != delays_.end(); ++it) {
      max_ms = std::max(max_ms, static_cast<int>(it->second));
      sum += it->second;
      ++count;
    }
    SendDelayWindow::Figures figures;
    figures.average_ms = static_cast<int>((sum + count / 2) / count);
    figures.max_ms = max_ms;
    return figures;
  }

 private:
  std::map<int64_t, int64_t> delays_;
};

struct Send {
  int64_t now_ms;
  int64_t delay_ms;
  int average_ms;
  int max_ms;
};

TEST(SendDelayWindowTest, FiguresFollowTheLastSecondOfSends) {
  const std::vector<Send> sends = {
      {0, 10, 10, 10},   {100, 15, 13, 15},  // (25 + 1) / 2, rounded to the nearest
      {100, 5, 8, 10},                       // the same ms: replaces the 15, which held the maximum
      {999, 40, 18, 40},                     // (10 + 5 + 40 + 1) / 3
      {1000, 1, 15, 40},                     // the send at 0 is at now - window: uncounted
      {1100, 2, 14, 40},                     // and so is the one at 100
      {1999, 3, 2, 3},                       // the 40 at 999 is at now - window
      {1998, 4, 10, 40},                     // a clock read a ms earlier counts it again
      {5000, -7, -7, 0},                     // alone after a pause; the maximum starts from 0
  };
  SendDelayWindow window(kWindowMs);
  for (const Send& send : sends) {
    SCOPED_TRACE(send.now_ms);
    const SendDelayWindow::Figures figures = window.Add(send.now_ms, send.delay_ms);
    EXPECT_EQ(figures.average_ms, send.average_ms);
    EXPECT_EQ(figures.max_ms, send.max_ms);
  }
  EXPECT_EQ(window.size(), 1u);
}

// Paced bursts (several sends a ms), steps on a 5 ms grid (so that sends
// often sit right at the window's edge), pauses longer than the window,
// maxima leaving and being replaced, and now and then a clock read a ms
// before the last one's: the figures stay those of the walk.
TEST(SendDelayWindowTest, MatchesAWalkOverEveryEntryOnALongRandomRun) {
  std::mt19937 random(162);
  const int64_t kStepsMs[] = {0, 0, 0, 5, 5, 10, 20, 50, 100, 250};
  std::uniform_int_distribution<size_t> step(0, 9);
  std::uniform_int_distribution<int> delay(0, 300);
  SendDelayWindow window(kWindowMs);
  ReferenceWindow reference;
  int64_t now_ms = 50000;
  for (int i = 0; i < 20000; ++i) {
    now_ms += i % 997 == 0 ? 1500 : kStepsMs[step(random)];
    // A send whose clock was read before the last one's (another thread).
    const int64_t at_ms = i % 13 == 0 ? now_ms - 1 : now_ms;
    const int64_t d = delay(random);
    const SendDelayWindow::Figures figures = window.Add(at_ms, d);
    const SendDelayWindow::Figures expected = reference.Add(at_ms, d);
    ASSERT_EQ(figures.average_ms, expected.average_ms) << "send " << i;
    ASSERT_EQ(figures.max_ms, expected.max_ms) << "send " << i;
  }
  EXPECT_LE(window.size(), static_cast<size_t>(kWindowMs) + 1);
}

}  // namespace
}  // namespace webrtc
