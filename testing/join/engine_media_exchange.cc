#include "testing/join/engine_media_exchange.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "media_engine2/webrtc/common_audio/wav_file.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/engine/channel_connection.h"
#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "testing/audio/segmental_snr.h"
#include "testing/audio/speech_match.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/runtime/wait.h"
#include "testing/video/video_test_support.h"

namespace qovix {
namespace testing {
namespace {

constexpr size_t kBlock = kToneRate / 100;  // 10 ms
constexpr double kToneAmplitude = 8000.0;
constexpr double kPi = 3.14159265358979323846;

// The bar code of a stamped frame: kStampBits cells across its top
// kStampRows rows, 16 bits of the push number then a 4-bit check, each cell
// black or white over its whole width, so that coding leaves it readable.
constexpr int kStampRows = EngineMediaExchange::kStampRows;
constexpr int kStampBits = 20;
constexpr int kStampCell = kVideoWidth / kStampBits;

uint32_t stampCheck(uint32_t n) { return (n ^ (n >> 4) ^ (n >> 8) ^ (n >> 12)) & 0xF; }

void writeStamp(uint8_t* y, int stride, uint32_t n) {
  const uint32_t code = (n & 0xFFFF) | stampCheck(n & 0xFFFF) << 16;
  for (int row = 0; row < kStampRows; ++row) {
    for (int bit = 0; bit < kStampBits; ++bit) {
      const uint8_t value = (code >> bit & 1) != 0 ? 235 : 16;
      std::fill_n(y + row * stride + bit * kStampCell, kStampCell, value);
    }
  }
}

// The number a rendered frame's bar code holds, from the middle of each
// cell; -1 when the check fails.
int readStamp(const uint8_t* y, int stride, uint32_t* read = nullptr) {
  uint32_t code = 0;
  for (int bit = 0; bit < kStampBits; ++bit) {
    int sum = 0;
    int count = 0;
    for (int row = kStampRows / 4; row < kStampRows * 3 / 4; ++row) {
      const uint8_t* at = y + row * stride + bit * kStampCell;
      for (int x = kStampCell / 4; x < kStampCell * 3 / 4; ++x, ++count) sum += at[x];
    }
    if (sum > 126 * count) code |= 1u << bit;
  }
  const uint32_t n = code & 0xFFFF;
  if (read != nullptr) *read = code;
  return (code >> 16) == stampCheck(n) ? static_cast<int>(n) : -1;
}

// Luma PSNR of a rendered frame against its source below the bar code.
double lumaPsnrBelowStamp(const uint8_t* source, const uint8_t* y, int stride) {
  uint64_t squared = 0;
  for (int row = kStampRows; row < kVideoHeight; ++row) {
    const uint8_t* a = source + row * kVideoWidth;
    const uint8_t* b = y + row * stride;
    for (int x = 0; x < kVideoWidth; ++x) {
      const int d = a[x] - b[x];
      squared += static_cast<uint64_t>(d * d);
    }
  }
  const double mse =
      static_cast<double>(squared) / static_cast<double>(kVideoWidth * (kVideoHeight - kStampRows));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The engine's events plus the first decoded and rendered video frame and
// the remote audio states, as lines ("decoded <uid> <w>x<h>", "rendered
// <uid> <w>x<h>", "audio <uid> <state>"), each with the time it was first
// heard.
class MediaEvents : public EngineEventRecorder {
 public:
  // The recorder's own lines are timed too.
  MediaEvents() {
    setLineHook([this](const std::string& line) {
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard<std::mutex> lock(mutex_);
      first_heard_.emplace(line, now);
    });
  }
  ~MediaEvents() override { setLineHook(nullptr); }
  void onFirstRemoteVideoDecodedUid(uint32_t uid, int width, int height, int elapsed) override {
    (void)elapsed;
    note("decoded " + std::to_string(uid) + " " + std::to_string(width) + "x" +
         std::to_string(height));
  }
  void onFirstRemoteVideoFrameUid(uint32_t uid, int width, int height, int elapsed) override {
    (void)elapsed;
    note("rendered " + std::to_string(uid) + " " + std::to_string(width) + "x" +
         std::to_string(height));
  }
  void onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed) override {
    (void)reason;
    (void)elapsed;
    note("audio " + std::to_string(uid) + " " + std::to_string(state));
  }
  void onLeaveChannel(const rtc::EventStatistics& stats) override {
    // The unmute timings the leave's statistics carry (not in its record).
    note("leave " + std::to_string(static_cast<int32_t>(stats.uncarried[5])) + " " +
         std::to_string(static_cast<int32_t>(stats.uncarried[6])) + " " +
         std::to_string(static_cast<int32_t>(stats.uncarried[7])) + " " +
         std::to_string(static_cast<int32_t>(stats.uncarried[8])));
    EngineEventRecorder::onLeaveChannel(stats);
  }
  bool waitForMedia(const std::string& line, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
        lock, limit, [&] { return std::find(media_.begin(), media_.end(), line) != media_.end(); });
  }
  std::vector<std::string> media() {
    std::lock_guard<std::mutex> lock(mutex_);
    return media_;
  }
  // When `line` was first heard (steady ms); 0 if not yet.
  int64_t atMs(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = first_heard_.find(line);
    if (it == first_heard_.end()) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(it->second.time_since_epoch())
        .count();
  }
  // Milliseconds from `start` to when `line` was first heard; -1 if not yet.
  double msSince(std::chrono::steady_clock::time_point start, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = first_heard_.find(line);
    if (it == first_heard_.end()) return -1;
    return std::chrono::duration<double, std::milli>(it->second - start).count();
  }

 private:
  void note(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      media_.push_back(line);
      first_heard_.emplace(line, now);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> media_;
  std::map<std::string, std::chrono::steady_clock::time_point> first_heard_;
};

// The application's frame observer: keeps every rendered frame of each
// remote user packed as I420. Frames arrive on the renderers' workers.
class RenderedFrames : public rtc::IVideoFrameObserver {
 public:
  struct Frame {
    uint32_t uid = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> i420;
    // The render time the frame came with, and the wall clock then.
    int64_t renderTimeMs = 0;
    int64_t arrivalMs = 0;
  };

