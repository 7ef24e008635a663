#include "testing/join/video_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>

#include "libyuv/compare.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/call/rtp_transport_controller_send.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/video/video_test_support.h"

namespace qovix {
namespace testing {
namespace {

// The RTP clock's step between two frames of the pattern.
constexpr uint32_t kRtpStep = 90000 / kVideoFps;

int runOnMajor(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return task();
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, task);
  return result.ran() ? result.value : -1;
}

}  // namespace

void announceLinkRate(rtc::RtcConnectionImpl* connection, int64_t bps) {
  std::shared_ptr<rtc::ConnectionCallParts> parts = rtc::connectionCallParts(connection);
  if (parts == nullptr || parts->call == nullptr) return;
  // The send side's controller is pinned to the rate as well: its estimate
  // sets the budget of retransmissions, which would otherwise stay at the
  // start rate while the call sends at this one.
  auto* controller =
      dynamic_cast<webrtc::RtpTransportControllerSend*>(parts->call->GetSendTransportController());
  if (controller != nullptr) {
    webrtc::BitrateSettings pinned;
    pinned.min_bitrate_bps = static_cast<int>(bps);
    pinned.start_bitrate_bps = static_cast<int>(bps);
    pinned.max_bitrate_bps = static_cast<int>(bps);
    controller->SetClientBitratePreferences(pinned);
  }
  webrtc::TargetTransferRate rate;
  rate.target_rate = bps;
  rate.network_estimate.bandwidth = bps;
  // Microseconds.
  rate.network_estimate.round_trip_time = 10000;
  rate.network_estimate.bwe_period = 3000000;
  webrtc::Call* call = parts->call.get();
  ::rtc::TaskQueue* queue = controller != nullptr ? controller->WorkerQueue() : nullptr;
  if (queue == nullptr || queue->IsCurrentThread()) {
    call->HandleTargetRateUpdate(rate);
    return;
  }
  // A rate is announced on the controller's queue, as the controller
  // announces its own: the streams' allocation changes there wait on that
  // queue while the allocator is busy, so a rate handed in from another
  // thread would wait on a queue that waits on it.
  ::rtc::Event done(false, false);
  queue->Post([call, rate, &done] {
    call->HandleTargetRateUpdate(rate);
    done.Set();
  });
  done.Wait(::rtc::Event::kForever);
}

std::string makePattern(const std::string& folder, uint32_t uid, bool mirrored, int frames,
                        std::vector<uint8_t>* out) {
  const std::string file = folder + "/pattern_" + std::to_string(uid) + ".yuv";
  std::string output;
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" +
      std::to_string(kVideoWidth) + "x" + std::to_string(kVideoHeight) +
      ":rate=" + std::to_string(kVideoFps) + (mirrored ? " -vf hflip" : "") + " -frames:v " +
      std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + file + " 2>&1";
  if (RunCommand(command, &output) != 0) return "ffmpeg: " + output;
  *out = ReadBinaryFile(file);
  std::remove(file.c_str());
  if (out->size() != kVideoFrameBytes * static_cast<size_t>(frames)) {
    return "ffmpeg made " + std::to_string(out->size()) + " bytes";
  }
  return "";
}

double i420Psnr(const uint8_t* source, const uint8_t* rendered) {
  // libyuv's kernel: pairing compares every rendered frame with up to a
  // second of sources, far too slow as a plain loop in a debug build.
  const uint64_t squared =
      libyuv::ComputeSumSquareError(source, rendered, static_cast<int>(kVideoFrameBytes));
  const double mse = static_cast<double>(squared) / static_cast<double>(kVideoFrameBytes);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The renderer on a remote track: keeps every frame with its RTP (capture)
// timestamp, packed I420 at its own size (or, asked, only the timestamp and
// size). Frames arrive on the track's renderer worker.
class VideoExchange::Collector : public rtc::IVideoSinkBase {
 public:
  struct Frame {
    uint32_t timestamp = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> i420;
  };

  int onFrame(const media::base::VideoFrame& frame) override {
    (void)frame;
    return 0;
  }
  bool wantsPlainFrames() override { return false; }
  int onEngineFrame(const webrtc::VideoFrame& frame) override {
    ::rtc::scoped_refptr<webrtc::I420BufferInterface> buffer = frame.video_frame_buffer()->ToI420();
    if (buffer == nullptr) return -1;
    Frame out;
    out.timestamp = frame.timestamp();
    out.width = buffer->width();
    out.height = buffer->height();
    if (!keep_pixels_.load()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(std::move(out));
      }
      changed_.notify_all();
      return 0;
    }
    const int cw = (out.width + 1) / 2;
    const int ch = (out.height + 1) / 2;
    out.i420.reserve(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) +
                     2 * static_cast<size_t>(cw) * static_cast<size_t>(ch));
    auto plane = [&out](const uint8_t* data, int stride, int w, int h) {
      for (int y = 0; y < h; ++y)
        out.i420.insert(out.i420.end(), data + y * stride, data + y * stride + w);
    };
    plane(buffer->DataY(), buffer->StrideY(), out.width, out.height);
    plane(buffer->DataU(), buffer->StrideU(), cw, ch);
    plane(buffer->DataV(), buffer->StrideV(), cw, ch);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(out));
    }
    changed_.notify_all();
    return 0;
  }

  // Off: frames are counted with their timestamp and size, their pixels
  // are not kept.
  void keepPixels(bool keep) { keep_pixels_.store(keep); }
  bool keepsPixels() const { return keep_pixels_.load(); }

  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  // The count so far and the size of the last frame.
  size_t count(int* width, int* height) {
    std::lock_guard<std::mutex> lock(mutex_);
    *width = frames_.empty() ? 0 : frames_.back().width;
    *height = frames_.empty() ? 0 : frames_.back().height;
    return frames_.size();
  }
  // Waits at most `limit` until `n` frames were rendered.
  bool waitForCount(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return frames_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::atomic<bool> keep_pixels_{true};
};

