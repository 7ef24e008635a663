#include "rtmp_streaming_kit/src/main/video_stream_manager.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "libyuv/convert_argb.h"
#include "media_engine2/webrtc/api/video/video_frame_buffer.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/media/engine/video_encoder_factories.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr char kTag[] = "[VideoStreamManager]";
constexpr int kLoggedFrames = 3;
constexpr int kMinHardwareDimension = 256;
constexpr uint32_t kMaxPayloadSize = 1178;
constexpr int kBitrateStepUp = 50;
constexpr int kBitrateStepDown = 100;

bool verboseFrame(int counter) { return counter <= kLoggedFrames || commons::shouldLog(0x400); }

}  // namespace

// State of one encoder set-up. The numbers are copied when it is made; the
// encoder and the frame types belong to the queue's thread.
struct RtmpVideoStreamManager::StreamEncoder {
  int width = 0;
  int height = 0;
  int framerate = 15;
  int bitrate = 800;
  int max_bitrate = 960;
  int min_bitrate = 600;
  int mode = 1;
  // Encoder queue.
  std::unique_ptr<webrtc::VideoEncoder> encoder;
  bool encoder_initialized = false;
  std::vector<webrtc::FrameType> next_frame_types{webrtc::kVideoFrameDelta};
  std::atomic<int> current_bitrate{800};
  std::atomic<int> current_frame_rate{15};
  std::atomic<bool> hardware{false};
  // Raised by the major worker, lowered by the queue.
  std::atomic<int> frames_waiting{0};
  // A key frame was dropped for a busy encoder: the next encoded frame is
  // a key frame instead, a forced one or the interval's. Encoder queue.
  bool key_carried = false;
  bool interval_key_carried = false;
  // Last, so that it goes first: no task runs once the members are gone.
  std::unique_ptr<::rtc::TaskQueue> queue;

  bool available(const char* operation) const {
    if (encoder_initialized && encoder) return true;
    commons::log(commons::kLogError, "%s %s: %s", kTag, operation,
                 encoder_initialized ? "video encoder not available!" : "not initialized!");
    return false;
  }
};

// A sink of one video source type. A track may hold it after the manager is
// gone: its frames then reach nothing.
class RtmpVideoStreamManager::Sink : public rtc::IVideoSinkBase {
 public:
  explicit Sink(SinkLink link) : link_(std::move(link)) {}
  int onFrame(const media::base::VideoFrame& frame) override {
    (void)frame;
    return kStreamFailed;
  }
  bool wantsPlainFrames() override { return false; }
  int onEngineFrame(const webrtc::VideoFrame& frame) override {
    return RtmpVideoStreamManager::frameEntry(link_, frame);
  }

 private:
  const SinkLink link_;
};