  bool onFrame(const media::base::VideoFrame& frame, const rtc::VideoTrackInfo& info) override {
    // A stall asked for holds this frame's delivery as a slow application
    // would.
    const int64_t stall_ms = stall_ms_.exchange(0);
    if (stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    if (source_of_ && info.ownerUid == from_) noteStamp(frame, now_ms);
    if (lean_ || source_of_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_width_ = frame.width;
        last_height_ = frame.height;
        ++count_;
        if (info.ownerUid == from_) noteTime(now_ms);
      }
      changed_.notify_all();
      return true;
    }
    Frame out;
    out.uid = info.ownerUid;
    out.renderTimeMs = frame.renderTimeMs;
    out.arrivalMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    out.width = frame.width;
    out.height = frame.height;
    const int cw = (frame.width + 1) / 2;
    const int ch = (frame.height + 1) / 2;
    auto plane = [&out](const uint8_t* data, int stride, int w, int h) {
      if (data == nullptr) return;
      for (int y = 0; y < h; ++y)
        out.i420.insert(out.i420.end(), data + y * stride, data + y * stride + w);
    };
    plane(frame.yBuffer, frame.yStride, frame.width, frame.height);
    plane(frame.uBuffer, frame.uStride, cw, ch);
    plane(frame.vBuffer, frame.vStride, cw, ch);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_width_ = out.width;
      last_height_ = out.height;
      if (out.uid == from_) noteTime(now_ms);
      frames_.push_back(std::move(out));
      ++count_;
    }
    changed_.notify_all();
    return true;
  }
  // Any thread: the next frame delivered is held `ms` before it is taken.
  void stallNext(int64_t ms) { stall_ms_.store(ms); }
  // Before the first frame: whose frames are timed, and whether frames are
  // only counted and timed (the last kRenderTimes) instead of kept.
  void expect(uint32_t from, bool lean) {
    from_ = from;
    lean_ = lean;
    if (lean) times_.reserve(EngineMediaExchange::kRenderTimes);
  }
  // Before the first frame: stamped frames are read back, and
  // `source_of` gives the source (640x360 I420) of a push number, or null.
  void stamped(std::function<const uint8_t*(int stamp)> source_of) {
    source_of_ = std::move(source_of);
  }
  std::vector<EngineMediaExchange::StampedRender> stampedRenders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamped_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // The count and the size of the last frame.
  size_t count(int* width, int* height) {
    std::lock_guard<std::mutex> lock(mutex_);
    *width = last_width_;
    *height = last_height_;
    return count_;
  }
  bool waitForCount(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= n; });
  }
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<int64_t> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lean_ || times_.size() < EngineMediaExchange::kRenderTimes) return times_;
    std::vector<int64_t> ordered(times_.begin() + static_cast<std::ptrdiff_t>(next_time_),
                                 times_.end());
    ordered.insert(ordered.end(), times_.begin(),
                   times_.begin() + static_cast<std::ptrdiff_t>(next_time_));
    return ordered;
  }

 private:
  void noteStamp(const media::base::VideoFrame& frame, int64_t now_ms) {
    EngineMediaExchange::StampedRender render;
    render.atMs = now_ms;
    render.width = frame.width;
    render.height = frame.height;
    if (frame.width == kVideoWidth && frame.height == kVideoHeight && frame.yBuffer != nullptr) {
      render.stamp = readStamp(frame.yBuffer, frame.yStride, &render.code);
      const uint8_t* source = render.stamp >= 0 ? source_of_(render.stamp) : nullptr;
      if (source != nullptr) render.psnr = lumaPsnrBelowStamp(source, frame.yBuffer, frame.yStride);
      if (render.stamp < 0) {
        render.unreadLuma.resize(static_cast<size_t>(kVideoWidth) * kVideoHeight);
        for (int row = 0; row < kVideoHeight; ++row) {
          std::copy_n(frame.yBuffer + static_cast<std::ptrdiff_t>(row) * frame.yStride, kVideoWidth,
                      render.unreadLuma.data() + static_cast<std::ptrdiff_t>(row) * kVideoWidth);
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stamped_.push_back(render);
  }
  // Under mutex_. Lean, the times are a ring of kRenderTimes.
  void noteTime(int64_t now_ms) {
    if (!lean_ || times_.size() < EngineMediaExchange::kRenderTimes) {
      times_.push_back(now_ms);
      return;
    }
    times_[next_time_] = now_ms;
    next_time_ = (next_time_ + 1) % EngineMediaExchange::kRenderTimes;
  }

  // Set before the first frame.
  uint32_t from_ = 0;
  bool lean_ = false;
  std::function<const uint8_t*(int)> source_of_;
  std::atomic<int64_t> stall_ms_{0};
  std::mutex mutex_;
  std::vector<EngineMediaExchange::StampedRender> stamped_;  // GUARDED_BY(mutex_)
  std::condition_variable changed_;
  std::vector<Frame> frames_;   // GUARDED_BY(mutex_)
  size_t count_ = 0;            // GUARDED_BY(mutex_)
  std::vector<int64_t> times_;  // GUARDED_BY(mutex_)
  size_t next_time_ = 0;        // GUARDED_BY(mutex_)
  int last_width_ = 0;          // GUARDED_BY(mutex_)
  int last_height_ = 0;         // GUARDED_BY(mutex_)
};

// The application's audio frame observer: keeps each remote user's frames
// before mixing (mono at kHeardRate); frames arrive on the playout thread.
class HeardAudio : public rtc::IAudioFrameObserver {
 public:
  // What this side sends and what it plays, each asked for as mono at
  // kHeardRate: counted, any other format as a stranger.
  bool onRecordAudioFrame(AudioFrame& frame) override {
    if (countTapped(frame, &recorded_) && !lean_.load()) {
      // What this side sends after its processing.
      auto lock = notifier_.lock();
      const auto* pcm = static_cast<const int16_t*>(frame.buffer);
      recorded_samples_.insert(recorded_samples_.end(), pcm, pcm + frame.samplesPerChannel);
    }
    return true;
  }
  bool onPlaybackAudioFrame(AudioFrame& frame) override {
    countTapped(frame, &played_);
    return true;
  }
  bool onMixedAudioFrame(AudioFrame& frame) override {
    (void)frame;
    return true;
  }
  bool onPlaybackAudioFrameBeforeMixing(uint32_t uid, AudioFrame& frame) override {
    notifier_.update([&] {
      if (uid != from_ || frame.channels != 1 || frame.samplesPerSec != kHeardRate ||
          frame.bytesPerSample != 2 || frame.buffer == nullptr || frame.samplesPerChannel <= 0) {
        ++strangers_;
        return;
      }
      const auto* pcm = static_cast<const int16_t*>(frame.buffer);
      samples_.insert(samples_.end(), pcm, pcm + frame.samplesPerChannel);
      ++frames_;
      // Counted by the second of their arrival from the first one on (an
      // hour's worth at most).
      const auto now = std::chrono::steady_clock::now();
      if (frames_ == 1) first_frame_ = now;
      const auto second = static_cast<size_t>(
          std::chrono::duration_cast<std::chrono::seconds>(now - first_frame_).count());
      if (second < kMaxCountedSeconds) {
        if (per_second_.size() <= second) per_second_.resize(second + 1, 0);
        ++per_second_[second];
      }
      if (timed_.load()) {
        double power = 0;
        for (int32_t i = 0; i < frame.samplesPerChannel; ++i) {
          power += static_cast<double>(pcm[i]) * pcm[i];
        }
        EngineMediaExchange::HeardLevel level;
        level.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
        const double rms = std::sqrt(power / frame.samplesPerChannel);
        level.levelDb = rms <= 0 ? -99 : 20.0 * std::log10(rms / 32768.0);
        levels_.push_back(level);
      }
    });
    return true;
  }
  // Before the first frame: whose audio is heard, and whether only what
  // came since the last frames() is kept.
  void expect(uint32_t from, bool lean) {
    from_ = from;
    lean_ = lean;
    // A lean record is a long call's: the per-second counts take all their
    // room now, so that their doubling does not show in the heap it measures.
    if (lean) {
      auto lock = notifier_.lock();
      per_second_.reserve(kMaxCountedSeconds);
    }
  }
  // Before the first frame: each frame's arrival and level are kept.
  void timeLevels() { timed_ = true; }
  std::vector<EngineMediaExchange::HeardLevel> levels() {
    auto lock = notifier_.lock();
    return levels_;
  }
  void tapped(size_t* recorded, size_t* played, size_t* strangers) {
    auto lock = notifier_.lock();
    *recorded = recorded_;
    *played = played_;
    *strangers = tap_strangers_;
  }
  size_t count() {
    auto lock = notifier_.lock();
    return let_go_ + samples_.size();
  }
  std::vector<int16_t> samples() {
    auto lock = notifier_.lock();
    return samples_;
  }
  // The frames so far, and the samples from `from` on (counted from the
  // first heard); lean, those before are let go.
  size_t frames(size_t from, std::vector<int16_t>* tail) {
    auto lock = notifier_.lock();
    const size_t at = from > let_go_ ? from - let_go_ : 0;
    if (at < samples_.size()) {
      tail->assign(samples_.begin() + static_cast<std::ptrdiff_t>(at), samples_.end());
    }
    if (lean_) {
      let_go_ += samples_.size();
      samples_.clear();
    }
    return frames_;
  }
  size_t strangers() {
    auto lock = notifier_.lock();
    return strangers_;
  }
  size_t frameCount() {
    auto lock = notifier_.lock();
    return frames_;
  }
  std::vector<size_t> perSecond() {
    auto lock = notifier_.lock();
    return per_second_;
  }
  std::vector<int16_t> recorded() {
    auto lock = notifier_.lock();
    return recorded_samples_;
  }

 private:
  static constexpr size_t kMaxCountedSeconds = 3600;

  // Whether the frame is in the format asked for.
  bool countTapped(const AudioFrame& frame, size_t* count) {
    const bool right = frame.channels == 1 && frame.samplesPerSec == kHeardRate &&
                       frame.bytesPerSample == 2 && frame.buffer != nullptr &&
                       frame.samplesPerChannel == kHeardRate / 100;
    auto lock = notifier_.lock();
    ++(right ? *count : tap_strangers_);
    return right;
  }

  std::atomic<uint32_t> from_{0};
  std::atomic<bool> lean_{false};
  std::atomic<bool> timed_{false};
  Notifier notifier_;
  std::vector<int16_t> samples_;                         // GUARDED_BY(notifier_)
  size_t let_go_ = 0;                                    // GUARDED_BY(notifier_)
  size_t strangers_ = 0;                                 // GUARDED_BY(notifier_)
  size_t frames_ = 0;                                    // GUARDED_BY(notifier_)
  size_t recorded_ = 0;                                  // GUARDED_BY(notifier_)
  size_t played_ = 0;                                    // GUARDED_BY(notifier_)
  size_t tap_strangers_ = 0;                             // GUARDED_BY(notifier_)
  std::vector<int16_t> recorded_samples_;                // GUARDED_BY(notifier_)
  std::chrono::steady_clock::time_point first_frame_;    // GUARDED_BY(notifier_)
  std::vector<size_t> per_second_;                       // GUARDED_BY(notifier_)
  std::vector<EngineMediaExchange::HeardLevel> levels_;  // GUARDED_BY(notifier_)
};

// Each side's tone as sent, at kHeardRate: long enough to score `count`
// samples heard at any delay the scoring searches.
std::vector<int16_t> sentTone(double hz, size_t count, const SegmentalSnrOptions& options) {
  std::vector<int16_t> tone(count + options.max_initial_delay + options.max_delay_change);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(kToneAmplitude *
                                   std::sin(2.0 * kPi * hz * static_cast<double>(i) / kHeardRate));
  }
  return tone;
}

// The tone at `hz` in `count` samples against the rest, in dB: the
// least-squares sinusoid at that frequency over what is left. The windows
// hold whole periods of both tones, so the fit is exact.
double toneSnrDb(const int16_t* samples, size_t count, double hz) {
  double s = 0;
  double c = 0;
  double total = 0;
  for (size_t i = 0; i < count; ++i) {
    const double phase = 2.0 * kPi * hz * static_cast<double>(i) / kHeardRate;
    const double x = samples[i];
    s += x * std::sin(phase);
    c += x * std::cos(phase);
    total += x * x;
  }
  const double n = static_cast<double>(count);
  const double tone = 2.0 * (s * s + c * c) / n;
  const double rest = std::max(total - tone, 1e-9);
  return tone <= 0 ? -99 : 10.0 * std::log10(tone / rest);
}

// What was heard past its first half second (the stream's start-up): the
// median level (dBFS) and tone figure of its 100 ms windows, so that a few
// windows concealed on a loaded machine do not decide.
void scoreHeard(const std::vector<int16_t>& heard, double hz, EngineReceipt* r) {
  r->heardSamples = heard.size();
  constexpr size_t kWindow = kHeardRate / 10;
  std::vector<double> levels;
  std::vector<double> tones;
  for (size_t at = kHeardRate / 2; at + kWindow <= heard.size(); at += kWindow) {
    double power = 0;
    for (size_t i = 0; i < kWindow; ++i)
      power += static_cast<double>(heard[at + i]) * heard[at + i];
    const double rms = std::sqrt(power / kWindow);
    levels.push_back(rms <= 0 ? -99 : 20.0 * std::log10(rms / 32768.0));
    tones.push_back(toneSnrDb(heard.data() + at, kWindow, hz));
  }
  if (tones.empty()) return;
  std::sort(levels.begin(), levels.end());
  std::sort(tones.begin(), tones.end());
  r->heardLevelDb = levels[levels.size() / 2];
  r->toneSnrDb = tones[tones.size() / 2];
  const std::vector<int16_t> settled(heard.begin() + kHeardRate / 2, heard.end());
  const SegmentalSnrOptions options;
  const SegmentalSnr snr =
      alignedSegmentalSnr(sentTone(hz, settled.size(), options), settled, options);
  r->heardSnrDb = snr.mean_db;
  r->heardSnrSegments = snr.segment_db.size();
}

// What one side rendered of the other's pattern: each frame of the right
// size paired, in order, with the source it matches best.
// `sources` gets, for each frame of the right size, the index of its source
// (an unpaired one: the last paired source, or 0).
void pairFrames(const std::vector<RenderedFrames::Frame>& frames, uint32_t from,
                const std::vector<uint8_t>& source, const std::vector<bool>& late, EngineReceipt* p,
                std::vector<int>* sources) {
  for (const RenderedFrames::Frame& f : frames) {
    if (f.uid != from) continue;
    // Lined up with the audio played: a wall-clock time near the frame's
    // arrival.
    if (std::abs(f.renderTimeMs - f.arrivalMs) <= 2000) ++p->syncedRenderTimes;
  }
  // Without the sources (the other process pairs them) nothing is paired.
  const int count =
      source.size() >= late.size() * kVideoFrameBytes ? static_cast<int>(late.size()) : 0;
  int previous = -1;
  int first = -1;
  double sum = 0;
  for (const RenderedFrames::Frame& f : frames) {
    if (f.uid != from) {
      ++p->strangers;
      continue;
    }
    ++p->rendered;
    if (f.width != kVideoWidth || f.height != kVideoHeight || f.i420.size() != kVideoFrameBytes) {
      ++p->wrongSize;
      continue;
    }
    // Frames render in order: the source is the best match after the
    // previous one's, at most a second on (the first may be any); the
    // pattern differs from frame to frame, so a wider search only costs
    // time.
    const int from_index = previous + 1;
    const int to_index = previous < 0 ? count - 1 : std::min(count - 1, previous + kVideoFps);
    int index = -1;
    double best = -1;
    for (int k = from_index; k <= to_index; ++k) {
      const double psnr =
          i420Psnr(source.data() + static_cast<size_t>(k) * kVideoFrameBytes, f.i420.data());
      if (psnr > best) {
        best = psnr;
        index = k;
      }
    }
    if (index < 0) {
      sources->push_back(std::max(previous, 0));
      continue;
    }
    sources->push_back(index);
    if (first < 0) first = index;
    previous = index;
    ++p->paired;
    sum += best;
    p->worstPsnr = std::min(p->worstPsnr, best);
  }
  p->firstPairedSource = first;
  if (first >= 0) {
    for (int k = first; k < count; ++k) {
      if (late[static_cast<size_t>(k)]) {
        ++p->late;
      } else {
        ++p->expected;
      }
    }
  }
  p->averagePsnr = p->paired == 0 ? 0 : sum / static_cast<double>(p->paired);
}

}  // namespace