struct VideoExchange::Side : public rtc::ILocalUserObserver, public rtc::SignalSubscriber {
  uint32_t uid = 0;
  uint32_t otherUid = 0;
  rtc::RtcConnectionImpl* connection = nullptr;
  rtc::ILocalUser* user = nullptr;
  qovix_refptr<rtc::IVideoFrameSender> sender;
  qovix_refptr<rtc::ILocalVideoTrack> track;
  bool published = false;
  bool observing = false;
  std::vector<uint8_t> pattern;
  qovix_refptr<Collector> collector{new ::rtc::RefCountedObject<Collector>()};
  std::mutex mutex;
  std::vector<qovix_refptr<rtc::IRemoteVideoTrack>> remote;
  rtc::IMediaPacketObserver* packetObserver = nullptr;
  std::atomic<uint32_t> decodedUid{0};
  std::atomic<int> decodedWidth{0};
  std::atomic<int> decodedHeight{0};

  void onUserVideoTrackSubscribed(rtc::user_id_t user_id, const rtc::VideoTrackInfo& info,
                                  const qovix_refptr<rtc::IRemoteVideoTrack>& track) override {
    (void)user_id;
    (void)info;
    if (!track) return;
    track->addRenderer(collector, rtc::POSITION_PRE_RENDERER);
    std::lock_guard<std::mutex> lock(mutex);
    if (packetObserver != nullptr) track->registerMediaPacketReceiver(packetObserver);
    remote.push_back(track);
  }
};

VideoExchange::VideoExchange(base::QovixService* service) : service_(service) {}

VideoExchange::~VideoExchange() { stop(); }

