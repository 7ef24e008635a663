#ifndef TESTING_JOIN_TONE_EXCHANGE_H_
#define TESTING_JOIN_TONE_EXCHANGE_H_

// Two connections of one service that publish a PCM track each and send
// each other a tone: every 10 ms (the clock of a capture and a playout
// device) each side pushes 10 ms of its own tone and pulls 10 ms of what it
// plays out. What a side hears is judged in 100 ms windows: the share of
// the window's power at the other's frequency (Goertzel), the frequency by
// zero crossings, the level, and the share of its own tone.
//
//   ToneExchange exchange(service);
//   ASSERT_EQ(exchange.prepare({1001, 1000.0}, {1002, 440.0}), "");
//   ASSERT_EQ(exchange.joinAndPublish(kChannel), "");
//   bool heard = exchange.run(std::chrono::seconds(30), nullptr);
//   ToneHearing a = exchange.hearing(0);
//
// The media makers must be installed before the service starts
// (rtc::installConnectionMedia()). Waits are on the hearing condition, with
// a limit; the clock runs on a worker of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "testing/audio/segmental_snr.h"

namespace qovix {
namespace base {
class QovixService;
}  // namespace base

namespace testing {

class JoinClient;
class TestWorker;

constexpr uint32_t kToneRate = 48000;
// Windows in a row that count as hearing the tone (1 s).
constexpr int kToneWindowsHeard = 10;

struct ToneSide {
  uint32_t uid = 0;
  double sendHz = 0.0;
};

// What one side heard of the other's tone.
struct ToneHearing {
  uint32_t uid = 0;
  double sendHz = 0.0;
  double hearHz = 0.0;
  // Windows of the current unbroken run of the other's tone, and their
  // figures.
  int toneWindows = 0;
  std::vector<double> crossingHz;
  std::vector<double> levels;
  std::vector<double> shares;
  std::vector<double> ownShares;
  // Every window so far: its level, and whether it held the tone.
  uint64_t windows = 0;
  double lastLevel = 0.0;
  double lastCrossingHz = 0.0;
  int pushFailures = 0;
  int pullFailures = 0;
  // What was pulled, for a recording.
  std::vector<int16_t> pulled;
};

double zeroCrossingHz(const int16_t* samples, size_t count, uint32_t rate);
double rmsLevel(const int16_t* samples, size_t count);
// The RMS of the tone each side sends.
double sentToneLevel();

class ToneExchange {
 public:
  explicit ToneExchange(base::QovixService* service);
  ~ToneExchange();
  ToneExchange(const ToneExchange&) = delete;
  ToneExchange& operator=(const ToneExchange&) = delete;

  // Makes both connections (playout pulled at 48 kHz mono), their PCM
  // senders and tracks: "" or what failed.
  std::string prepare(const ToneSide& a, const ToneSide& b);
  // The channel profile both connections are made with (before prepare();
  // 1 unless set).
  void setChannelProfile(int32_t profile) { channel_profile_ = profile; }
  // Before prepare(): the connections' "recvType" (non-zero: the remote
  // tracks show their received packets to media packet receivers).
  void setRecvType(uint8_t type) { recv_type_ = type; }
  // Before run(): what is pulled is only measured for its level, as a sink
  // that drops what it plays: a window counts as heard when its level is
  // near the tone's, and no recording, frequency or share is kept.
  void countOnly() { count_only_ = true; }
  // Joins both, waits until each is connected and sees the other, then
  // publishes both tracks: "" or what failed.
  std::string joinAndPublish(const std::string& channel);
  // Runs the clock until both sides heard the other's tone for a second
  // and `at_least` has passed, at most `limit`; true when they did.
  // `each_second` (if set) gets both hearings once a second on the clock's
  // thread.
  bool run(std::chrono::milliseconds limit,
           const std::function<void(const ToneHearing&, const ToneHearing&)>& each_second,
           std::chrono::milliseconds at_least = std::chrono::milliseconds(0));
  ToneHearing hearing(int index);
  // The side's client (valid after prepare(), until stop()); null when
  // there is none.
  JoinClient* client(int index);
  // The side's PCM track (after prepare(), until stop()); null when none.
  qovix_refptr<rtc::ILocalAudioTrack> track(int index);
  // Unpublishes, leaves and releases both connections.
  void stop();

 private:
  struct Side;
  void step(Side* side);
  void stepCounting(Side* side, const int16_t* heard);
  bool bothHeard() const;

  base::QovixService* const service_;
  std::unique_ptr<Side> sides_[2];
  std::unique_ptr<TestWorker> clock_;
  commons::IoTimerPtr timer_;
  std::mutex mutex_;
  std::condition_variable heard_;
  uint64_t ticks_ = 0;
  uint64_t min_ticks_ = 0;
  int32_t channel_profile_ = 1;
  uint8_t recv_type_ = 0;
  bool count_only_ = false;
  std::function<void(const ToneHearing&, const ToneHearing&)> each_second_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_TONE_EXCHANGE_H_
