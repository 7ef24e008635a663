#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log_impl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "logging/rtc_event_log/rtc_event_log.pb.h"
#include "media_engine2/webrtc/logging/rtc_event_log/encoder/rtc_event_log_encoder_legacy.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/stream_config_log_events.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "testing/media_engine_fakes/file_event_log_output.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

// What one output saw, kept past the output's destruction by the log.
struct OutputRecord {
  std::mutex mutex;
  // Told of every write.
  std::condition_variable written;
  std::vector<std::string> writes;
  bool destroyed = false;
  // Index of the write that fails; -1: none.
  int fail_at = -1;
  // When set, the first write waits for it.
  rtc::Event* gate = nullptr;
};

class RecordingOutput final : public EventLogOutput {
 public:
  explicit RecordingOutput(std::shared_ptr<OutputRecord> record, bool open = true)
      : record_(std::move(record)), open_(open) {}
  ~RecordingOutput() override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->destroyed = true;
  }
  bool IsOpen() const override { return open_; }
  bool Write(const std::string& bytes) override {
    rtc::Event* gate = nullptr;
    bool ok = true;
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      if (record_->writes.empty()) gate = record_->gate;
      ok = static_cast<int>(record_->writes.size()) != record_->fail_at;
      record_->writes.push_back(bytes);
    }
    record_->written.notify_all();
    if (gate != nullptr) gate->Wait(rtc::Event::kForever);
    return ok;
  }

 private:
  const std::shared_ptr<OutputRecord> record_;
  const bool open_;
};