std::string VideoExchange::prepare(ToneExchange* tones, const std::string& folder, int frames) {
  if (service_ == nullptr || tones == nullptr) return "no service";
  frames_ = frames;
  qovix_refptr<rtc::IMediaNodeFactory> factory = service_->getMediaNodeFactory();
  if (!factory) return "no media node factory";
  for (int k = 0; k < 2; ++k) {
    JoinClient* client = tones->client(k);
    if (client == nullptr) return "the tone exchange is not prepared";
    auto side = std::make_unique<Side>();
    side->uid = client->uid();
    side->connection = dynamic_cast<rtc::RtcConnectionImpl*>(client->connection().get());
    if (side->connection == nullptr || side->connection->getLocalUser() == nullptr) {
      return "no local user";
    }
    side->user = side->connection->getLocalUser()->localUser();
    if (side->user == nullptr) return "no local user";
    // The second side's pattern is mirrored, so neither could pass for the
    // other's.
    std::string made = makePattern(folder, side->uid, k == 1, frames, &side->pattern);
    if (!made.empty()) return made;
    side->sender = factory->createVideoFrameSender();
    if (!side->sender) return "no video frame sender";
    side->track = service_->createCustomVideoTrack(side->sender);
    if (!side->track) return "no custom video track";
    side->track->setEnabled(true);
    if (side->user->registerLocalUserObserver(side.get()) != 0) return "observer refused";
    side->observing = true;
    Side* raw = side.get();
    rtc::CallContext* call = side->connection->getCallContext();
    if (call == nullptr) return "no call context";
    runOnMajor([raw, call] {
      call->firstVideoDecodedSignal.connect(
          raw, [raw](uint32_t uid, int32_t width, int32_t height, int32_t elapsed) {
            (void)elapsed;
            if (raw->decodedUid.load() != 0) return;
            raw->decodedWidth.store(width);
            raw->decodedHeight.store(height);
            raw->decodedUid.store(uid);
          });
      return 0;
    });
    sides_[k] = std::move(side);
  }
  sides_[0]->otherUid = sides_[1]->uid;
  sides_[1]->otherUid = sides_[0]->uid;
  return "";
}

std::string VideoExchange::publish() {
  for (auto& side : sides_) {
    if (!side) return "not prepared";
    const int result = side->user->publishVideo(side->track);
    if (result != 0) return "publish video answered " + std::to_string(result);
    side->published = true;
  }
  return "";
}

void VideoExchange::run(
    const std::function<void(int, const VideoReceipt&, const VideoReceipt&)>& each_second,
    std::chrono::milliseconds settle) {
  if (!sides_[0] || !sides_[1]) return;
  const auto interval = std::chrono::microseconds(1000000 / kVideoFps);
  auto due = std::chrono::steady_clock::now();
  const int64_t base_us = ::rtc::ClockNowMicros();
  for (int i = 0; i < frames_; ++i) {
    if (i % kVideoFps == 0) {
      for (auto& side : sides_) announceLinkRate(side->connection, kVideoLinkBps);
    }
    // The pattern's own clock: one frame every 1/15 s, never two closer
    // (a late push does not catch up in a burst, which the track's frame
    // rate gate would thin out as a camera's).
    std::this_thread::sleep_until(due);
    due = std::max(due, std::chrono::steady_clock::now()) + interval;
    for (auto& side : sides_) {
      const uint8_t* y = side->pattern.data() + static_cast<size_t>(i) * kVideoFrameBytes;
      const uint8_t* u = y + kVideoWidth * kVideoHeight;
      const uint8_t* v = u + kVideoWidth * kVideoHeight / 4;
      webrtc::VideoFrame frame(webrtc::I420Buffer::Copy(kVideoWidth, kVideoHeight, y, kVideoWidth,
                                                        u, kVideoWidth / 2, v, kVideoWidth / 2),
                               webrtc::kVideoRotation_0, 0);
      // The capture time the receiver pairs by.
      frame.set_timestamp(kRtpStep * static_cast<uint32_t>(i + 1));
      frame.set_timestamp_us(base_us + i * 1000000LL / kVideoFps);
      side->sender->sendVideoFrame(frame);
    }
    if (each_second && (i + 1) % kVideoFps == 0) {
      VideoReceipt counts[2];
      for (int k = 0; k < 2; ++k) {
        counts[k].uid = sides_[k]->uid;
        counts[k].fromUid = sides_[k]->otherUid;
        counts[k].rendered = sides_[k]->collector->count(&counts[k].width, &counts[k].height);
      }
      each_second((i + 1) / kVideoFps, counts[0], counts[1]);
    }
  }
  // What is still in flight: each side at most all the frames it was sent.
  for (auto& side : sides_) {
    side->collector->waitForCount(static_cast<size_t>(frames_), settle);
  }
}