// Encoder queue: makes the encoder at the stream encoder's size and its
// current rates, replacing one made before. False when none could be made.
bool RtmpVideoStreamManager::makeEncoder(StreamEncoder* raw, webrtc::VideoEncoderFactory* factory,
                                         webrtc::VideoEncoder::Callback* callback) {
  commons::log(commons::kLogInfo, "%s initialize encoder: %dx%d@%d, bitrate: %d[%d,%d] %d", kTag,
               raw->width, raw->height, raw->framerate, raw->bitrate, raw->min_bitrate,
               raw->max_bitrate, raw->mode);
  if (raw->encoder) {
    raw->encoder->Release();
    raw->encoder.reset();
    raw->encoder_initialized = false;
  }
  bool hardware = raw->mode != 2;
  if (hardware && (raw->width < kMinHardwareDimension || raw->height < kMinHardwareDimension)) {
    commons::log(commons::kLogInfo, "%s use sw encoder for low resolution", kTag);
    hardware = false;
  }
  raw->hardware = hardware;
  webrtc::VideoCodec settings;
  settings.codecType = webrtc::kVideoCodecH264;
  settings.width = static_cast<uint16_t>(raw->width);
  settings.height = static_cast<uint16_t>(raw->height);
  settings.startBitrate = static_cast<uint32_t>(raw->current_bitrate.load());
  settings.targetBitrate = settings.startBitrate;
  settings.maxBitrate = static_cast<uint32_t>(raw->max_bitrate);
  settings.minBitrate = static_cast<uint32_t>(raw->min_bitrate);
  settings.maxFramerate = static_cast<uint32_t>(raw->framerate);
  settings.active = true;
  settings.qpMax = 51;
  settings.numberOfSimulcastStreams = 1;
  webrtc::SimulcastStream& stream = settings.simulcastStream[0];
  stream.width = settings.width;
  stream.height = settings.height;
  stream.maxFramerate = static_cast<float>(raw->framerate);
  stream.maxBitrate = settings.maxBitrate;
  stream.targetBitrate = settings.targetBitrate;
  stream.minBitrate = settings.minBitrate;
  stream.qpMax = 51;
  stream.numberOfTemporalLayers = 1;
  stream.active = true;
  settings.H264()->keyFrameInterval = 2 * raw->framerate;
  // The same choice as the format's "enable_hw_encoder"; without a
  // hardware encoder the engine's factory falls back to software.
  settings.encoder_options.use_hardware_encoder = hardware;
  raw->encoder = factory->CreateEncoder(
      webrtc::SdpVideoFormat("H264", {{"enable_hw_encoder", hardware ? "true" : "false"}}));
  if (!raw->encoder) {
    commons::log(commons::kLogError, "%s failed to create encoder", kTag);
    return false;
  }
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int result = raw->encoder->InitEncode(&settings, cores, kMaxPayloadSize);
  if (result < 0) {
    commons::log(commons::kLogError, "%s failed to init encode, codec err: %d", kTag, result);
    raw->encoder.reset();
    return false;
  }
  result = raw->encoder->RegisterEncodeCompleteCallback(callback);
  if (result < 0) {
    commons::log(commons::kLogError, "%s failed to register encode callback, codec err: %d", kTag,
                 result);
    raw->encoder->Release();
    raw->encoder.reset();
    return false;
  }
  raw->encoder_initialized = true;
  return true;
}

RtmpVideoStreamManager::RtmpVideoStreamManager(IStreamTrackHost* host,
                                               std::shared_ptr<IRtmpSender> sender,
                                               std::shared_ptr<webrtc::VideoEncoderFactory> factory)
    : host_(host),
      sender_(std::move(sender)),
      factory_(std::move(factory)),
      alive_(std::make_shared<char>(0)) {
  if (!factory_) factory_ = webrtc::CreateEngineVideoEncoderFactory();
  link_.manager = this;
  link_.alive = alive_;
  camera_sink_ = new ::rtc::RefCountedObject<Sink>(link_);
  screen_sink_ = new ::rtc::RefCountedObject<Sink>(link_);
  custom_sink_ = new ::rtc::RefCountedObject<Sink>(link_);
}

RtmpVideoStreamManager::~RtmpVideoStreamManager() {
  commons::log(commons::kLogInfo, "%s dtor", kTag);
  alive_.reset();
  if (initialized_ && stream_encoder_) {
    commons::log(commons::kLogInfo, "%s releasing video encoder", kTag);
    releaseStreamEncoder();
    commons::log(commons::kLogInfo, "%s release video encoder done", kTag);
  }
  initialized_ = false;
}

void RtmpVideoStreamManager::releaseStreamEncoder() {
  StreamEncoder* encoder = stream_encoder_.get();
  // The queue drops what it has not run when it is destroyed, so the
  // release runs and is waited for first.
  ::rtc::Event released(false, false);
  encoder->queue->Post([encoder, &released] {
    if (!encoder->encoder_initialized) {
      commons::log(commons::kLogWarning, "%s stream encoder not initialized", kTag);
    }
    if (encoder->encoder) {
      commons::log(commons::kLogInfo, "%s do release video encoder", kTag);
      encoder->encoder->Release();
      encoder->encoder.reset();
    }
    encoder->encoder_initialized = false;
    released.Set();
  });
  released.Wait(::rtc::Event::kForever);
  stream_encoder_.reset();
}

bool RtmpVideoStreamManager::checkReady(const char* operation) const {
  if (initialized_ && stream_encoder_) return true;
  commons::log(commons::kLogError, "%s %s: %s", kTag, operation,
               initialized_ ? "video stream encoder not available!" : "not initialized!");
  return false;
}