// "a-b" when `values` run up by one from a to b, else the list.
std::string Range(const std::vector<uint32_t>& values) {
  bool contiguous = true;
  for (size_t i = 1; i < values.size(); ++i) contiguous &= values[i] == values[i - 1] + 1;
  if (contiguous && values.size() > 1) {
    return std::to_string(values.front()) + "-" + std::to_string(values.back());
  }
  std::string text;
  for (uint32_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

// One write in words: "begin", "finish", "empty", or the configurations
// (audio send configs by SSRC) and events (playouts by SSRC) it holds.
std::string Describe(const std::string& bytes) {
  rtclog::EventStream stream;
  if (!stream.ParseFromString(bytes)) return "unreadable";
  if (stream.events_size() == 0) return "empty";
  if (stream.events_size() == 1 && stream.events(0).event_kind() == rtclog::Event::EK_LOG_BEGIN) {
    return "begin";
  }
  if (stream.events_size() == 1 && stream.events(0).event_kind() == rtclog::Event::EK_LOG_FINISH) {
    return "finish";
  }
  std::vector<uint32_t> configs;
  std::vector<uint32_t> events;
  for (const rtclog::Event& event : stream.events()) {
    if (event.has_audio_send_config()) configs.push_back(event.audio_send_config().ssrc());
    if (event.has_playout()) events.push_back(event.playout().ssrc());
  }
  std::string text;
  if (!configs.empty()) text += "configs " + Range(configs);
  if (!events.empty()) text += std::string(text.empty() ? "" : " ") + "events " + Range(events);
  return text;
}

std::unique_ptr<LogEvent> Config(uint32_t ssrc) {
  auto config = std::make_unique<EventLogStreamConfig>();
  config->local_ssrc = ssrc;
  return std::make_unique<LogEventAudioSendConfig>(std::move(config));
}

std::unique_ptr<LogEvent> Playout(uint32_t ssrc) {
  return std::make_unique<LogEventAudioPlayout>(ssrc);
}

struct Rig {
  std::unique_ptr<RtcEventLog> log = RtcEventLog::Create(0);
  std::vector<std::shared_ptr<OutputRecord>> records;

  std::unique_ptr<EventLogOutput> NewOutput(int fail_at = -1) {
    records.push_back(std::make_shared<OutputRecord>());
    records.back()->fail_at = fail_at;
    return std::make_unique<RecordingOutput>(records.back());
  }
  void Configs(uint32_t first, uint32_t last) {
    for (uint32_t i = first; i <= last; ++i) log->Log(Config(i));
  }
  void Events(uint32_t first, uint32_t last) {
    for (uint32_t i = first; i <= last; ++i) log->Log(Playout(i));
  }
};

TEST(RtcEventLogImplTest, HistoriesOutputsAndStops) {
  const struct {
    const char* name;
    std::function<void(Rig*)> run;
    // Per output, its writes in order and then "destroyed" when it was.
    std::vector<std::vector<std::string>> outputs;
  } cases[] = {
      {"10001st event drops the oldest",
       [](Rig* rig) {
         rig->Events(0, 10000);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
       },
       {{"begin", "events 1-10000", "empty", "finish", "destroyed"}}},
      {"1001st configuration drops the oldest",
       [](Rig* rig) {
         rig->Configs(0, 1000);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
       },
       {{"begin", "configs 1-1000", "empty", "finish", "destroyed"}}},
      {"start with retained events: start record, then one write",
       [](Rig* rig) {
         rig->Configs(0, 1);
         rig->Events(0, 2);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
       },
       {{"begin", "configs 0-1 events 0-2", "empty", "finish", "destroyed"}}},
      {"start with nothing retained still writes once",
       [](Rig* rig) { ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput())); },
       {{"begin", "empty", "empty", "finish", "destroyed"}}},
      {"second start rewrites the configurations, first output gets no end",
       [](Rig* rig) {
         rig->Configs(0, 1);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
         rig->Events(5, 5);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
         rig->Configs(2, 2);
       },
       {{"begin", "configs 0-1", "events 5", "destroyed"},
        {"begin", "configs 0-1", "configs 2", "empty", "finish", "destroyed"}}},
      {"failed start write closes the output",
       [](Rig* rig) {
         rig->Events(0, 1);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput(/*fail_at=*/0)));
         rig->Events(2, 3);
       },
       {{"begin", "destroyed"}}},
      {"failed event write closes the output; configurations go to the next",
       [](Rig* rig) {
         rig->Configs(0, 0);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput(/*fail_at=*/1)));
         rig->Events(0, 0);
         rig->log->StopLogging();
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
       },
       {{"begin", "configs 0", "destroyed"},
        {"begin", "configs 0 events 0", "empty", "finish", "destroyed"}}},
      {"stop without output writes nothing and keeps the events",
       [](Rig* rig) {
         rig->Events(0, 1);
         rig->log->StopLogging();
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
       },
       {{"begin", "events 0-1", "empty", "finish", "destroyed"}}},
      {"stop with output: pending events, end record, output gone",
       [](Rig* rig) {
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
         rig->Events(0, 1);
         rig->log->StopLogging();
         std::lock_guard<std::mutex> lock(rig->records[0]->mutex);
         EXPECT_TRUE(rig->records[0]->destroyed);  // before the log goes
       },
       {{"begin", "empty", "events 0", "events 1", "empty", "finish", "destroyed"}}},
      {"failed end record write is not reported",
       [](Rig* rig) {
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput(/*fail_at=*/3)));
         rig->log->StopLogging();
       },
       {{"begin", "empty", "empty", "finish", "destroyed"}}},
      {"output not open is refused",
       [](Rig* rig) {
         rig->records.push_back(std::make_shared<OutputRecord>());
         EXPECT_FALSE(rig->log->StartLogging(
             std::make_unique<RecordingOutput>(rig->records.back(), /*open=*/false)));
         rig->Events(0, 0);
       },
       {{"destroyed"}}},
      {"unknown encoder type keeps events, refuses outputs",
       [](Rig* rig) {
         rig->log = RtcEventLog::Create(3);
         rig->Events(0, 0);
         EXPECT_FALSE(rig->log->StartLogging(rig->NewOutput()));
       },
       {{"destroyed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(&rig);
    rig.log.reset();  // destruction stops like StopLogging
    ASSERT_EQ(rig.records.size(), c.outputs.size());
    for (size_t i = 0; i < rig.records.size(); ++i) {
      std::vector<std::string> seen;
      std::lock_guard<std::mutex> lock(rig.records[i]->mutex);
      for (const std::string& bytes : rig.records[i]->writes) seen.push_back(Describe(bytes));
      if (rig.records[i]->destroyed) seen.push_back("destroyed");
      EXPECT_EQ(seen, c.outputs[i]) << "output " << i;
    }
  }
}

TEST(RtcEventLogImplTest, ConfigurationsBeyondTheHistoryLimitAreStillWrittenOnce) {
  Rig rig;
  ASSERT_TRUE(rig.log->StartLogging(rig.NewOutput()));
  rig.Configs(0, 1499);
  rig.log->StopLogging();
  std::vector<int> written(1500, 0);
  std::lock_guard<std::mutex> lock(rig.records[0]->mutex);
  for (const std::string& bytes : rig.records[0]->writes) {
    rtclog::EventStream stream;
    ASSERT_TRUE(stream.ParseFromString(bytes));
    for (const rtclog::Event& event : stream.events()) {
      if (!event.has_audio_send_config()) continue;
      const uint32_t ssrc = event.audio_send_config().ssrc();
      ASSERT_LT(ssrc, written.size());
      ++written[ssrc];
    }
  }
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], 1) << "configuration " << i;
}

