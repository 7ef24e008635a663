// The media player kit through its public entry points, on the product
// library: ffmpeg makes a short MP4 at run time (H.264 640x360 at 15 fps and
// AAC, 48 kHz stereo, holding a 1 kHz tone); a kit from
// createQovixMediaPlayerKit() opens it, reports its streams
// (getStreamCount, getStreamInfo, getDuration) and plays it to its end to
// the application's player, video frame and audio frame observers. What
// the video frame observer got is compared, in order, with ffmpeg's own
// decode of the file (PSNR); what the audio frame observer got by its
// format, its length and its share of the tone. Exits 1 when the file does
// not open or play to its end, or what the observers got is not the file's
// media.
// Usage: qovix_player_demo [--verbose] [--summary FILE] [work-folder]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "examples/demo_output.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "sek_sdk/src/media_component/media_player_kit.h"
#include "testing/audio/segmental_snr.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/recording_check.h"

namespace {

using qovix::demo::detail;
using qovix::demo::say;
using qovix::demo::text;
using qovix::media::base::MEDIA_PLAYER_ERROR;
using qovix::media::base::MEDIA_PLAYER_STATE;

constexpr char kLeg[] = "media player kit";
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kSeconds = 3;
// A decoder's pictures against the same file's decode by ffmpeg: equal but
// for rounding.
constexpr double kSameDecodePsnr = 45.0;

// The player's states and its end, for the main thread to wait on. The
// SDK's callback worker.
class PlayerEvents : public qovix::rtc::IMediaPlayerObserver {
 public:
  void onPlayerStateChanged(MEDIA_PLAYER_STATE state, MEDIA_PLAYER_ERROR error) override {
    detail("  player: state %d (error %d)\n", static_cast<int>(state), static_cast<int>(error));
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
    changed_.notify_all();
  }
  void onCompleted() override {
    detail("  player: completed\n");
    std::lock_guard<std::mutex> lock(mutex_);
    completed_ = true;
    changed_.notify_all();
  }
  // Whether `state` (or the failed state, which ends the wait) came.
  bool waitForState(MEDIA_PLAYER_STATE state) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return seen(state) || failed(); });
    return seen(state);
  }
  bool waitForCompletion(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return completed_ || failed(); }) && completed_;
  }

 private:
  bool seen(MEDIA_PLAYER_STATE state) const {
    return std::find(states_.begin(), states_.end(), state) != states_.end();
  }
  bool failed() const { return seen(qovix::media::base::PLAYER_FAILED); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MEDIA_PLAYER_STATE> states_;  // GUARDED_BY(mutex_)
  bool completed_ = false;                  // GUARDED_BY(mutex_)
};

// Every picture the kit hands its video frame observer, packed as I420.
// The player's render thread.
class SeenPictures : public qovix::rtc::IVideoFrameObserver {
 public:
  bool onFrame(const qovix::media::base::VideoFrame& frame,
               const qovix::rtc::VideoTrackInfo&) override {
    std::vector<uint8_t> picture;
    const int cw = (frame.width + 1) / 2;
    const int ch = (frame.height + 1) / 2;
    auto plane = [&picture](const uint8_t* data, int stride, int w, int h) {
      if (data == nullptr) return;
      for (int y = 0; y < h; ++y)
        picture.insert(picture.end(), data + y * stride, data + y * stride + w);
    };
    plane(frame.yBuffer, frame.yStride, frame.width, frame.height);
    plane(frame.uBuffer, frame.uStride, cw, ch);
    plane(frame.vBuffer, frame.vStride, cw, ch);
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame.width != kWidth || frame.height != kHeight ||
        picture.size() != static_cast<size_t>(kWidth * kHeight * 3 / 2)) {
      ++wrong_size_;
      return true;
    }
    pictures_.push_back(std::move(picture));
    return true;
  }
  std::vector<std::vector<uint8_t>> pictures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  int wrongSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wrong_size_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pictures_;  // GUARDED_BY(mutex_)
  int wrong_size_ = 0;                          // GUARDED_BY(mutex_)
};

// What the audio frame observer got: mixed to mono, its format, and
// frames it could not read.
struct Heard {
  std::vector<int16_t> mono;
  int rate = 0;
  int channels = 0;
  int strangers = 0;
};

// The audio the kit hands its audio frame observer. The player's audio
// thread.
class HeardAudio : public qovix::rtc::IAudioFrameObserver {
 public:
  bool onRecordAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrame(AudioFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame.buffer == nullptr || frame.channels <= 0 || frame.bytesPerSample != 2) {
      ++heard_.strangers;
      return true;
    }
    heard_.rate = frame.samplesPerSec;
    heard_.channels = frame.channels;
    const auto* samples = static_cast<const int16_t*>(frame.buffer);
    for (int i = 0; i < frame.samplesPerChannel; ++i) {
      int sum = 0;
      for (int c = 0; c < frame.channels; ++c) sum += samples[i * frame.channels + c];
      heard_.mono.push_back(static_cast<int16_t>(sum / frame.channels));
    }
    return true;
  }
  bool onMixedAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrameBeforeMixing(uint32_t, AudioFrame&) override { return true; }
  Heard heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  std::mutex mutex_;
  Heard heard_;  // GUARDED_BY(mutex_)
};