// One engine and what it sends and receives.
struct EngineMediaExchange::Side {
  uint32_t uid = 0;
  uint32_t otherUid = 0;
  double hz = 0;
  rtc::RtcEngine* engine = nullptr;
  rtc::IMediaEngine* media = nullptr;
  bool video = true;
  bool microphone = false;
  bool lean = false;
  // Joins only when runFor() says so; when that was (steady ms).
  bool late = false;
  std::atomic<int64_t> joinAskedMs{0};
  // The pattern frame after the last one pushed.
  std::atomic<int> nextFrame{0};
  int audioScenario = 0;
  std::string audioOptions;
  int audioProfile = -1;
  std::string parameters;
  // How much of the other was heard when the pushes ended: the score ends
  // there (later frames may be the other's silence).
  size_t heardEnd = 0;
  MediaEvents events;
  // When this side called joinChannel.
  std::chrono::steady_clock::time_point joinCalled;
  RenderedFrames rendered;
  HeardAudio heard;
  std::vector<uint8_t> pattern;
  // The source of each rendered frame at 640x360, as the last receipt
  // paired them.
  std::vector<int> pairedSources;
  rtc::RtcConnectionImpl* connection = nullptr;
  std::function<std::string(rtc::RtcEngine*)> beforeJoin;
  bool userAccounts = false;
  int pushAudioFailures = 0;
  int pushVideoFailures = 0;
  // Under stampFrames(): each push's time (steady ms) and pattern frame,
  // by push number, and the frame being stamped (the pushing thread's).
  bool stamped = false;
  struct Pushed {
    int64_t atMs = 0;
    int frame = 0;
  };
  mutable std::mutex pushesMutex;
  std::vector<Pushed> pushes;  // GUARDED_BY(pushesMutex)
  std::vector<uint8_t> stampedFrame;

