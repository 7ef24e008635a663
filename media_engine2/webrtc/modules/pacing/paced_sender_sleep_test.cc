// The sleeping pacer against the ticking one: the same random scripts on the
// same simulated clock, each pacer driven the way its process thread drives
// it, every output compared.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/modules/pacing/paced_sender.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/field_trials/scoped_field_trials.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedFieldTrials;

constexpr int64_t kStartUs = 10000000;

std::string Format(const char* format, long long a = 0, long long b = 0, long long c = 0,
                   long long d = 0, long long e = 0, long long f = 0) {
  char line[160];
  std::snprintf(line, sizeof(line), format, a, b, c, d, e, f);
  return line;
}

// Everything a pacer does that anyone can see, with the time it did it.
struct Journal {
  const SimulatedClock* clock = nullptr;
  std::vector<std::string> lines;
  void Add(const std::string& what) {
    lines.push_back(std::to_string(clock->TimeInMicroseconds() - kStartUs) + " " + what);
  }
};

class JournalSender : public PacedSender::PacketSender {
 public:
  explicit JournalSender(Journal* journal) : journal_(journal) {}
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                        bool retransmission, const PacedPacketInfo& info) override {
    journal_->Add(Format("packet %lld/%lld capture %lld rtx %lld probe %lld -> %lld", ssrc,
                         sequence_number, capture_time_ms, retransmission, info.probe_cluster_id,
                         accept));
    return accept;
  }
  size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& info) override {
    journal_->Add(
        Format("padding %lld probe %lld", static_cast<long long>(bytes), info.probe_cluster_id));
    return bytes;
  }
  bool accept = true;

 private:
  Journal* const journal_;
};

class JournalEventLog : public RtcEventLog {
 public:
  explicit JournalEventLog(Journal* journal) : journal_(journal) {}
  bool StartLogging(std::unique_ptr<EventLogOutput>) override { return false; }
  void StopLogging() override {}
  void Log(std::unique_ptr<LogEvent> event) override {
    if (event->Kind() == LogEventKind::kAlrState) {
      journal_->Add(Format("event alr %lld", static_cast<LogEventAlrState&>(*event).in_alr));
    } else {
      journal_->Add(Format("event kind %lld", static_cast<long long>(event->Kind())));
    }
  }

 private:
  Journal* const journal_;
};

// The process clock the ALR detector stamps its region with.
class ClockOf : public rtc::ClockSource {
 public:
  explicit ClockOf(const SimulatedClock* clock) : clock_(clock) {}
  int64_t NowNanos() const override { return clock_->TimeInMicroseconds() * 1000; }

 private:
  const SimulatedClock* const clock_;
};

// ProcessThreadImpl's rules for one module, one millisecond at a time: a
// wake processes at once, a reschedule asks the module's time again.
class SteppedProcessThread : public ProcessThread {
 public:
  void Start() override {}
  void Stop() override {}
  void WakeModule(ProcessModule*) override { wake_ = true; }
  void RescheduleModule(ProcessModule*) override { reschedule_ = true; }
  void QueueTask(std::unique_ptr<ProcessTask>) override {}
  void AddModule(ProcessModule* module, const rtc::SourceLocation&) override {
    module_ = module;
    module->ProcessThreadAttached(this);
  }
  void RemoveModule(ProcessModule* module) override {
    module->ProcessThreadAttached(nullptr);
    module_ = nullptr;
  }

  void RunDue(int64_t now_ms) {
    for (int step = 0; step < 100; ++step) {
      const bool at_once = wake_;
      if (reschedule_ && !at_once) computed_ = false;
      wake_ = reschedule_ = false;
      if (!computed_) Plan(now_ms);
      if (!at_once && now_ms < next_ms_) return;
      module_->Process();
      ++processed;
      Plan(now_ms);
    }
  }
  int processed = 0;

 private:
  void Plan(int64_t now_ms) {
    const int64_t interval = module_->TimeUntilNextProcess();
    next_ms_ = interval < 0 ? now_ms : now_ms + interval;
    computed_ = true;
  }
  ProcessModule* module_ = nullptr;
  bool wake_ = false;
  bool reschedule_ = false;
  bool computed_ = false;
  int64_t next_ms_ = 0;
};

enum class Kind {
  kVideo,
  kAudio,
  kRates,
  kEstimate,
  kWindow,
  kOutstanding,
  kPause,
  kResume,
  kProbe,
  kAccountAudio,
  kRefuse
};

struct Event {
  int64_t ms;
  Kind kind;
  int64_t a;
  int64_t b;
};