// Whether `record` saw `count` writes within a generous time.
bool AwaitWrites(OutputRecord* record, size_t count) {
  std::unique_lock<std::mutex> lock(record->mutex);
  return record->written.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return record->writes.size() >= count; });
}

TEST(RtcEventLogImplTest, AnAttachedOutputGetsEachEventWithoutAStop) {
  // Without an output the queue is woken only every so many events; once an
  // output is attached each event reaches it on its own, also one logged
  // while the start was still writing its start record.
  rtc::Event gate(/*manual_reset=*/true, /*initially_signaled=*/false);
  Rig rig;
  rig.Events(0, 2);
  std::unique_ptr<EventLogOutput> output = rig.NewOutput();
  OutputRecord* record = rig.records[0].get();
  record->gate = &gate;
  ASSERT_TRUE(rig.log->StartLogging(std::move(output)));
  ASSERT_TRUE(AwaitWrites(record, 1));  // the start record, held at the gate
  rig.Events(3, 3);
  gate.Set();
  ASSERT_TRUE(AwaitWrites(record, 3));
  rig.Events(4, 4);
  ASSERT_TRUE(AwaitWrites(record, 4));
  std::lock_guard<std::mutex> lock(record->mutex);
  std::vector<std::string> seen;
  for (const std::string& bytes : record->writes) seen.push_back(Describe(bytes));
  EXPECT_EQ(seen, (std::vector<std::string>{"begin", "events 0-2", "events 3", "events 4"}));
}

// A clock that moves only when the test sets it.
class SetClock : public rtc::ClockSource {
 public:
  SetClock() : previous_(rtc::SetClockForTesting(this)) {}
  ~SetClock() override { rtc::SetClockForTesting(previous_); }
  int64_t NowNanos() const override { return now_us_.load() * 1000; }
  void Set(int64_t us) { now_us_.store(us); }

 private:
  const rtc::ClockSource* const previous_;
  std::atomic<int64_t> now_us_{0};
};

// Every record an output received, as "<what> <time_us>", then "destroyed"
// when it was.
std::vector<std::string> Timeline(OutputRecord* record) {
  std::vector<std::string> seen;
  std::lock_guard<std::mutex> lock(record->mutex);
  for (const std::string& bytes : record->writes) {
    rtclog::EventStream stream;
    if (!stream.ParseFromString(bytes)) seen.push_back("unreadable");
    for (const rtclog::Event& event : stream.events()) {
      std::string what = "other";
      if (event.event_kind() == rtclog::Event::EK_LOG_BEGIN) what = "begin";
      if (event.event_kind() == rtclog::Event::EK_LOG_FINISH) what = "finish";
      if (event.has_audio_send_config()) {
        what = "config " + std::to_string(event.audio_send_config().ssrc());
      }
      if (event.has_playout()) what = "playout " + std::to_string(event.playout().ssrc());
      seen.push_back(what + " " + std::to_string(event.time_us()));
    }
  }
  if (record->destroyed) seen.push_back("destroyed");
  return seen;
}