  // The pattern frame that push number `stamp` showed (any thread).
  const uint8_t* sourceOf(int stamp) const {
    std::lock_guard<std::mutex> lock(pushesMutex);
    if (stamp < 0 || static_cast<size_t>(stamp) >= pushes.size()) return nullptr;
    return pattern.data() +
           static_cast<size_t>(pushes[static_cast<size_t>(stamp)].frame) * kVideoFrameBytes;
  }
  int64_t pushedAtMs(int stamp) const {
    std::lock_guard<std::mutex> lock(pushesMutex);
    if (stamp < 0 || static_cast<size_t>(stamp) >= pushes.size()) return 0;
    return pushes[static_cast<size_t>(stamp)].atMs;
  }

  // Starts the engine as a broadcaster with external audio and video and
  // joins: "" or what failed.
  std::string start() {
    engine = rtc::createQovixRtcEngine();
    if (engine == nullptr) return "no engine";
    rtc::RtcEngineContextEx context;
    context.eventHandler = &events;
    context.appId = kEngineAppId;
    context.channelProfile = 1;
    context.audioScenario = audioScenario;
    context.enableAudio = true;
    context.enableVideo = video;
    int result = engine->initializeEx(context);
    if (result != 0) return "initializeEx answered " + std::to_string(result);
    if (!parameters.empty() && (result = engine->setParameters(parameters.c_str())) != 0) {
      return "setParameters " + std::to_string(result);
    }
    if (video && (result = engine->enableVideo()) != 0) {
      return "enableVideo " + std::to_string(result);
    }
    if ((result = engine->setClientRole(1)) != 0) return "role " + std::to_string(result);
    // Without the microphone the tone is the only audio this side sends.
    if (!microphone && (result = engine->enableLocalAudio(false)) != 0) {
      return "enableLocalAudio " + std::to_string(result);
    }
    if (engine->queryInterface(rtc::kMediaEngineInterfaceId, reinterpret_cast<void**>(&media)) !=
            0 ||
        media == nullptr) {
      return "no media interface";
    }
    if (!microphone && (result = media->setExternalAudioSource(true, kToneRate, 1, 1)) != 0) {
      return "setExternalAudioSource " + std::to_string(result);
    }
    if (video && (result = media->setExternalVideoSource(true, false, false)) != 0) {
      return "setExternalVideoSource " + std::to_string(result);
    }
    rendered.expect(otherUid, lean);
    if (video && (result = media->registerVideoFrameObserver(&rendered)) != 0) {
      return "registerVideoFrameObserver " + std::to_string(result);
    }
    heard.expect(otherUid, lean);
    if ((result = engine->setPlaybackAudioFrameBeforeMixingParameters(kHeardRate, 1)) != 0) {
      return "setPlaybackAudioFrameBeforeMixingParameters " + std::to_string(result);
    }
    // What this side records and plays reaches the observer too.
    if ((result = engine->setRecordingAudioFrameParameters(kHeardRate, 1, 0, kHeardRate / 100)) !=
        0) {
      return "setRecordingAudioFrameParameters " + std::to_string(result);
    }
    if ((result = engine->setPlaybackAudioFrameParameters(kHeardRate, 1, 0, kHeardRate / 100)) !=
        0) {
      return "setPlaybackAudioFrameParameters " + std::to_string(result);
    }
    if ((result = media->registerAudioFrameObserver(&heard)) != 0) {
      return "registerAudioFrameObserver " + std::to_string(result);
    }
    if (audioProfile >= 0 && (result = engine->setAudioProfile(audioProfile)) != 0) {
      return "setAudioProfile " + std::to_string(result);
    }
    if (!audioOptions.empty() &&
        (result = engine->setAudioOptionParams(audioOptions.c_str())) != 0) {
      return "setAudioOptionParams " + std::to_string(result);
    }
    if (beforeJoin) {
      std::string failed = beforeJoin(engine);
      if (!failed.empty()) return failed;
    }
    return late ? "" : join();
  }