// Talk spurts and silences: frames of a few packets about every 66 ms, audio
// every 20 ms in some spurts, and now and then a change of rate, estimate,
// window, pause, probe or the sender's answer. With `padding`, half the rate
// changes ask for padding too, which the media sent keeps in debt.
std::vector<Event> Script(uint32_t seed, int64_t length_ms, bool padding) {
  std::mt19937 random(seed);
  const auto pick = [&random](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  const auto rate = [&pick] {
    constexpr int64_t kRates[] = {0, 100000, 300000, 1000000, 2500000, 5000000};
    return kRates[pick(0, 5)];
  };
  std::vector<Event> events;
  int64_t ms = 0;
  int64_t rate_change_ms = -1;
  while (ms < length_ms) {
    const int64_t spurt_end = ms + pick(50, 1500);
    const bool audio = pick(0, 1) == 1;
    const bool restless = pick(0, 3) == 0;  // the rate changes every few ms
    for (; ms < spurt_end && ms < length_ms; ++ms) {
      if (ms % 66 == 0) {
        events.push_back({ms, Kind::kVideo, pick(1, 8), pick(300, 1200)});
        // Now and then a new rate while the budget may still be in debt.
        if (pick(0, 3) == 0) rate_change_ms = ms + pick(1, 40);
      }
      if (ms == rate_change_ms || (restless && pick(0, 9) == 0)) {
        events.push_back(
            {ms, Kind::kRates, rate(), padding && pick(0, 1) ? pick(1, 8) * 25000 : 0});
      }
      if (audio && ms % 20 == 7) events.push_back({ms, Kind::kAudio, pick(80, 200), 0});
      switch (pick(0, 1200)) {
        case 0:
          events.push_back({ms, Kind::kRates, rate(), pick(0, 5) == 0 ? 50000 : 0});
          break;
        case 1:
          events.push_back({ms, Kind::kEstimate, pick(1, 20) * 100000, 0});
          break;
        case 2:
          events.push_back({ms, Kind::kWindow, pick(0, 3) == 0 ? pick(2000, 40000) : -1, 0});
          break;
        case 3:
        case 4:
        case 5:
          events.push_back({ms, Kind::kOutstanding, pick(0, 30000), 0});
          break;
        case 6:
          events.push_back({ms, pick(0, 1) ? Kind::kPause : Kind::kResume, 0, 0});
          break;
        case 7:
          events.push_back({ms, Kind::kProbe, pick(1, 30) * 100000, 0});
          break;
        case 8:
          events.push_back({ms, Kind::kAccountAudio, pick(0, 1), 0});
          break;
        case 9:
          events.push_back({ms, Kind::kRefuse, pick(0, 3) == 0, 0});
          break;
        default:
          break;
      }
    }
    // A silence, in which only the rates may change.
    const int64_t silence_end = ms + pick(0, 3) * pick(20, 1200);
    for (; ms < silence_end && ms < length_ms; ++ms) {
      if (pick(0, 300) == 0) events.push_back({ms, Kind::kEstimate, pick(1, 20) * 100000, 0});
      if (pick(0, 300) == 0) events.push_back({ms, Kind::kRates, rate(), 0});
      if (pick(0, 100) == 0) events.push_back({ms, Kind::kOutstanding, pick(0, 30000), 0});
    }
  }
  return events;
}

struct Outcome {
  std::vector<std::string> lines;
  int processed = 0;
};

Outcome RunScript(const std::vector<Event>& events, int64_t length_ms, const std::string& trials) {
  ScopedFieldTrials scoped(trials.c_str());
  SimulatedClock clock(kStartUs);
  const ClockOf process_clock(&clock);
  const rtc::ClockSource* previous = rtc::SetClockForTesting(&process_clock);
  Journal journal;
  journal.clock = &clock;
  JournalSender sender(&journal);
  JournalEventLog event_log(&journal);
  SteppedProcessThread thread;
  std::string observed;
  {
    PacedSender pacer(&clock, &sender, &event_log);
    pacer.SetEstimatedBitrate(300000);
    pacer.SetPacingRates(1000000, 0);
    thread.AddModule(&pacer, RTC_FROM_HERE);
    uint16_t sequence = 0;
    const auto observe = [&] {
      const absl::optional<int64_t> alr = pacer.GetApplicationLimitedRegionStartTime();
      const std::string now =
          Format("queue %lld in %lld expected %lld first %lld alr %lld dropped %lld",
                 static_cast<long long>(pacer.QueueSizePackets()), pacer.QueueInMs(),
                 pacer.ExpectedQueueTimeMs(), pacer.FirstSentPacketTimeMs(), alr ? *alr : -1,
                 static_cast<long long>(pacer.DroppedPackets()));
      if (now != observed) journal.Add(now);
      observed = now;
    };
    size_t next = 0;
    for (int64_t ms = 0; ms < length_ms; ++ms) {
      clock.AdvanceTimeMicroseconds(kStartUs + ms * 1000 - clock.TimeInMicroseconds());
      thread.RunDue(clock.TimeInMilliseconds());
      observe();
      for (; next < events.size() && events[next].ms == ms; ++next) {
        const Event& e = events[next];
        switch (e.kind) {
          case Kind::kVideo:
            for (int64_t i = 0; i < e.a; ++i) {
              pacer.InsertPacket(RtpPacketSender::kLowPriority, 1 + sequence % 2, sequence,
                                 sequence % 3 ? clock.TimeInMilliseconds() : -1,
                                 static_cast<size_t>(e.b), sequence % 11 == 0);
              ++sequence;
            }
            break;
          case Kind::kAudio:
            pacer.InsertPacket(RtpPacketSender::kHighPriority, 3, sequence++, -1,
                               static_cast<size_t>(e.a), false);
            break;
          case Kind::kRates:
            pacer.SetPacingRates(static_cast<uint32_t>(e.a), static_cast<uint32_t>(e.b));
            break;
          case Kind::kEstimate:
            pacer.SetEstimatedBitrate(static_cast<uint32_t>(e.a));
            break;
          case Kind::kWindow:
            pacer.SetCongestionWindow(e.a);
            break;
          case Kind::kOutstanding:
            pacer.UpdateOutstandingData(e.a);
            break;
          case Kind::kPause:
            pacer.Pause();
            break;
          case Kind::kResume:
            pacer.Resume();
            break;
          case Kind::kProbe:
            pacer.CreateProbeCluster(static_cast<int>(e.a));
            break;
          case Kind::kAccountAudio:
            pacer.SetAccountForAudioPackets(e.a != 0);
            break;
          case Kind::kRefuse:
            sender.accept = e.a == 0;
            break;
        }
        thread.RunDue(clock.TimeInMilliseconds());
        observe();
      }
    }
    thread.RemoveModule(&pacer);
  }
  rtc::SetClockForTesting(previous);
  return {journal.lines, thread.processed};
}

TEST(PacedSenderSleepTest, SleepingPacerDoesWhatTheTickingOneDoes) {
  constexpr int64_t kLengthMs = 8000;
  const char* const extra_trials[] = {"", "WebRTC-Pacer-PadInSilence/Enabled/",
                                      "WebRTC-Pacer-BlockAudio/Disabled/"};
  int ticking_steps = 0;
  int sleeping_steps = 0;
  int alr_changes = 0;
  int packets = 0;
  int paddings = 0;
  for (uint32_t seed = 1; seed <= 36; ++seed) {
    const bool padding = seed % 4 == 0;
    const std::vector<Event> events = Script(seed, kLengthMs, padding);
    const std::string extra = extra_trials[seed % 3];
    const Outcome ticking =
        RunScript(events, kLengthMs, "Qovix-Pacer-SleepWhileIdle/Disabled/" + extra);
    const Outcome sleeping = RunScript(events, kLengthMs, extra);
    for (size_t i = 0; i < ticking.lines.size() && i < sleeping.lines.size(); ++i) {
      ASSERT_EQ(ticking.lines[i], sleeping.lines[i])
          << "seed " << seed << " line " << i << " after " << (i > 0 ? ticking.lines[i - 1] : "");
    }
    ASSERT_EQ(ticking.lines.size(), sleeping.lines.size()) << "seed " << seed;
    ticking_steps += ticking.processed;
    sleeping_steps += sleeping.processed;
    for (const std::string& line : ticking.lines) {
      if (line.find("event alr") != std::string::npos) ++alr_changes;
      if (line.find(" packet ") != std::string::npos) ++packets;
      if (line.find(" padding ") != std::string::npos) ++paddings;
    }
  }
  // The scripts reach what the sleep must get right: regions starting and
  // ending, and many packets after silences.
  EXPECT_GT(alr_changes, 30);
  EXPECT_GT(packets, 10000);
  // And the pacer does sleep (a third of the scripts pad in silence and so
  // never can).
  EXPECT_LT(sleeping_steps * 4, ticking_steps * 3);
  EXPECT_GT(paddings, 100);
}

// A call's steady video with padding asked for: the frames' bytes keep the
// padding budget in debt, so between frames no step pads and the pacer
// sleeps, doing what the ticking one does.
TEST(PacedSenderSleepTest, PaddingKeptInDebtByTheMediaDoesNotKeepThePacerAwake) {
  constexpr int64_t kLengthMs = 4000;
  std::vector<Event> events = {{0, Kind::kRates, 2000000, 100000}};
  for (int64_t ms = 1; ms < kLengthMs; ms += 66) events.push_back({ms, Kind::kVideo, 5, 1200});
  const Outcome ticking = RunScript(events, kLengthMs, "Qovix-Pacer-SleepWhileIdle/Disabled/");
  const Outcome sleeping = RunScript(events, kLengthMs, "");
  EXPECT_EQ(ticking.lines, sleeping.lines);
  // 5 ms steps throughout, against the five steps a frame's packets take.
  EXPECT_GE(ticking.processed, 790);
  EXPECT_LT(sleeping.processed * 2, ticking.processed);
}

}  // namespace
}  // namespace webrtc