// The kit's pictures against ffmpeg's, in order: each is taken as the
// reference picture it matches best at most a second after the previous
// one's.
struct PictureScore {
  size_t paired = 0;
  double averagePsnr = 0;
  double worstPsnr = 99;
};

PictureScore scorePictures(const std::vector<std::vector<uint8_t>>& seen,
                           const qovix::testing::RecordingDecode& reference) {
  PictureScore score;
  const size_t bytes = static_cast<size_t>(kWidth * kHeight * 3 / 2);
  if (reference.width != kWidth || reference.height != kHeight) return score;
  const int count = reference.videoFrames;
  int previous = -1;
  double sum = 0;
  for (const std::vector<uint8_t>& picture : seen) {
    int best_index = -1;
    double best = -1;
    for (int k = previous + 1; k < count && k <= previous + kFps; ++k) {
      const double psnr = qovix::testing::picturePsnr(
          reference.pictures.data() + static_cast<size_t>(k) * bytes, picture.data(), bytes);
      if (psnr > best) {
        best = psnr;
        best_index = k;
      }
    }
    if (best_index < 0) continue;
    previous = best_index;
    ++score.paired;
    sum += best;
    score.worstPsnr = std::min(score.worstPsnr, best);
  }
  score.averagePsnr = score.paired == 0 ? 0 : sum / static_cast<double>(score.paired);
  return score;
}

std::string streamText(const qovix::media::base::MediaStreamInfo& info) {
  if (info.mediaStreamType == qovix::media::base::kMediaStreamTypeAudio) {
    return text("audio %s, %d Hz, %d channels, %lld ms", info.codecName, info.audioSampleRate,
                info.audioChannels, static_cast<long long>(info.duration));
  }
  if (info.videoWidth > 0) {
    return text("video %s, %dx%d at %d fps, %lld ms", info.codecName, info.videoWidth,
                info.videoHeight, info.videoFrameRate, static_cast<long long>(info.duration));
  }
  return text("stream %d of type %d (%s)", info.streamIndex, info.mediaStreamType, info.codecName);
}

}  // namespace