  std::string join() {
    joinCalled = std::chrono::steady_clock::now();
    joinAskedMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    if (userAccounts) {
      const int result = engine->joinChannelWithUserAccount(
          nullptr, kEngineChannel, EngineMediaExchange::userAccount(uid).c_str());
      return result == 0 ? "" : "joinChannelWithUserAccount " + std::to_string(result);
    }
    const int result = engine->joinChannel(nullptr, kEngineChannel, "", uid);
    return result == 0 ? "" : "joinChannel " + std::to_string(result);
  }

  // The main connection, to state the link's rate to its call.
  std::string findConnection() {
    auto* impl = dynamic_cast<rtc::RtcEngineImpl*>(engine);
    if (impl == nullptr || impl->channelManager() == nullptr) return "no channel manager";
    std::shared_ptr<rtc::IChannelConnection> main = impl->channelManager()->getMainConnection();
    if (!main) return "no main connection";
    connection = dynamic_cast<rtc::RtcConnectionImpl*>(main->rtcConnection().get());
    return connection == nullptr ? "no connection" : "";
  }

  void pushTone(int tick, double gain = 1.0) {
    int16_t block[kBlock];
    for (size_t i = 0; i < kBlock; ++i) {
      const size_t n = static_cast<size_t>(tick) * kBlock + i;
      block[i] = static_cast<int16_t>(
          gain * kToneAmplitude * std::sin(2.0 * kPi * hz * static_cast<double>(n) / kToneRate));
    }
    rtc::IAudioFrameObserver::AudioFrame pcm;
    pcm.samplesPerChannel = static_cast<int32_t>(kBlock);
    pcm.bytesPerSample = 2;
    pcm.channels = 1;
    pcm.samplesPerSec = static_cast<int32_t>(kToneRate);
    pcm.buffer = block;
    if (media->pushAudioFrame(0, &pcm, false, 0, 0) != 0) ++pushAudioFailures;
  }

  void pushFrame(int frame) {
    util::ExternalVideoFrame video;
    video.format = util::ExternalVideoFrame::kI420;
    video.buffer = pattern.data() + static_cast<size_t>(frame) * kVideoFrameBytes;
    if (stamped) {
      const uint8_t* source = static_cast<const uint8_t*>(video.buffer);
      stampedFrame.assign(source, source + kVideoFrameBytes);
      uint32_t number = 0;
      {
        std::lock_guard<std::mutex> lock(pushesMutex);
        number = static_cast<uint32_t>(pushes.size());
        Pushed pushed;
        pushed.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
        pushed.frame = frame;
        pushes.push_back(pushed);
      }
      writeStamp(stampedFrame.data(), kVideoWidth, number);
      video.buffer = stampedFrame.data();
    }
    video.stride = kVideoWidth;
    video.height = kVideoHeight;
    if (media->pushVideoFrame(&video, 0) != 0) ++pushVideoFailures;
    nextFrame.store(frame + 1);
  }

  void release() {
    if (media != nullptr) media->registerAudioFrameObserver(nullptr);
    if (engine != nullptr) engine->leaveChannel();
    if (media != nullptr) {
      if (video) media->registerVideoFrameObserver(nullptr);
      media->release();
      media = nullptr;
    }
    if (engine != nullptr) engine->release(true);
    engine = nullptr;
    connection = nullptr;
  }
};

EngineMediaExchange::EngineMediaExchange() = default;

EngineMediaExchange::~EngineMediaExchange() { stop(); }

void EngineMediaExchange::useMicrophone(int index) {
  if (index == 0 || index == 1) microphone_[index] = true;
}

void EngineMediaExchange::beforeJoin(int index,
                                     std::function<std::string(rtc::RtcEngine* engine)> step) {
  before_join_[index] = std::move(step);
}

void EngineMediaExchange::recordLean() { lean_ = true; }

void EngineMediaExchange::joinLate(int index, int at_second) {
  if (index != 0 && index != 1) return;
  late_side_ = index;
  late_second_ = at_second;
}

void EngineMediaExchange::useAudioOptions(int index, const std::string& json) {
  if (index == 0 || index == 1) audio_options_[index] = json;
}

void EngineMediaExchange::useAudioProfile(int index, int profile) {
  if (index == 0 || index == 1) audio_profile_[index] = profile;
}

// Pushes one side's tone and pattern on a clock of its own thread until it
// goes: the call the other side joins is in progress.
class EngineMediaExchange::CallPusher {
 public:
  CallPusher() = default;
  ~CallPusher() { stop(); }
  CallPusher(const CallPusher&) = delete;
  CallPusher& operator=(const CallPusher&) = delete;