void VideoExchange::countOnly() {
  for (auto& side : sides_) {
    if (side) side->collector->keepPixels(false);
  }
}

const std::vector<uint8_t>& VideoExchange::pattern(int index) const {
  static const std::vector<uint8_t> kNone;
  if (index < 0 || index > 1 || !sides_[index]) return kNone;
  return sides_[index]->pattern;
}

VideoReceipt VideoExchange::receipt(int index) {
  VideoReceipt r;
  if (index < 0 || index > 1 || !sides_[index] || !sides_[1 - index]) return r;
  Side& side = *sides_[index];
  const std::vector<uint8_t>& source = sides_[1 - index]->pattern;
  r.uid = side.uid;
  r.fromUid = side.otherUid;
  r.firstDecodedUid = side.decodedUid.load();
  r.firstDecodedWidth = side.decodedWidth.load();
  r.firstDecodedHeight = side.decodedHeight.load();
  rtc::LocalVideoTrackStats local;
  if (sides_[1 - index]->track && sides_[1 - index]->track->getStatistics(local)) {
    r.sent = static_cast<size_t>(std::max(local.majorValueA, 0));
  }
  {
    std::vector<qovix_refptr<rtc::IRemoteVideoTrack>> remote;
    {
      std::lock_guard<std::mutex> lock(side.mutex);
      remote = side.remote;
    }
    for (auto& track : remote) {
      rtc::RemoteVideoTrackStats stats;
      track->getStatistics(stats);
      r.decoded += static_cast<size_t>(
          std::max(stats.values[rtc::RemoteVideoTrackStats::kFramesDecoded], 0));
    }
  }
  const std::vector<Collector::Frame> frames = side.collector->frames();
  r.rendered = frames.size();
  if (frames.empty()) return r;
  r.width = frames.front().width;
  r.height = frames.front().height;
  if (!side.collector->keepsPixels()) {
    for (const Collector::Frame& f : frames) {
      if (f.width != kVideoWidth || f.height != kVideoHeight) r.sizesRight = false;
    }
    return r;
  }
  auto right_size = [](const Collector::Frame& f) {
    return f.width == kVideoWidth && f.height == kVideoHeight && f.i420.size() == kVideoFrameBytes;
  };
  // The send stream renumbers capture time from a random origin: the first
  // rendered frame's source is the one it matches best; every later frame
  // is as many 1/15 s steps on as its capture timestamp says.
  const Collector::Frame* first = nullptr;
  for (const Collector::Frame& f : frames) {
    if (right_size(f)) {
      first = &f;
      break;
    }
  }
  if (first == nullptr) {
    r.sizesRight = false;
    return r;
  }
  int first_index = 0;
  double best = -1;
  for (int i = 0; i < frames_; ++i) {
    const double psnr =
        i420Psnr(source.data() + static_cast<size_t>(i) * kVideoFrameBytes, first->i420.data());
    if (psnr > best) {
      best = psnr;
      first_index = i;
    }
  }
  std::map<int, double> by_index;
  int previous = first_index - 1;
  for (const Collector::Frame& f : frames) {
    if (!right_size(f)) {
      r.sizesRight = false;
      continue;
    }
    const int32_t steps = static_cast<int32_t>(f.timestamp - first->timestamp);
    const int at =
        first_index + static_cast<int>(std::lround(static_cast<double>(steps) / kRtpStep));
    // The track's adapter stamps a frame with the time it reached it, so a
    // frame pushed late sits a few steps off its capture slot. Frames are
    // rendered in order: the source is the best match after the previous
    // frame's, near the slot or just after the previous one.
    int index = -1;
    double psnr = -1;
    auto consider = [&](int from, int to) {
      for (int k = std::max(from, previous + 1); k <= std::min(to, frames_ - 1); ++k) {
        const double p =
            i420Psnr(source.data() + static_cast<size_t>(k) * kVideoFrameBytes, f.i420.data());
        if (p > psnr) {
          psnr = p;
          index = k;
        }
      }
    };
    consider(at - 2, at + 2);
    consider(previous + 1, previous + 3);
    if (index < 0) continue;
    previous = index;
    by_index[index] = psnr;
  }
  r.paired = by_index.size();
  r.expected = static_cast<size_t>(frames_ - first_index);
  double sum = 0;
  for (const auto& entry : by_index) {
    sum += entry.second;
    r.worstPsnr = std::min(r.worstPsnr, entry.second);
  }
  r.averagePsnr = by_index.empty() ? 0 : sum / static_cast<double>(by_index.size());
  // The sources no rendered frame was paired with, as ranges: one long run
  // is a stall, many short ones frames thinned out on the way.
  int run_from = -1;
  for (int k = first_index; k <= frames_; ++k) {
    const bool missing = k < frames_ && by_index.count(k) == 0;
    if (missing && run_from < 0) run_from = k;
    if (missing || run_from < 0) continue;
    if (!r.missing.empty()) r.missing += " ";
    r.missing += std::to_string(run_from);
    if (k - 1 > run_from) r.missing += "-" + std::to_string(k - 1);
    run_from = -1;
  }
  return r;
}