int RtmpVideoStreamManager::initialize(const VideoStreamConfiguration& config) {
  config_ = config;
  int width = config.width;
  int height = config.height;
  if (config.orientationMode == 1 && width < height) std::swap(width, height);
  if (config.orientationMode == 2 && width > height) std::swap(width, height);
  encoding_width_ = width;
  encoding_height_ = height;
  commons::log(commons::kLogInfo,
               "%s %s: %dx%d@%d (enc: %dx%d), bitrate: %d[%d,%d], orientation mode: %d", kTag,
               "initialize", config.width, config.height, config.framerate, width, height,
               config.bitrate, config.minBitrate, config.maxBitrate, config.orientationMode);
  if (initialized_ && stream_encoder_) releaseStreamEncoder();

  auto encoder = std::make_unique<StreamEncoder>();
  encoder->width = width;
  encoder->height = height;
  encoder->framerate = config.framerate;
  encoder->bitrate = config.bitrate;
  encoder->max_bitrate = config.maxBitrate;
  encoder->min_bitrate = config.minBitrate;
  encoder->mode = config.videoEncodingMode;
  encoder->queue = std::make_unique<::rtc::TaskQueue>("StreamingEncoderQueue");
  StreamEncoder* raw = encoder.get();
  std::shared_ptr<webrtc::VideoEncoderFactory> factory = factory_;
  raw->queue->Post([raw, factory, this] {
    raw->current_bitrate = raw->bitrate;
    raw->current_frame_rate = raw->framerate;
    makeEncoder(raw, factory.get(), this);
  });
  stream_encoder_ = std::move(encoder);
  initialized_ = true;
  commons::log(commons::kLogInfo, "%s successfully configures stream encoder", kTag);
  return kStreamOk;
}

int RtmpVideoStreamManager::setEnabled(int type, bool enabled) {
  commons::log(commons::kLogInfo, "%s %s enabled: %d", kTag, "setEnabled", enabled ? 1 : 0);
  if (!checkReady("setEnabled")) return kStreamNotReady;
  qovix_refptr<rtc::IVideoSinkBase> sink;
  int position = 0;
  switch (type) {
    case VIDEO_TYPE_CAMERA:
      sink = camera_sink_;
      position = rtc::POSITION_PRE_ENCODER;
      break;
    case VIDEO_TYPE_SCREEN:
      sink = screen_sink_;
      position = rtc::POSITION_POST_CAPTURER;
      break;
    case VIDEO_TYPE_CUSTOM:
      sink = custom_sink_;
      position = rtc::POSITION_PRE_ENCODER;
      break;
    default:
      commons::log(commons::kLogError, "%s failed to %s video sink", kTag,
                   enabled ? "add" : "remove");
      return kStreamNotReady;
  }
  const int result = enabled ? host_->addVideoSink(type, sink, position)
                             : host_->removeVideoSink(type, sink, position);
  if (result != 0) {
    commons::log(commons::kLogError, "%s failed to %s video sink", kTag,
                 enabled ? "add" : "remove");
  }
  return result;
}

int RtmpVideoStreamManager::publishVideo(const qovix_refptr<rtc::ILocalVideoTrack>& track) {
  commons::log(commons::kLogInfo, "%s %s: videoTrack: %p", kTag, "publishVideo",
               static_cast<void*>(track.get()));
  if (!checkReady("publishVideo")) return kStreamNotReady;
  frame_counter_ = 0;
  last_key_time_ms_ = 0;
  encoded_key_ms_ = -1;
  first_delivered_ = false;
  publishing_ = true;
  return kStreamOk;
}

int RtmpVideoStreamManager::unpublishVideo(const qovix_refptr<rtc::ILocalVideoTrack>& track) {
  commons::log(commons::kLogInfo, "%s %s: videoTrack: %p", kTag, "unpublishVideo",
               static_cast<void*>(track.get()));
  if (!checkReady("unpublishVideo")) return kStreamNotReady;
  publishing_ = false;
  return kStreamOk;
}

int RtmpVideoStreamManager::registerVideoFrameObserver(IStreamVideoFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) {
    commons::log(commons::kLogError, "%s %s: observer is null", kTag, "registerVideoFrameObserver");
    return kStreamNotReady;
  }
  observers_.add(observer);
  return kStreamOk;
}

void RtmpVideoStreamManager::unregisterVideoFrameObserver(IStreamVideoFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) {
    commons::log(commons::kLogError, "%s %s: observer is null", kTag,
                 "unregisterVideoFrameObserver");
    return;
  }
  observers_.remove(observer);
}