  void start(Side* side, int frames, bool state_link_rate) {
    thread_ = std::thread([this, side, frames, state_link_rate] {
      const auto begin = std::chrono::steady_clock::now();
      const int ticks_per_frame = 100 / kVideoFps;
      for (int tick = 0; !stopped_.load(); ++tick) {
        std::this_thread::sleep_until(begin + tick * std::chrono::milliseconds(10));
        if (state_link_rate && tick % 100 == 0) announceLinkRate(side->connection, kVideoLinkBps);
        if (!side->microphone) side->pushTone(tick);
        if (side->video && frames > 0 && tick % ticks_per_frame == 0) {
          side->pushFrame(tick / ticks_per_frame % frames);
        }
      }
    });
  }
  void stop() {
    stopped_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

std::string EngineMediaExchange::firstInCall(CallPusher* pusher) {
  Side& first = *sides_[0];
  if (!first.events.waitForLine(
          "join " + std::string(kEngineChannel) + " " + std::to_string(first.uid),
          std::chrono::seconds(60))) {
    return std::to_string(first.uid) + " did not join";
  }
  std::string found = first.findConnection();
  if (!found.empty()) return found;
  pusher->start(&first, frames_, state_link_rate_);
  return first_sending_ ? first_sending_() : "";
}

void EngineMediaExchange::useRemotePeer(uint32_t uid) { remote_uid_ = uid; }

bool EngineMediaExchange::waitForPeer(std::chrono::milliseconds limit) {
  if (!sides_[0] ||
      !sides_[0]->events.waitForLine("userJoined " + std::to_string(remote_uid_), limit)) {
    return false;
  }
  return sides_[0]->findConnection().empty();
}

EngineReceipt EngineMediaExchange::remoteReceipt(const std::string& rendered_file) {
  EngineReceipt r;
  if (!sides_[0] || !sides_[1]) return r;
  r.uid = sides_[1]->uid;
  r.fromUid = sides_[0]->uid;
  const std::vector<uint8_t> bytes = ReadBinaryFile(rendered_file);
  // A Y4M file: its header line, then each picture after a "FRAME" line.
  static const std::string kY4m = "YUV4MPEG2";
  const bool y4m =
      bytes.size() >= kY4m.size() && std::equal(kY4m.begin(), kY4m.end(), bytes.begin());
  size_t first = 0;
  size_t step = kVideoFrameBytes;
  if (y4m) {
    const auto header_end = std::find(bytes.begin(), bytes.end(), '\n');
    first = header_end == bytes.end() ? bytes.size()
                                      : static_cast<size_t>(header_end - bytes.begin()) + 1;
    first += 6;  // "FRAME\n"
    step += 6;
  }
  std::vector<RenderedFrames::Frame> frames;
  for (size_t at = first; at + kVideoFrameBytes <= bytes.size(); at += step) {
    RenderedFrames::Frame frame;
    frame.uid = r.fromUid;
    frame.width = kVideoWidth;
    frame.height = kVideoHeight;
    frame.i420.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + kVideoFrameBytes));
    frames.push_back(std::move(frame));
  }
  // Kept for writeSourcesY4m(1, ...).
  sides_[1]->pairedSources.clear();
  pairFrames(frames, r.fromUid, sides_[0]->pattern, late_, &r, &sides_[1]->pairedSources);
  return r;
}

std::string EngineMediaExchange::start(const std::string& folder, int frames) {
  // The first side's pushes while the second joins (stopped on return).
  CallPusher pusher;
  frames_ = frames;
  late_.assign(static_cast<size_t>(frames), false);
  const uint32_t uids[2] = {kEngineUidA, remote_uid_ != 0 ? remote_uid_ : kEngineUidB};
  const double tones[2] = {kEngineToneHzA, kEngineToneHzB};
  for (int k = 0; k < 2; ++k) {
    auto side = std::make_unique<Side>();
    side->uid = uids[k];
    side->otherUid = uids[1 - k];
    side->hz = tones[k];
    side->video = frames > 0;
    side->microphone = microphone_[k];
    side->beforeJoin = before_join_[k];
    side->userAccounts = user_accounts_;
    side->lean = lean_;
    side->late = late_side_ == k;
    side->audioScenario = audio_scenario_;
    side->audioOptions = audio_options_[k];
    side->audioProfile = audio_profile_[k];
    side->parameters = parameters_;
    if (only_side_ >= 0 && k != only_side_) {
      // The other process's engine.
      sides_[k] = std::move(side);
      continue;
    }
    if (!peer_of_pattern_.empty() && side->video) {
      side->pattern = ReadBinaryFile(peer_of_pattern_);
      if (side->pattern.size() != static_cast<size_t>(frames) * kVideoFrameBytes) {
        return "the pattern file " + peer_of_pattern_ + " does not hold " + std::to_string(frames) +
               " frames";
      }
    } else if (side->video) {
      // The second side's pattern is mirrored, so neither could pass for
      // the other's.
      std::string made = makePattern(folder, side->uid, k == 1, frames, &side->pattern);
      if (!made.empty()) return made;
    }
    side->stamped = stamped_;
    if (stamped_ || timed_heard_) side->heard.timeLevels();
    sides_[k] = std::move(side);
    if (k == 1 && stamped_) {
      // Both patterns are there before either side pushes.
      for (int j = 0; j < 2; ++j) {
        const Side* other = sides_[1 - j].get();
        sides_[j]->rendered.stamped([other](int stamp) { return other->sourceOf(stamp); });
      }
    }
    if (k == 1 && second_joins_call_) {
      std::string in_call = firstInCall(&pusher);
      if (!in_call.empty()) return in_call;
    }
    if (k == 1 && remote_uid_ != 0) {
      // The remote peer pushes this pattern from its own process.
      peer_pattern_file_ = folder + "/pattern_" + std::to_string(remote_uid_) + ".yuv";
      if (!WriteBinaryFile(peer_pattern_file_, sides_[1]->pattern)) {
        return "cannot write " + peer_pattern_file_;
      }
      break;
    }
    const std::string started = sides_[k]->start();
    if (!started.empty()) return std::to_string(uids[k]) + ": " + started;
  }
  if (remote_uid_ != 0) {
    const std::string joined =
        "join " + std::string(kEngineChannel) + " " + std::to_string(sides_[0]->uid);
    return sides_[0]->events.waitForLine(joined, std::chrono::seconds(60))
               ? ""
               : std::to_string(sides_[0]->uid) + " did not join";
  }
  for (auto& side : sides_) {
    // A late side and the other's meeting with it wait for runFor(); the
    // other process's engine joins on its own.
    if (side->late || side->engine == nullptr) continue;
    const std::string joined =
        "join " + std::string(kEngineChannel) + " " + std::to_string(side->uid);
    if (!side->events.waitForLine(joined, std::chrono::seconds(60))) {
      return std::to_string(side->uid) + " did not join";
    }
    if (late_side_ < 0 && !user_accounts_ &&
        !side->events.waitForLine("userJoined " + std::to_string(side->otherUid),
                                  std::chrono::seconds(60))) {
      return std::to_string(side->uid) + " did not see " + std::to_string(side->otherUid);
    }
    // The pusher's side found its connection before it started.
    if (side->connection != nullptr) continue;
    std::string found = side->findConnection();
    if (!found.empty()) return found;
  }
  return "";
}

void EngineMediaExchange::run(const std::function<void(int second, const EngineSecond& a,
                                                       const EngineSecond& b)>& each_second,
                              int tone_seconds, std::chrono::milliseconds settle) {
  if (!sides_[0] || !sides_[1]) return;
  for (auto& side : sides_) {
    if (side->engine != nullptr && side->connection == nullptr) return;
  }
  push(frames_, tone_seconds * 100, each_second);
  for (auto& side : sides_) side->heardEnd = side->heard.count();
  const auto pushed = static_cast<size_t>(std::count(late_.begin(), late_.end(), false));
  for (auto& side : sides_) {
    if (side->engine != nullptr) side->rendered.waitForCount(pushed, settle);
  }
}