int main(int argc, char** argv) {
  const qovix::demo::Arguments args =
      qovix::demo::parseArguments(argc, argv, "build/demo-logs/player");
  const std::string& folder = args.folder;
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  say("== The media player kit (work files in %s)\n", folder.c_str());
  if (made) return qovix::demo::leg(kLeg, false, "cannot make " + folder) ? 0 : 1;

  // The file a user would play.
  const std::string file = folder + "/movie.mp4";
  const std::string seconds = std::to_string(kSeconds);
  const qovix::testing::PeerRun ffmpeg = qovix::testing::runPeer(
      {"ffmpeg",    "-hide_banner",
       "-nostdin",  "-loglevel",
       "error",     "-y",
       "-f",        "lavfi",
       "-i",        text("testsrc2=s=%dx%d:r=%d:d=%d", kWidth, kHeight, kFps, kSeconds),
       "-f",        "lavfi",
       "-i",        text("sine=f=1000:r=%d:d=%d", kRate, kSeconds),
       "-ac",       std::to_string(kChannels),
       "-c:v",      "libx264",
       "-preset",   "ultrafast",
       "-pix_fmt",  "yuv420p",
       "-c:a",      "aac",
       "-shortest", file},
      std::chrono::seconds(60));
  if (ffmpeg.exit_code != 0) {
    say("%s", ffmpeg.error_output.c_str());
    qovix::demo::leg(kLeg, false, "ffmpeg could not make the file");
    return 1;
  }
  say("player: ffmpeg made %s (%d s of H.264 %dx%d at %d fps and AAC %d Hz stereo, a 1 kHz tone); "
      "the kit opens and plays it\n",
      file.c_str(), kSeconds, kWidth, kHeight, kFps, kRate);
  const qovix::testing::RecordingDecode reference = qovix::testing::decodeRecording(file, folder);
  if (!reference.failure.empty()) {
    qovix::demo::leg(kLeg, false, "ffmpeg could not decode the file: " + reference.failure);
    return 1;
  }

  // The SDK's files stay in the work folder.
  std::string failed;
  if (setQovixSdkFolders(folder.c_str(), folder.c_str(), nullptr) != 0) {
    failed = "setQovixSdkFolders refused";
  }
  PlayerEvents events;
  SeenPictures seen;
  HeardAudio heard;
  qovix::rtc::IMediaPlayerKit* kit = failed.empty() ? createQovixMediaPlayerKit() : nullptr;
  if (failed.empty() && kit == nullptr) failed = "no kit";
  auto step = [&failed](bool done, const char* what) {
    if (!done && failed.empty()) failed = what;
    return failed.empty();
  };
  if (kit != nullptr) {
    step(kit->initialize(qovix::rtc::MediaPlayerKitContext()) == 0, "initialize refused");
    step(failed.empty() && kit->registerPlayerObserver(&events) == 0, "player observer refused");
    step(failed.empty() && kit->registerVideoFrameObserver(&seen) == 0, "video observer refused");
    step(failed.empty() && kit->registerAudioFrameObserver(&heard) == 0, "audio observer refused");
    step(failed.empty() && kit->open(file.c_str(), 0) == 0, "open refused");
    step(failed.empty() && events.waitForState(qovix::media::base::PLAYER_OPENED),
         "the file did not open");
    if (failed.empty()) {
      int64_t count = 0;
      int64_t duration = 0;
      kit->getStreamCount(count);
      kit->getDuration(duration);
      say("  the kit reads %lld streams, %lld ms:\n", static_cast<long long>(count),
          static_cast<long long>(duration));
      int video_streams = 0;
      int audio_streams = 0;
      for (int64_t i = 0; i < count; ++i) {
        qovix::media::base::MediaStreamInfo info{};
        if (kit->getStreamInfo(i, &info) != 0) continue;
        say("    %s\n", streamText(info).c_str());
        if (info.mediaStreamType == qovix::media::base::kMediaStreamTypeAudio &&
            info.audioSampleRate == kRate && info.audioChannels == kChannels) {
          ++audio_streams;
        } else if (info.videoWidth == kWidth && info.videoHeight == kHeight &&
                   info.videoFrameRate == kFps) {
          ++video_streams;
        }
      }
      step(video_streams == 1 && audio_streams == 1, "the streams are not the file's");
      step(std::abs(duration - kSeconds * 1000) <= 200, "the duration is not the file's");
    }
    step(failed.empty() && kit->play() == 0, "play refused");
    // Played in real time; a loaded machine takes longer.
    step(failed.empty() && events.waitForCompletion(std::chrono::seconds(30 + kSeconds)),
         "the file did not play to its end");
    kit->unregisterAudioFrameObserver(&heard);
    kit->unregisterVideoFrameObserver(&seen);
    kit->unregisterPlayerObserver(&events);
    kit->release(true);
  }

  const std::vector<std::vector<uint8_t>> pictures = seen.pictures();
  const PictureScore score = scorePictures(pictures, reference);
  const Heard got = heard.heard();
  const std::vector<int16_t>& mono = got.mono;
  const int rate = got.rate;
  const int channels = got.channels;
  const int strangers = got.strangers;
  const double tone =
      rate > 0 ? qovix::testing::goertzelShare(mono.data(), mono.size(), 1000, rate) : 0;
  const double heard_s = rate > 0 ? static_cast<double>(mono.size()) / rate : 0;
  const double reference_s =
      reference.sampleRate > 0 ? static_cast<double>(reference.audio.size()) / reference.sampleRate
                               : 0;
  say("  the video frame observer got %zu pictures at %dx%d (ffmpeg decodes %d): %zu in order, "
      "PSNR against ffmpeg's %.1f dB (worst %.1f%s)\n",
      pictures.size() + static_cast<size_t>(seen.wrongSize()), kWidth, kHeight,
      reference.videoFrames, score.paired, score.averagePsnr, score.worstPsnr,
      score.paired > 0 && score.worstPsnr >= 99 ? ": the same pictures" : "");
  say("  the audio frame observer got %.2f s at %d Hz, %d channels (ffmpeg decodes %.2f s), %.0f "
      "%% of it the 1 kHz tone\n",
      heard_s, rate, channels, reference_s, 100 * tone);
  if (failed.empty()) {
    const bool video = seen.wrongSize() == 0 && reference.videoFrames > 0 &&
                       score.paired * 10 >= static_cast<size_t>(reference.videoFrames) * 9 &&
                       score.averagePsnr >= kSameDecodePsnr;
    const bool audio = strangers == 0 && rate == kRate && channels == kChannels && tone > 0.9 &&
                       std::abs(heard_s - reference_s) <= 0.1 * reference_s;
    if (!video) failed = "the pictures are not the file's";
    if (video && !audio) failed = "the audio is not the file's";
  }
  const bool ok = failed.empty();
  qovix::demo::leg(
      kLeg, ok,
      ok ? text("%zu of %d pictures at %.1f dB against ffmpeg's decode, %.2f s of "
                "audio, tone %.0f %%",
                score.paired, reference.videoFrames, score.averagePsnr, heard_s, 100 * tone)
         : failed);
  return ok ? 0 : 1;
}