TEST(RtcEventLogImplTest, WrittenTimesNeverRunBackwards) {
  const struct {
    const char* name;
    std::function<void(Rig*, SetClock*)> run;
    std::vector<std::vector<std::string>> outputs;
  } cases[] = {
      {"retained events older than the start: the start record takes the oldest",
       [](Rig* rig, SetClock* clock) {
         clock->Set(100);
         rig->Configs(1, 1);
         clock->Set(200);
         rig->Events(1, 1);
         clock->Set(300);
         rig->Events(2, 2);
         clock->Set(400);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
         clock->Set(500);
       },
       {{"begin 200", "config 1 200", "playout 1 200", "playout 2 300", "finish 500",
         "destroyed"}}},
      {"a retained configuration goes between the events by its time",
       [](Rig* rig, SetClock* clock) {
         clock->Set(100);
         rig->Events(1, 1);
         clock->Set(200);
         rig->Configs(1, 1);
         clock->Set(300);
         rig->Events(2, 2);
         clock->Set(400);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
       },
       {{"begin 100", "playout 1 100", "config 1 200", "playout 2 300", "finish 400",
         "destroyed"}}},
      {"a second output gets the retained configurations at its start",
       [](Rig* rig, SetClock* clock) {
         clock->Set(100);
         rig->Configs(1, 1);
         clock->Set(200);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
         clock->Set(300);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
         clock->Set(400);
       },
       {{"begin 200", "config 1 200", "destroyed"},
        {"begin 300", "config 1 300", "finish 400", "destroyed"}}},
      {"an event handed over after a later one was written",
       [](Rig* rig, SetClock* clock) {
         clock->Set(100);
         ASSERT_TRUE(rig->log->StartLogging(rig->NewOutput()));
         clock->Set(200);
         std::unique_ptr<LogEvent> late = Playout(1);
         clock->Set(300);
         rig->Events(2, 2);
         ASSERT_TRUE(AwaitWrites(rig->records[0].get(), 3));  // begin, empty, playout 2
         rig->log->Log(std::move(late));
         clock->Set(400);
       },
       {{"begin 100", "playout 2 300", "playout 1 300", "finish 400", "destroyed"}}},
      {"events handed over out of order in one batch",
       [](Rig* rig, SetClock* clock) {
         rtc::Event gate(/*manual_reset=*/true, /*initially_signaled=*/false);
         clock->Set(100);
         std::unique_ptr<EventLogOutput> output = rig->NewOutput();
         rig->records[0]->gate = &gate;
         ASSERT_TRUE(rig->log->StartLogging(std::move(output)));
         // The queue is held in the start record's write: both events wait
         // for the same task.
         ASSERT_TRUE(AwaitWrites(rig->records[0].get(), 1));
         clock->Set(200);
         std::unique_ptr<LogEvent> earlier = Playout(1);
         clock->Set(300);
         rig->Events(2, 2);
         rig->log->Log(std::move(earlier));
         gate.Set();
         rig->log->StopLogging();
       },
       {{"begin 100", "playout 1 200", "playout 2 300", "finish 300", "destroyed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetClock clock;
    Rig rig;
    c.run(&rig, &clock);
    rig.log.reset();
    ASSERT_EQ(rig.records.size(), c.outputs.size());
    for (size_t i = 0; i < rig.records.size(); ++i) {
      EXPECT_EQ(Timeline(rig.records[i].get()), c.outputs[i]) << "output " << i;
    }
  }
}

std::vector<uint32_t> WrittenPlayouts(OutputRecord* record) {
  std::vector<uint32_t> ssrcs;
  std::lock_guard<std::mutex> lock(record->mutex);
  for (const std::string& bytes : record->writes) {
    rtclog::EventStream stream;
    EXPECT_TRUE(stream.ParseFromString(bytes));
    for (const rtclog::Event& event : stream.events()) {
      if (event.has_playout()) ssrcs.push_back(event.playout().ssrc());
    }
  }
  return ssrcs;
}

TEST(RtcEventLogImplTest, StalledQueueDropsEventsBeyondTheInFlightCap) {
  constexpr uint32_t kCap = RtcEventLogImpl::kMaxEventsInFlight;
  rtc::Event gate(/*manual_reset=*/true, /*initially_signaled=*/false);
  auto record = std::make_shared<OutputRecord>();
  record->gate = &gate;  // the start record's write stalls the queue
  RtcEventLogImpl log(std::make_unique<RtcEventLogEncoderLegacy>());
  ASSERT_TRUE(log.StartLogging(std::make_unique<RecordingOutput>(record)));
  for (uint32_t i = 0; i < kCap + 5; ++i) log.Log(Playout(i));
  EXPECT_EQ(log.dropped_events(), 5);
  gate.Set();
  log.StopLogging();  // drains the queue
  const std::vector<uint32_t> written = WrittenPlayouts(record.get());
  ASSERT_EQ(written.size(), kCap);
  EXPECT_EQ(written.back(), kCap - 1);
  // A drained queue takes events again.
  auto next = std::make_shared<OutputRecord>();
  ASSERT_TRUE(log.StartLogging(std::make_unique<RecordingOutput>(next)));
  log.Log(Playout(kCap + 5));
  log.StopLogging();
  EXPECT_EQ(log.dropped_events(), 5);
  EXPECT_EQ(WrittenPlayouts(next.get()), std::vector<uint32_t>{kCap + 5});
}

// Whether the records an output received carry times that never decrease.
::testing::AssertionResult TimesNeverDecrease(OutputRecord* record) {
  std::lock_guard<std::mutex> lock(record->mutex);
  int64_t last = -1;
  size_t index = 0;
  for (const std::string& bytes : record->writes) {
    rtclog::EventStream stream;
    if (!stream.ParseFromString(bytes)) return ::testing::AssertionFailure() << "unreadable";
    for (const rtclog::Event& event : stream.events()) {
      if (event.time_us() < last) {
        return ::testing::AssertionFailure()
               << "record " << index << " at " << event.time_us() << " after " << last;
      }
      last = event.time_us();
      ++index;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(RtcEventLogImplTest, LogFromFourThreadsDuringStartsAndStops) {
  constexpr uint32_t kPerThread = 2000;
  std::vector<std::shared_ptr<OutputRecord>> records;
  {
    std::unique_ptr<RtcEventLog> log = RtcEventLog::Create(0);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (uint32_t i = 0; i < kPerThread; ++i) log->Log(Playout(t * kPerThread + i));
      });
    }
    for (int round = 0; round < 20; ++round) {
      records.push_back(std::make_shared<OutputRecord>());
      ASSERT_TRUE(log->StartLogging(std::make_unique<RecordingOutput>(records.back())));
      if (round % 2 == 1) log->StopLogging();
    }
    for (std::thread& thread : threads) thread.join();
    // Whatever was logged while no output was attached waits for this one.
    records.push_back(std::make_shared<OutputRecord>());
    ASSERT_TRUE(log->StartLogging(std::make_unique<RecordingOutput>(records.back())));
  }
  // Every event reached exactly one output, once; each output's times never
  // decrease, though four threads stamped the events.
  std::vector<int> seen(4 * kPerThread, 0);
  for (const auto& record : records) {
    EXPECT_TRUE(TimesNeverDecrease(record.get()));
    for (uint32_t ssrc : WrittenPlayouts(record.get())) {
      ASSERT_LT(ssrc, seen.size());
      ++seen[ssrc];
    }
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << "event " << i;
}

TEST(RtcEventLogImplTest, FileOutputReadsBackWithProtocAndHonoursItsCap) {
  qovix::testing::ScopedTempDir dir;
  const std::string path = dir.path() + "/event_log.pb";
  const std::string capped_path = dir.path() + "/capped.pb";
  RtcEventLogEncoderLegacy encoder;
  const size_t begin_size = encoder.EncodeStartRecord(rtc::ClockNowMicros()).size();
  {
    std::unique_ptr<RtcEventLog> log = RtcEventLog::Create(0);
    log->Log(Config(7));
    log->Log(Playout(1));
    ASSERT_TRUE(
        log->StartLogging(std::make_unique<qovix::testing::FileEventLogOutput>(path, 1 << 20)));
    log->Log(Playout(2));
    log->StopLogging();
    // Room for the start record only: the first event write fails and closes
    // the file.
    ASSERT_TRUE(log->StartLogging(
        std::make_unique<qovix::testing::FileEventLogOutput>(capped_path, begin_size)));
    log->Log(Playout(3));
  }
  qovix::testing::ProtocCli protoc(QOVIX_SOURCE_ROOT "/media_engine2/webrtc/logging/rtc_event_log",
                                   "rtc_event_log.proto");
  const std::vector<qovix::testing::ProtocRun> runs =
      protoc.decodeAll({{"webrtc.rtclog.EventStream", qovix::testing::readWholeFile(path)},
                        {"webrtc.rtclog.EventStream", qovix::testing::readWholeFile(capped_path)}});
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_TRUE(runs[0].ok) << runs[0].error;
  std::vector<std::string> kinds;
  std::vector<int64_t> times;
  size_t at = 0;
  const std::string& text = runs[0].output;
  while ((at = text.find("time_us: ", at)) != std::string::npos) {
    at += 9;
    times.push_back(std::stoll(text.substr(at)));
    const size_t kind_at = text.find("event_kind: ", at) + 12;
    kinds.push_back(text.substr(kind_at, text.find('\n', kind_at) - kind_at));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"EK_LOG_BEGIN", "EK_AUDIO_SEND_CONFIG", "EK_PLAYOUT",
                                             "EK_PLAYOUT", "EK_LOG_FINISH"}));
  // The configuration and first playout were built before the start.
  ASSERT_EQ(times.size(), 5u);
  EXPECT_LE(times[1], times[2]);
  EXPECT_LE(times[0], times[3]);
  EXPECT_LE(times[3], times[4]);
  ASSERT_TRUE(runs[1].ok) << runs[1].error;
  EXPECT_NE(runs[1].output.find("EK_LOG_BEGIN"), std::string::npos);
  EXPECT_EQ(runs[1].output.find("EK_PLAYOUT"), std::string::npos);
}

}  // namespace
}  // namespace webrtc