void EngineMediaExchange::runFor(int seconds,
                                 const std::function<void(int second, const EngineSecond& a,
                                                          const EngineSecond& b)>& each_second) {
  if (!sides_[0] || !sides_[1]) return;
  for (auto& side : sides_) {
    if (!side->late && side->engine != nullptr && side->connection == nullptr) return;
  }
  push(frames_ > 0 ? seconds * kVideoFps : 0, seconds * 100, each_second);
  for (auto& side : sides_) side->heardEnd = side->heard.count();
}

void EngineMediaExchange::push(int frames, int blocks,
                               const std::function<void(int second, const EngineSecond& a,
                                                        const EngineSecond& b)>& each_second) {
  // One clock for both sides: every 10 ms a block of each tone, every
  // 1/15 s a frame of each pattern. Only a stalled thread pushes two frames
  // closer (the one it came to late, then the next on time), and the
  // track's frame-rate gate thins the second out as a camera's.
  const auto start = std::chrono::steady_clock::now();
  const auto audio_step = std::chrono::milliseconds(10);
  const auto video_step = std::chrono::microseconds(1000000 / kVideoFps);
  int tick = 0;
  int frame = 0;
  // What each side had at the last second's end, from what it had when the
  // run began: what came before (a microphone heard from the join on) is
  // no part of the run's first second.
  size_t seen_frames[2] = {0, 0};
  size_t seen_audio_frames[2] = {0, 0};
  size_t seen_samples[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    seen_frames[k] = sides_[k]->rendered.count();
    seen_audio_frames[k] = sides_[k]->heard.frameCount();
    seen_samples[k] = sides_[k]->heard.count();
  }
  auto second_of = [&](int k) {
    EngineSecond now;
    Side& side = *sides_[k];
    const size_t rendered = side.rendered.count(&now.width, &now.height);
    now.framesRendered = rendered - seen_frames[k];
    seen_frames[k] = rendered;
    std::vector<int16_t> tail;
    const size_t audio_frames = side.heard.frames(seen_samples[k], &tail);
    now.audioFrames = audio_frames - seen_audio_frames[k];
    now.audioLevelDb = rmsDb(tail.data(), tail.size());
    seen_audio_frames[k] = audio_frames;
    seen_samples[k] += tail.size();
    return now;
  };
  // Whether a side takes part yet: a late side from its join on, once its
  // connection is there.
  auto joined = [&](Side& side) {
    if (side.connection != nullptr) return true;
    if (!side.late || tick < late_second_ * 100) return false;
    if (side.joinAskedMs.load() == 0 && !side.join().empty()) return false;
    if (!side.events.waitForLine(
            "join " + std::string(kEngineChannel) + " " + std::to_string(side.uid),
            std::chrono::milliseconds(0))) {
      return false;
    }
    return side.findConnection().empty();
  };
  while (tick < blocks || frame < frames) {
    const auto audio_due = start + tick * audio_step;
    const auto video_due = start + frame * video_step;
    const bool audio_next = frame >= frames || (tick < blocks && audio_due <= video_due);
    std::this_thread::sleep_until(audio_next ? audio_due : video_due);
    // A frame this thread comes to when the next one is due already is let
    // go, as a camera delivers only its newest: pushed in a burst to catch
    // up, the frames would be thinned by the track's frame-rate gate anyway.
    const bool late = !audio_next && frame + 1 < frames &&
                      std::chrono::steady_clock::now() >= video_due + video_step;
    if (late && frame < frames_) late_[static_cast<size_t>(frame)] = true;
    for (auto& side : sides_) {
      if (side->engine == nullptr) continue;  // a remote peer pushes its own
      if (!joined(*side)) continue;
      if (!audio_next) {
        if (!late) side->pushFrame(frame % frames_);
        continue;
      }
      if (state_link_rate_ && tick % 100 == 0) announceLinkRate(side->connection, kVideoLinkBps);
      if (!side->microphone) side->pushTone(tick);
    }
    if (!audio_next) {
      ++frame;
      continue;
    }
    ++tick;
    if (each_second && tick % 100 == 0) each_second(tick / 100, second_of(0), second_of(1));
  }
}

bool EngineMediaExchange::runAudio(std::chrono::milliseconds heard,
                                   std::chrono::milliseconds limit) {
  if (!sides_[0] || !sides_[1]) return false;
  const auto needed = static_cast<size_t>(heard.count() * kHeardRate / 1000);
  const auto start = std::chrono::steady_clock::now();
  const auto step = std::chrono::milliseconds(10);
  // A caller that checks what was heard between calls (100 ms at a time)
  // would otherwise lose that time from the tones at every call.
  if (run_due_ < start - std::chrono::milliseconds(100)) run_due_ = start;
  for (int tick = 0;; ++tick) {
    // Checked every 100 ms of the clock: a tone pushed late still counts.
    if (tick % 10 == 0) {
      const size_t heard_a = sides_[0]->heard.count();
      const size_t heard_b = sides_[1]->heard.count();
      const bool done = heard_a >= needed && heard_b >= needed;
      if (done || std::chrono::steady_clock::now() - start >= limit) {
        sides_[0]->heardEnd = heard_a;
        sides_[1]->heardEnd = heard_b;
        return done;
      }
    }
    std::this_thread::sleep_until(run_due_);
    run_due_ += step;
    for (auto& side : sides_) {
      if (!side->microphone) side->pushTone(tick);
    }
  }
}

std::vector<EngineMediaExchange::StampedRender> EngineMediaExchange::stampedRenders(
    int index) const {
  if (index < 0 || index > 1 || !sides_[index]) return {};
  return sides_[index]->rendered.stampedRenders();
}

int64_t EngineMediaExchange::pushedAtMs(int index, int stamp) const {
  if (index < 0 || index > 1 || !sides_[index]) return 0;
  return sides_[index]->pushedAtMs(stamp);
}

std::vector<EngineMediaExchange::HeardLevel> EngineMediaExchange::heardLevels(int index) const {
  if (index < 0 || index > 1 || !sides_[index]) return {};
  return sides_[index]->heard.levels();
}

int64_t EngineMediaExchange::eventAtMs(int index, const std::string& line) const {
  if (index < 0 || index > 1 || !sides_[index]) return 0;
  return sides_[index]->events.atMs(line);
}

std::vector<int64_t> EngineMediaExchange::renderTimesMs(int index) const {
  if (index < 0 || index > 1 || !sides_[index]) return {};
  return sides_[index]->rendered.times();
}

int EngineMediaExchange::framesPushed(int index) const {
  if (index < 0 || index > 1 || !sides_[index]) return 0;
  return sides_[index]->nextFrame.load();
}

int64_t EngineMediaExchange::joinedAtMs(int index) const {
  if (index < 0 || index > 1 || !sides_[index]) return 0;
  return sides_[index]->joinAskedMs.load();
}