int RtmpVideoStreamManager::snapshot(ISnapshotCallback* callback) {
  QOVIX_API_TRACE(this, "callback: %p", static_cast<void*>(callback));
  if (callback == nullptr) {
    commons::log(commons::kLogError, "%s %s: callback is null", kTag, "snapshot");
    return kStreamNotReady;
  }
  commons::MutexLock lock(&snapshot_mutex_);
  if (std::find(snapshots_.begin(), snapshots_.end(), callback) != snapshots_.end()) {
    return kStreamOk;
  }
  // Requests wait for a frame; without frames they would pile up.
  if (static_cast<int>(snapshots_.size()) >= kMaxSnapshotRequests) {
    commons::log(commons::kLogError, "%s %s: too many pending requests", kTag, "snapshot");
    return kStreamNotReady;
  }
  snapshots_.push_back(callback);
  return kStreamOk;
}

void RtmpVideoStreamManager::adjustBitrate(int state) {
  if (!checkReady("adjustBitrate")) return;
  StreamEncoder* raw = stream_encoder_.get();
  const BitrateListener listener = listener_;
  raw->queue->Post([raw, state, listener] {
    if (!raw->available("adjustBitrate")) return;
    if (listener.bufferState) listener.bufferState(state);
    int current = raw->current_bitrate.load();
    if (state == 2 && current < raw->max_bitrate) {
      current = std::min(current + kBitrateStepUp, raw->max_bitrate);
    } else if (state == 1 && current > raw->min_bitrate) {
      current = std::max(current - kBitrateStepDown, raw->min_bitrate);
    } else {
      return;
    }
    raw->current_bitrate = current;
    commons::log(commons::kLogInfo, "%s update bitrate to %u Kbps", kTag,
                 static_cast<unsigned>(current));
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetLayerBitrate(0, 0, static_cast<uint32_t>(current) * 1000);
    raw->encoder->SetRateAllocation(allocation, static_cast<uint32_t>(raw->framerate));
    if (listener.bitrate) listener.bitrate(current);
  });
}

void RtmpVideoStreamManager::requestKeyFrame() { key_requested_ = true; }

bool RtmpVideoStreamManager::decideKeyFrame(int64_t pts_ms) {
  if (key_requested_ || last_key_time_ms_ == 0 ||
      pts_ms - last_key_time_ms_ > kKeyFrameIntervalMs) {
    key_requested_ = false;
    last_key_time_ms_ = pts_ms;
    if (commons::shouldLog(commons::kLogDebug)) {
      commons::log(commons::kLogDebug, "%s delivering key frame, pts_ms: %lld", kTag,
                   static_cast<long long>(pts_ms));
    }
    return true;
  }
  return false;
}

int RtmpVideoStreamManager::currentBitrateKbps() const {
  return stream_encoder_ ? stream_encoder_->current_bitrate.load() : 0;
}

std::pair<int, int> RtmpVideoStreamManager::encoderSize() const {
  if (!stream_encoder_) return {0, 0};
  return {stream_encoder_->width, stream_encoder_->height};
}

bool RtmpVideoStreamManager::hardwareRequested() const {
  return stream_encoder_ ? stream_encoder_->hardware.load() : false;
}

void RtmpVideoStreamManager::flushEncoderQueue() {
  if (!stream_encoder_) return;
  ::rtc::Event done(false, false);
  stream_encoder_->queue->Post([&done] { done.Set(); });
  done.Wait(::rtc::Event::kForever);
}

int RtmpVideoStreamManager::onVideoFrame(const webrtc::VideoFrame& frame) {
  return frameEntry(link_, frame);
}

int RtmpVideoStreamManager::frameEntry(const SinkLink& link, const webrtc::VideoFrame& frame) {
  int64_t pts = frame.timestamp_us() / 1000;
  if (pts == 0) pts = static_cast<int64_t>(commons::tickMs());
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return kStreamFailed;
  const webrtc::VideoFrame copy = frame;
  // The manager is destroyed on the major worker, so it is alive for the
  // task when the weak reference says so there.
  auto task = [&link, &copy, pts] {
    if (link.alive.expired()) return kStreamFailed;
    return link.manager->frameTask(copy, pts);
  };
  if (worker->onOwnThread()) return task();
  return worker->syncCall(QOVIX_FROM_HERE, task).valueOr(-1);
}