bool VideoExchange::writeY4m(int index, const std::string& path) {
  if (index < 0 || index > 1 || !sides_[index]) return false;
  const std::vector<Collector::Frame> frames = sides_[index]->collector->frames();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const std::string header = "YUV4MPEG2 W" + std::to_string(kVideoWidth) + " H" +
                             std::to_string(kVideoHeight) + " F" + std::to_string(kVideoFps) +
                             ":1 Ip A1:1 C420jpeg\n";
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  for (const Collector::Frame& f : frames) {
    // A Y4M file has one size: frames of another are left out.
    if (f.i420.size() != kVideoFrameBytes) continue;
    ok = ok && std::fwrite("FRAME\n", 1, 6, file) == 6;
    ok = ok && std::fwrite(f.i420.data(), 1, f.i420.size(), file) == f.i420.size();
  }
  return std::fclose(file) == 0 && ok;
}

void VideoExchange::observePackets(int index, rtc::IMediaPacketObserver* observer) {
  if (index < 0 || index > 1 || !sides_[index]) return;
  std::lock_guard<std::mutex> lock(sides_[index]->mutex);
  sides_[index]->packetObserver = observer;
}

void VideoExchange::stop() {
  for (auto& side : sides_) {
    if (!side) continue;
    if (side->published) side->user->unpublishVideo(side->track);
    side->published = false;
    if (side->observing) side->user->unregisterLocalUserObserver(side.get());
    side->observing = false;
    {
      std::vector<qovix_refptr<rtc::IRemoteVideoTrack>> remote;
      {
        std::lock_guard<std::mutex> lock(side->mutex);
        remote.swap(side->remote);
      }
      for (auto& track : remote) {
        track->removeRenderer(side->collector, rtc::POSITION_PRE_RENDERER);
        if (side->packetObserver != nullptr)
          track->unregisterMediaPacketReceiver(side->packetObserver);
      }
    }
    side->track = nullptr;
    side->sender = nullptr;
    // Its signal connections end on the signals' own thread.
    Side* raw = side.release();
    runOnMajor([raw] {
      delete raw;
      return 0;
    });
  }
}

}  // namespace testing
}  // namespace qovix