void EngineMediaExchange::pushAudio(std::chrono::milliseconds duration, double gain) {
  if (!sides_[0] || !sides_[1]) return;
  const auto start = std::chrono::steady_clock::now();
  const auto step = std::chrono::milliseconds(10);
  const int blocks = static_cast<int>(duration / step);
  for (int k = 0; k < blocks; ++k, ++push_tick_) {
    std::this_thread::sleep_until(start + k * step);
    for (auto& side : sides_) {
      if (!side->microphone) side->pushTone(push_tick_, gain);
    }
  }
}

std::vector<int16_t> EngineMediaExchange::heard(int index) const {
  if (index < 0 || index > 1 || !sides_[index]) return {};
  return sides_[index]->heard.samples();
}

std::vector<int16_t> EngineMediaExchange::recorded(int index) const {
  if (index < 0 || index > 1 || !sides_[index]) return {};
  return sides_[index]->heard.recorded();
}

void EngineMediaExchange::stallRenderer(int index, std::chrono::milliseconds hold) {
  if (index < 0 || index > 1 || !sides_[index]) return;
  sides_[index]->rendered.stallNext(hold.count());
}

bool EngineMediaExchange::waitForRendered(int index, size_t count,
                                          std::chrono::milliseconds limit) {
  if (index < 0 || index > 1 || !sides_[index]) return false;
  return sides_[index]->rendered.waitForCount(count, limit);
}

EngineReceipt EngineMediaExchange::receipt(int index, std::chrono::milliseconds limit) {
  EngineReceipt r;
  if (index < 0 || index > 1 || !sides_[index] || !sides_[1 - index]) return r;
  Side& side = *sides_[index];
  r.uid = side.uid;
  r.fromUid = side.otherUid;
  r.pushAudioFailures = side.pushAudioFailures;
  r.pushVideoFailures = side.pushVideoFailures;
  const std::string from = std::to_string(side.otherUid);
  r.audioDecoding = side.events.waitForMedia("audio " + from + " 2", limit);
  r.firstDecodedRight =
      side.video && side.events.waitForMedia("decoded " + from + " " + std::to_string(kVideoWidth) +
                                                 "x" + std::to_string(kVideoHeight),
                                             limit);
  if (r.audioDecoding) {
    r.joinToAudioDecodingMs = side.events.msSince(side.joinCalled, "audio " + from + " 2");
  }
  const std::string rendered_line =
      "rendered " + from + " " + std::to_string(kVideoWidth) + "x" + std::to_string(kVideoHeight);
  if (side.video && side.events.waitForMedia(rendered_line, limit)) {
    r.joinToFirstRenderedMs = side.events.msSince(side.joinCalled, rendered_line);
  }
  r.events = side.events.media();
  side.pairedSources.clear();
  pairFrames(side.rendered.frames(), side.otherUid, sides_[1 - index]->pattern, late_, &r,
             &side.pairedSources);
  std::vector<int16_t> heard = side.heard.samples();
  if (side.heardEnd != 0 && side.heardEnd < heard.size()) heard.resize(side.heardEnd);
  scoreHeard(heard, sides_[1 - index]->hz, &r);
  r.heardStrangers = side.heard.strangers();
  side.heard.tapped(&r.recordedFrames, &r.playedFrames, &r.tapStrangers);
  r.heardFramesPerSecond = side.heard.perSecond();
  return r;
}

namespace {

// 640x360 I420 frames as a Y4M file.
bool writeFramesY4m(const std::string& path, const std::vector<const uint8_t*>& frames) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const std::string header = "YUV4MPEG2 W" + std::to_string(kVideoWidth) + " H" +
                             std::to_string(kVideoHeight) + " F" + std::to_string(kVideoFps) +
                             ":1 Ip A1:1 C420jpeg\n";
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  for (const uint8_t* frame : frames) {
    ok = ok && std::fwrite("FRAME\n", 1, 6, file) == 6;
    ok = ok && std::fwrite(frame, 1, kVideoFrameBytes, file) == kVideoFrameBytes;
  }
  return std::fclose(file) == 0 && ok;
}

}  // namespace

bool EngineMediaExchange::writeY4m(int index, const std::string& path) {
  if (index < 0 || index > 1 || !sides_[index]) return false;
  const std::vector<RenderedFrames::Frame> frames = sides_[index]->rendered.frames();
  std::vector<const uint8_t*> kept;
  for (const RenderedFrames::Frame& f : frames) {
    if (f.uid != sides_[index]->otherUid || f.width != kVideoWidth || f.height != kVideoHeight ||
        f.i420.size() != kVideoFrameBytes) {
      continue;
    }
    kept.push_back(f.i420.data());
  }
  return writeFramesY4m(path, kept);
}

bool EngineMediaExchange::writeSourcesY4m(int index, const std::string& path) {
  if (index < 0 || index > 1 || !sides_[index] || !sides_[1 - index]) return false;
  const std::vector<uint8_t>& pattern = sides_[1 - index]->pattern;
  std::vector<const uint8_t*> sources;
  for (int k : sides_[index]->pairedSources) {
    if (static_cast<size_t>(k + 1) * kVideoFrameBytes > pattern.size()) return false;
    sources.push_back(pattern.data() + static_cast<size_t>(k) * kVideoFrameBytes);
  }
  return writeFramesY4m(path, sources);
}

bool EngineMediaExchange::writeHeardWav(int index, const std::string& path) {
  if (index < 0 || index > 1 || !sides_[index]) return false;
  const std::vector<int16_t> samples = sides_[index]->heard.samples();
  webrtc::WavWriter wav(path, kHeardRate, 1);
  if (!wav.accepting()) return false;
  wav.WriteSamples(samples.data(), samples.size());
  const bool written = wav.accepting();
  wav.Close();
  return written;
}

rtc::RtcEngine* EngineMediaExchange::engine(int index) const {
  return index >= 0 && index <= 1 && sides_[index] ? sides_[index]->engine : nullptr;
}

rtc::RtcConnectionImpl* EngineMediaExchange::connection(int index) const {
  return index >= 0 && index <= 1 && sides_[index] ? sides_[index]->connection : nullptr;
}

bool EngineMediaExchange::leave(int index, int32_t unmute[4]) {
  rtc::RtcEngine* side_engine = engine(index);
  if (side_engine == nullptr || side_engine->leaveChannel() != 0) return false;
  MediaEvents& events = sides_[index]->events;
  if (!events.waitForLine("leave")) return false;
  for (const std::string& line : events.media()) {
    if (line.rfind("leave ", 0) != 0) continue;
    return sscanf(line.c_str(), "leave %d %d %d %d", &unmute[0], &unmute[1], &unmute[2],
                  &unmute[3]) == 4;
  }
  return false;
}

void EngineMediaExchange::stop() {
  for (auto& side : sides_) {
    if (side) side->release();
    side.reset();
  }
}

}  // namespace testing
}  // namespace qovix