int RtmpVideoStreamManager::frameTask(const webrtc::VideoFrame& frame, int64_t pts) {
  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (!buffer) {
    commons::log(commons::kLogError, "%s %s: video_frame_buffer.get(): %p", kTag, "operator()",
                 static_cast<void*>(nullptr));
    return kStreamFailed;
  }
  ++frame_counter_;
  if (verboseFrame(frame_counter_)) {
    commons::log(commons::kLogInfo,
                 "%s onFrame-%d (type:%d, %dx%d, rotation:%d, timestamp_us:%lld, pts:%lld)", kTag,
                 frame_counter_, static_cast<int>(buffer->type()), buffer->width(),
                 buffer->height(), static_cast<int>(frame.rotation()),
                 static_cast<long long>(frame.timestamp_us()), static_cast<long long>(pts));
  }
  if (observers_.distinctCount() > 0) {
    ::rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = buffer->ToI420();
    if (i420) {
      media::base::VideoFrame plain;
      plain.type = 0;
      plain.width = i420->width();
      plain.height = i420->height();
      plain.yStride = i420->StrideY();
      plain.uStride = i420->StrideU();
      plain.vStride = i420->StrideV();
      plain.yBuffer = const_cast<uint8_t*>(i420->DataY());
      plain.uBuffer = const_cast<uint8_t*>(i420->DataU());
      plain.vBuffer = const_cast<uint8_t*>(i420->DataV());
      plain.rotation = static_cast<int32_t>(frame.rotation());
      plain.renderTimeMs = frame.render_time_ms();
      observers_.notify(
          [&plain](IStreamVideoFrameObserver* observer) { observer->onFrame(plain); });
    }
  }
  answerSnapshots(frame);
  if (publishing_) {
    const bool forced = key_requested_ || last_key_time_ms_ == 0;
    const bool key = decideKeyFrame(pts);
    webrtc::VideoFrame out = webrtc::VideoFrame::Builder()
                                 .set_video_frame_buffer(buffer)
                                 .set_rotation(frame.rotation())
                                 .set_timestamp_ms(pts)
                                 .build();
    deliverFrame(out, key, forced);
  }
  return 0;
}

void RtmpVideoStreamManager::answerSnapshots(const webrtc::VideoFrame& frame) {
  std::vector<ISnapshotCallback*> waiting;
  {
    commons::MutexLock lock(&snapshot_mutex_);
    if (snapshots_.empty()) return;
    waiting.swap(snapshots_);
  }
  ::rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  if (!i420) return;
  const int width = i420->width();
  const int height = i420->height();
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  libyuv::I420ToABGR(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                     i420->StrideV(), rgba.data(), width * 4, width, height);
  // Called without the snapshot lock: a callback may ask for the next one.
  for (ISnapshotCallback* callback : waiting) {
    callback->onSnapshot(rgba.data(), rgba.size(), width, height);
  }
}

void RtmpVideoStreamManager::deliverFrame(const webrtc::VideoFrame& frame, bool key, bool forced) {
  if (!stream_encoder_) return;
  if (!first_delivered_) {
    first_delivered_ = true;
    commons::log(commons::kLogInfo, "%s %s: post first frame (%dx%d, rotation:%d) for encode", kTag,
                 "deliverFrame", frame.width(), frame.height(), static_cast<int>(frame.rotation()));
  }
  StreamEncoder* raw = stream_encoder_.get();
  raw->frames_waiting.fetch_add(1);
  const int counter = frame_counter_;
  std::shared_ptr<webrtc::VideoEncoderFactory> factory = factory_;
  raw->queue->Post([this, raw, factory, frame, key, forced, counter] {
    if (!raw->available("postFrameForEncode")) return;
    const int waiting = raw->frames_waiting.fetch_sub(1);
    if (waiting > kMaxWaitingFrames) {
      dropped_frames_.fetch_add(1);
      // A dropped key frame is always logged, and the next frame that is
      // encoded takes its place: else the stream would wait for the next
      // scheduled key frame, and the sender drops video until one.
      if (forced) raw->key_carried = true;
      if (key) raw->interval_key_carried = true;
      if (key || verboseFrame(counter)) {
        commons::log(commons::kLogInfo,
                     "Incoming frame dropped due to that the encoder is blocked.");
      }
      return;
    }
    bool as_key = forced || raw->key_carried;
    if (!as_key && (key || raw->interval_key_carried)) {
      // The interval's key frame. The encoder also keys by its own count of
      // two seconds' frames, which on a steady clock lands just before the
      // interval's frame: when that key had not come back to the major
      // worker before this frame was decided, a second key would follow it
      // a frame or two later.
      const int64_t last = encoded_key_ms_.load();
      const int64_t since = frame.render_time_ms() - last;
      as_key = last < 0 || since < 0 || since > kKeyFrameIntervalMs;
      if (!as_key) {
        commons::log(commons::kLogInfo,
                     "%s key frame at %lld skipped, the encoder made one %lld ms before", kTag,
                     static_cast<long long>(frame.render_time_ms()), static_cast<long long>(since));
      }
    }
    raw->key_carried = false;
    raw->interval_key_carried = false;
    // A fixed orientation turns the configured size, but the source keeps
    // its own: a landscape screen under the screen's fixed portrait mode
    // gives frames the encoder would refuse, every one of them. The
    // encoder turns to the frames instead.
    if (raw->width != raw->height && frame.width() == raw->height && frame.height() == raw->width) {
      commons::log(commons::kLogInfo, "%s frames are %dx%d, encoder turned to follow them", kTag,
                   frame.width(), frame.height());
      std::swap(raw->width, raw->height);
      if (!makeEncoder(raw, factory.get(), this)) return;
      as_key = true;
    }
    raw->next_frame_types[0] = as_key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
    if (verboseFrame(counter)) {
      commons::log(commons::kLogInfo, "%s encode frame, ts: %lld", kTag,
                   static_cast<long long>(frame.render_time_ms()));
    }
    const int result = raw->encoder->Encode(frame, nullptr, &raw->next_frame_types);
    if (result < 0) commons::log(commons::kLogWarning, "%s encode error: %d", kTag, result);
  });
}

webrtc::VideoEncoder::Callback::Result RtmpVideoStreamManager::OnEncodedFrame(
    const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* codec_specific_info,
    const webrtc::RtpFragmentationHeader* fragmentation) {
  (void)codec_specific_info;
  (void)fragmentation;
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker || image.buffer == nullptr) return Result(Result::ERROR_SEND_FAILED);
  auto bytes = std::make_shared<std::vector<uint8_t>>(image.buffer, image.buffer + image._length);
  const int64_t capture_ms = image.capture_time_ms;
  const bool key = image.frame_type == webrtc::kVideoFrameKey;
  if (key) encoded_key_ms_ = capture_ms;
  std::weak_ptr<char> alive = alive_;
  const int posted = worker->asyncCall(QOVIX_FROM_HERE, [this, alive, bytes, capture_ms, key] {
    if (alive.expired()) {
      commons::log(commons::kLogWarning, "%s dead object, ignore encoder callback", kTag);
      return;
    }
    sendEncoded(*bytes, capture_ms, key);
  });
  return Result(posted == 0 ? Result::OK : Result::ERROR_SEND_FAILED);
}

void RtmpVideoStreamManager::sendEncoded(const std::vector<uint8_t>& bytes, int64_t capture_ms,
                                         bool key) {
  if (!publishing_) {
    commons::log(commons::kLogInfo, "%s ignore encoder callback, not in published state", kTag);
    return;
  }
  // The schedule follows the key frames made, which come back in order: a
  // key decided here may have been skipped on the encoder queue for the
  // encoder's own one just before.
  if (key) last_key_time_ms_ = capture_ms;
  if (!sender_) return;
  const int result =
      sender_->sendVideoFrame(bytes.data(), bytes.size(), static_cast<uint64_t>(capture_ms), key);
  ++sent_frames_;
  if (sent_frames_ <= kLoggedFrames || commons::shouldLog(0x400)) {
    commons::log(commons::kLogInfo, "%s sending encoded frame, ts:%lld len:%zu key:%d ret:%d", kTag,
                 static_cast<long long>(capture_ms), bytes.size(), key ? 1 : 0, result);
  }
}

}  // namespace rtmp
}  // namespace qovix
