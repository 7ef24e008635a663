#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_impl.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_client_context.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_raw_codec.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr char kTag[] = "[RtmpSender]";
constexpr char kSendWorkerName[] = "RtmpSendWorker";
constexpr int32_t kBufferLimit = 500;
constexpr int kSendQueuePriority = 3;
constexpr uint32_t kSendQueueCapacity = 1000;
constexpr int kAlwaysLoggedFrames = 4;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Failures of the connection itself (socket, chunk stream, protocol): a
// message may have gone out in part, so the stream cannot go on. Frame
// parsing failures (3000 and above) only cost their frame.
bool isConnectionError(int ret) { return ret > 0 && ret < 3000; }

uint8_t* copyFrame(const uint8_t* data, size_t size) {
  auto* copy = static_cast<uint8_t*>(malloc(size));
  if (copy != nullptr) memcpy(copy, data, size);
  return copy;
}

}  // namespace

RtmpSenderImpl::RtmpSenderImpl()
    : random_(std::random_device{}()),
      observers_(commons::ObserverManager<IRtmpSenderObserver>::create()) {
  commons::MutexLock lock(&blocks_mutex_);
  audio_blocks_.reserve(kKeptAudioBlocks);
}

RtmpSenderImpl::~RtmpSenderImpl() {
  commons::log(commons::kLogInfo, "%s %s dtor", kTag, "~RtmpSenderImpl");
  commons::MutexLock lock(&blocks_mutex_);
  for (uint8_t* block : audio_blocks_) free(block);
}

uint8_t* RtmpSenderImpl::copyAudio(const uint8_t* data, size_t size) {
  if (size > kAudioBlockBytes) return copyFrame(data, size);
  uint8_t* block = nullptr;
  {
    commons::MutexLock lock(&blocks_mutex_);
    if (!audio_blocks_.empty()) {
      block = audio_blocks_.back();
      audio_blocks_.pop_back();
    }
  }
  if (block == nullptr) block = static_cast<uint8_t*>(malloc(kAudioBlockBytes));
  if (block != nullptr) memcpy(block, data, size);
  return block;
}

void RtmpSenderImpl::dropFrame(const RtmpStreamingFrame& frame) {
  // Every audio frame that fits was copied into a whole block.
  if (!frame.isVideo && frame.size <= kAudioBlockBytes && frame.data != nullptr) {
    commons::MutexLock lock(&blocks_mutex_);
    if (audio_blocks_.size() < kKeptAudioBlocks) {
      audio_blocks_.push_back(frame.data);
      return;
    }
  }
  free(frame.data);
}

int64_t RtmpSenderImpl::backoffMs(int attempt, std::mt19937* random) {
  int64_t base = 1000;
  for (int i = 2; i < attempt && base < 8000; ++i) base *= 2;
  std::uniform_real_distribution<double> spread(-0.2, 0.2);
  const int64_t delay = static_cast<int64_t>(static_cast<double>(base) * (1.0 + spread(*random)));
  return delay < 1000 ? 1000 : delay;
}

int RtmpSenderImpl::initialize(const RtmpSenderConfig& config) {
  QOVIX_API_TRACE(this, "width:%d, height:%d, sampleRate:%d", config.width, config.height,
                  config.audioSampleRate);
  commons::log(commons::kLogInfo,
               "%s %s video(%dx%d@%d) audio(sample rate: %d, channels: %d, bytes per sample:%d)",
               kTag, "Initialize", config.width, config.height, config.frameRate,
               config.audioSampleRate, config.audioChannels, config.audioBytesPerSample);
  // The AAC sequence header names 11025, 22050 or 44100 Hz (from the FLV
  // rate code); any other rate would be played at a wrong speed.
  if (config.audioSampleRate != 11025 && config.audioSampleRate != 22050 &&
      config.audioSampleRate != 44100) {
    commons::log(commons::kLogError, "%s %s: audio sample rate %d not supported", kTag,
                 "Initialize", config.audioSampleRate);
    return kRtmpSenderInvalidArgument;
  }
  if (send_worker_) return kRtmpSenderOk;
  commons::UtilitiesContext* runtime = commons::utilitiesContext();
  if (runtime == nullptr || !runtime->threadPool) return kRtmpSenderNoWorker;
  std::shared_ptr<commons::BaseWorker> worker =
      runtime->threadPool->getOrCreateWorker(kSendWorkerName, 0);
  if (!worker) return kRtmpSenderNoWorker;
  config_ = config;
  send_worker_ = worker;
  buffer_ = std::make_unique<RtmpStreamingBuffer>(send_worker_, kBufferLimit);
  send_worker_->syncCall(QOVIX_FROM_HERE, [this] {
    struct event_base* base =
        send_worker_->ioEngine() != nullptr ? send_worker_->ioEngine()->base() : nullptr;
    if (base == nullptr) return 0;
    auto queue = std::make_unique<commons::EventAsyncQueue>(
        base, [](commons::async_queue_task& task) { task.function(); }, "");
    if (queue->isClosed()) return 0;
    queue->setPriority(kSendQueuePriority);
    queue->setCapacity(kSendQueueCapacity);
    send_queue_owner_ = std::move(queue);
    send_queue_.store(send_queue_owner_.get());
    return 0;
  });
  acquireRtmpLogBridge();
  bridge_acquired_ = true;
  return kRtmpSenderOk;
}

int RtmpSenderImpl::start(const std::string& url) {
  const std::string shown = rtmpUrlForLog(url);
  QOVIX_API_TRACE(this, "url:%s", shown.c_str());
  commons::log(commons::kLogInfo, "%s %s, url: %s", kTag, "Start", shown.c_str());
  if (!send_worker_) return kRtmpSenderNoWorker;
  return send_worker_->asyncCall(QOVIX_FROM_HERE, [this, url] { openTask(url); });
}

void RtmpSenderImpl::stop() {
  QOVIX_API_TRACE(this, nullptr);
  commons::log(commons::kLogInfo, "%s %s", kTag, "Stop");
  if (send_worker_) send_worker_->asyncCall(QOVIX_FROM_HERE, [this] { closeTask(); });
}

void RtmpSenderImpl::teardownOnWorker() {
  send_queue_.store(nullptr);
  send_queue_owner_.reset();  // queued sends are dropped unrun
  commons::log(commons::kLogInfo, "%s sending queue released", kTag);
  stopReconnecting();
  started_ = false;
  if (context_ != nullptr) closeContext();
  commons::log(commons::kLogInfo, "%s sender tasks flushed", kTag);
}

void RtmpSenderImpl::release() {
  QOVIX_API_TRACE(this, nullptr);
  commons::log(commons::kLogInfo, "%s %s", kTag, "Release");
  // No observer hears from this sender once release has returned.
  observers_->removeObserver(nullptr);
  if (!send_worker_) {
    delete this;
    return;
  }
  // Whoever finishes second (this call after its wait, or the teardown task
  // when the wait ran out while the worker was blocked on the network)
  // frees the sender.
  auto handoff = std::make_shared<std::atomic<int>>(0);
  auto finish = [this] {
    buffer_.reset();
    if (bridge_acquired_) releaseRtmpLogBridge();
    bridge_acquired_ = false;
    delete this;
  };
  // The teardown is posted, not a synchronous call: a synchronous call may be
  // served ahead of tasks already queued (stop's close task, say), which
  // would then run on a freed sender.
  auto done = std::make_shared<commons::OneShotEvent>();
  const bool on_worker = send_worker_->onOwnThread();
  const int posted = send_worker_->asyncCall(QOVIX_FROM_HERE, [this, handoff, finish, done] {
    teardownOnWorker();
    if (handoff->exchange(1) == 2) {
      finish();
      return;
    }
    done->set();
  });
  if (posted != 0) {
    // The worker has stopped: nothing of this sender can run there any more.
    teardownOnWorker();
    finish();
    return;
  }
  if (!on_worker && done->wait(kReleaseWaitMs) == commons::kWaitOk) {
    finish();
    return;
  }
  if (!on_worker) {
    commons::log(commons::kLogWarning, "%s %s: send worker busy, the sender is freed there", kTag,
                 "Release");
  }
  if (handoff->exchange(2) == 1) finish();
}

int RtmpSenderImpl::sendAudioFrame(const uint8_t* data, size_t size, uint64_t pts) {
  if (!started_.load()) return kRtmpSenderNotStarted;
  if (size == 0 || data == nullptr) return kRtmpSenderOk;
  RtmpStreamingFrame frame;
  frame.data = copyAudio(data, size);
  if (frame.data == nullptr) return kRtmpSenderOk;
  frame.size = size;
  frame.pts = static_cast<uint32_t>(pts);
  frame.isKeyFrame = false;
  frame.isVideo = false;
  if (buffer_->pushFrame(frame) != 0) dropFrame(frame);
  scheduleSend();
  return kRtmpSenderOk;
}

int RtmpSenderImpl::sendVideoFrame(const uint8_t* data, size_t size, uint64_t pts, bool key) {
  if (size == 0 || data == nullptr || !started_.load()) return kRtmpSenderNotStarted;
  RtmpStreamingFrame frame;
  frame.data = copyFrame(data, size);
  if (frame.data == nullptr) return kRtmpSenderOk;
  frame.size = size;
  frame.pts = static_cast<uint32_t>(pts);
  frame.isKeyFrame = key;
  frame.isVideo = true;
  if (buffer_->pushFrame(frame) != 0) free(frame.data);
  scheduleSend();
  return kRtmpSenderOk;
}

void RtmpSenderImpl::scheduleSend() {
  commons::EventAsyncQueue* queue = send_queue_.load();
  if (queue == nullptr || send_scheduled_.exchange(true)) return;
  if (queue->post([this] { trySendPacket(); }) != 0) send_scheduled_ = false;
}

int RtmpSenderImpl::writeFlv(const std::string& path, bool audio, bool video) {
  commons::log(commons::kLogInfo, "%s write flv, file:%s audio:%d video:%d", kTag, path.c_str(),
               audio ? 1 : 0, video ? 1 : 0);
  if (!send_worker_) return kRtmpSenderNoWorker;
  return send_worker_->asyncCall(QOVIX_FROM_HERE, [this] {
    commons::log(commons::kLogInfo, "%s write flv file, stream opened: %d", kTag,
                 context_ != nullptr ? 1 : 0);
  });
}

void RtmpSenderImpl::closeFlv() {
  commons::log(commons::kLogInfo, "%s write flv close", kTag);
  if (send_worker_) send_worker_->asyncCall(QOVIX_FROM_HERE, [] {});
}

int RtmpSenderImpl::registerRtmpSenderObserver(IRtmpSenderObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  commons::log(commons::kLogInfo, "%s %s %p", kTag, "RegisterRtmpSenderObserver",
               static_cast<void*>(observer));
  if (observer == nullptr) return kRtmpSenderInvalidArgument;
  observers_->addObserver(observer);
  return observers_->size();
}

int RtmpSenderImpl::unregisterRtmpSenderObserver(IRtmpSenderObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  commons::log(commons::kLogInfo, "%s %s %p", kTag, "UnregisterRtmpSenderObserver",
               static_cast<void*>(observer));
  if (observer == nullptr) return kRtmpSenderInvalidArgument;
  return observers_->removeObserver(observer);
}

void RtmpSenderImpl::onStreamingBufferStateChanged(int state) {
  observers_->asyncNotify(QOVIX_FROM_HERE, [state](IRtmpSenderObserver* observer) {
    observer->onStreamingBufferStateChanged(state);
  });
}

void RtmpSenderImpl::setState(int state) {
  if (state == state_) return;
  state_ = state;
  // The value travels with its notification: none is lost or read late.
  observers_->asyncNotify(QOVIX_FROM_HERE, [state](IRtmpSenderObserver* observer) {
    observer->onRtmpSocketStateChanged(state);
  });
}

void RtmpSenderImpl::openTask(const std::string& url) {
  if (started_.load()) {
    commons::log(commons::kLogWarning, "%s Start: already started", kTag);
    return;
  }
  url_ = url;
  stopReconnecting();
  const int ret = openRtmp();
  if (ret != 0) {
    setState(kRtmpSenderStateOpenFailed);
    commons::log(commons::kLogError, "%s Failed to open for write: %d", kTag, ret);
    return;
  }
  started_ = true;
  frame_counter_ = 0;
  buffer_->registerRtmpStreamingBufferObserver(this);
  setState(kRtmpSenderStateOpened);
  commons::log(commons::kLogInfo, "%s Open for write successfully", kTag);
}

int RtmpSenderImpl::openRtmp() {
  commons::log(commons::kLogInfo, "%s %s rtmp url: %s", kTag, "OpenRtmp",
               rtmpUrlForLog(url_).c_str());
  context_ = Context::create(url_);
  if (context_ == nullptr) {
    commons::log(commons::kLogError, "%s failed to create rtmp protocol stack", kTag);
    return kRtmpSenderFailed;
  }
  commons::log(commons::kLogInfo, "%s rtmp handler created", kTag);
  Context::setTimeout(context_, kRecvTimeoutMs, kSendTimeoutMs);
  commons::log(commons::kLogInfo, "%s set timeout (recv: %d ms, send: %d ms) success", kTag,
               kRecvTimeoutMs, kSendTimeoutMs);
  // One deadline for resolve, connect, handshake, connect, publish and its
  // confirmation.
  Context::beginOpen(context_, kOpenDeadlineMs);
  int ret = Context::handshake(context_);
  if (ret != 0) {
    commons::log(commons::kLogError, "%s simple handshake failed: %d", kTag, ret);
  } else {
    commons::log(commons::kLogInfo, "%s simple handshake success", kTag);
    ret = Context::connectApp(context_);
    if (ret != 0) {
      commons::log(commons::kLogError, "%s connect vhost/app failed: %d", kTag, ret);
    } else {
      commons::log(commons::kLogInfo, "%s connect vhost/app success", kTag);
      ret = Context::publishStream(context_);
      if (ret != 0) {
        commons::log(commons::kLogError, "%s publish stream failed: %d", kTag, ret);
      } else {
        commons::log(commons::kLogInfo, "%s publish stream success", kTag);
      }
    }
  }
  if (ret != 0) {
    Context::destroy(context_);
    context_ = nullptr;
    return -ret;
  }
  Context::endOpen(context_);
  const int meta = sendMetaData();
  if (meta != 0) {
    commons::log(commons::kLogWarning, "%s failed to send meta data: %d", kTag, meta);
  } else {
    commons::log(commons::kLogInfo, "%s send meta data success", kTag);
  }
  // A new publish starts its own timeline and waits for a key frame.
  has_time_base_ = false;
  waiting_key_frame_ = true;
  up_since_ms_ = nowMs();
  commons::log(commons::kLogInfo, "%s %s done", kTag, "OpenRtmp");
  return kRtmpSenderOk;
}

int RtmpSenderImpl::sendMetaData() {
  std::vector<std::pair<std::string, std::unique_ptr<SrsAmf0Any>>> props;
  props.emplace_back("videocodecid", makeAmf0Number(7));
  props.emplace_back("audiosamplerate", makeAmf0Number(config_.audioSampleRate));
  props.emplace_back("videodatarate", makeAmf0Number(config_.videoBitrate));
  props.emplace_back("audiocodecid", makeAmf0Number(10));
  props.emplace_back("width", makeAmf0Number(config_.width));
  props.emplace_back("height", makeAmf0Number(config_.height));
  props.emplace_back("framerate", makeAmf0Number(config_.frameRate));
  props.emplace_back("audiosamplesize", makeAmf0Number(config_.audioBytesPerSample * 8));
  props.emplace_back("stereo", makeAmf0Boolean(config_.audioChannels == 2));
  return Context::onMetaData(context_, std::move(props));
}

void RtmpSenderImpl::closeContext() {
  commons::log(commons::kLogInfo, "%s %s", kTag, "CloseRtmp");
  Context::destroy(context_);
  context_ = nullptr;
  commons::log(commons::kLogInfo, "%s %s done", kTag, "CloseRtmp");
}

void RtmpSenderImpl::closeTask() {
  if (!started_.load()) {
    commons::log(commons::kLogWarning, "%s Stop: not started", kTag);
    return;
  }
  started_ = false;
  stopReconnecting();
  up_since_ms_ = 0;
  buffer_->reset();
  buffer_->unregisterRtmpStreamingBufferObserver(this);
  setState(kRtmpSenderStateClosed);
  closeContext();
}

int RtmpSenderImpl::trySendPacket() {
  int result = 0;
  if (!sendOne(&result)) {
    send_scheduled_ = false;
    return kRtmpSenderNotStarted;
  }
  // A frame that failed is dropped; the ones behind it still go (after a
  // lost connection sendOne finds the stream down and stops).
  commons::EventAsyncQueue* queue = send_queue_.load();
  if (queue != nullptr && buffer_->frameCount() > 0 &&
      queue->post([this] { trySendPacket(); }) == 0) {
    return result == 0 ? kRtmpSenderOk : kRtmpSenderNotStarted;
  }
  send_scheduled_ = false;
  // A frame pushed while the flag was still set would otherwise wait for the
  // next push.
  if (buffer_->frameCount() > 0) scheduleSend();
  return result == 0 ? kRtmpSenderOk : kRtmpSenderNotStarted;
}

bool RtmpSenderImpl::sendOne(int* result) {
  *result = 0;
  if (!started_.load() || context_ == nullptr || reconnecting_) return false;
  // The server's pings and acknowledgements, and its hang-up, are noticed
  // between frames.
  const int incoming = Context::serviceIncoming(context_);
  if (incoming != 0) {
    commons::log(commons::kLogWarning, "%s %s: connection failed while reading: %d, reconnecting",
                 kTag, "TrySendPacket", incoming);
    *result = incoming;
    closeContext();
    onConnectionLost();
    return true;
  }
  RtmpStreamingFrame frame;
  if (!buffer_->popFirstFrame(&frame)) {
    commons::log(commons::kLogDebug, "%s %s: no frame ready for sending", kTag, "TrySendPacket");
    return false;
  }
  if (frame.isVideo && waiting_key_frame_) {
    if (!frame.isKeyFrame) {
      free(frame.data);
      return true;
    }
    waiting_key_frame_ = false;
  }
  const int ret = doSendPacket(frame);
  if (ret != 0) {
    commons::log(commons::kLogError, "%s %s: failed to send %s frame, key: %d err: %d", kTag,
                 "TrySendPacket", frame.isVideo ? "video" : "audio", frame.isKeyFrame ? 1 : 0, ret);
    if (frame.isVideo) {
      // The pictures after a lost one refer to it: they wait for the next key
      // frame, including those still in the buffer's reorder window.
      if (frame.isKeyFrame) buffer_->removeTrailingPFrames();
      waiting_key_frame_ = true;
    }
    dropFrame(frame);
    *result = ret;
    if (isConnectionError(ret)) {
      commons::log(commons::kLogWarning, "%s %s: connection failed, reconnecting", kTag,
                   "TrySendPacket");
      closeContext();
      onConnectionLost();
    }
    return true;
  }
  setState(kRtmpSenderStateSending);
  dropFrame(frame);
  return true;
}

int RtmpSenderImpl::doSendPacket(const RtmpStreamingFrame& frame) {
  if (!has_time_base_) {
    has_time_base_ = true;
    time_base_ = frame.pts;
    commons::log(commons::kLogInfo, "%s %s: set relative time base as %u", kTag, "DoSendPacket",
                 time_base_);
  }
  const uint32_t timestamp = frame.pts > time_base_ ? frame.pts - time_base_ : 0;
  const bool detail =
      frame_counter_ < kAlwaysLoggedFrames || commons::shouldLog(commons::kLogVideoMetadata);
  const char* kind = frame.isVideo ? "video" : "audio";
  const int64_t began = nowMs();
  if (detail) {
    commons::log(commons::kLogDebug, "%s [%d] start sending %s frame, pts: %u size: %zu key: %d",
                 kTag, frame_counter_, kind, timestamp, frame.size, frame.isKeyFrame ? 1 : 0);
  }
  int ret = 0;
  const char* bytes = reinterpret_cast<const char*>(frame.data);
  const int size = static_cast<int>(frame.size);
  if (frame.isVideo) {
    ret = Context::writeH264Frames(context_, bytes, size, timestamp, timestamp);
    if (errorIsRepeatedSps(ret) || errorIsRepeatedPps(ret)) {
      commons::log(commons::kLogDebug, "%s %s ignore duplicated sps/pps", kTag, "DoSendPacket");
      ret = 0;
    } else if (errorIsFrameBeforeSpsPps(ret)) {
      commons::log(commons::kLogWarning, "%s %s drop video frame before sps/pps", kTag,
                   "DoSendPacket");
      ret = 0;
    }
  } else {
    const uint8_t rate = config_.audioSampleRate == 11025   ? 1
                         : config_.audioSampleRate == 22050 ? 2
                                                            : 3;
    const uint8_t sample_size = config_.audioBytesPerSample == 1 ? 0 : 1;
    const uint8_t type = config_.audioChannels == 1 ? 0 : 1;
    ret = Context::writeAudioFrame(context_, kFlvSoundFormatAac, rate, sample_size, type, bytes,
                                   size, timestamp);
  }
  if (detail) {
    commons::log(commons::kLogDebug,
                 "%s [%d] finish sending %s frame, pts: %u (delta: %d), size: %zu, key: %d, "
                 "ret: %d spend %lld ms",
                 kTag, frame_counter_, kind, timestamp,
                 static_cast<int>(timestamp - last_timestamp_), frame.size,
                 frame.isKeyFrame ? 1 : 0, ret, static_cast<long long>(nowMs() - began));
  }
  last_timestamp_ = timestamp;
  ++frame_counter_;
  return ret;
}

void RtmpSenderImpl::onConnectionLost() {
  // A stream that stayed up long enough ends the last sequence of attempts;
  // one that failed soon after connecting continues it.
  if (up_since_ms_ != 0 && nowMs() - up_since_ms_ >= kStableUpMs) reconnect_count_ = 0;
  up_since_ms_ = 0;
  if (reconnect_count_ >= kMaxReconnectCount) {
    stopReconnecting();
    setState(kRtmpSenderStateReconnectFailed);
    return;
  }
  reconnecting_ = true;
  if (reconnect_count_ == 0) {
    reconnectRtmp();
  } else {
    scheduleReconnect(backoffMs(reconnect_count_ + 1, &random_));
  }
}

void RtmpSenderImpl::scheduleReconnect(int64_t delay_ms) {
  reconnect_timer_ = send_worker_->createTimer(
      [this] {
        // The timer may go from inside its own callback.
        reconnect_timer_.reset();
        reconnectRtmp();
      },
      static_cast<uint64_t>(delay_ms), false);
  // A one-shot timer is armed by hand.
  if (reconnect_timer_) reconnect_timer_->start(static_cast<uint64_t>(delay_ms));
}

void RtmpSenderImpl::stopReconnecting() {
  reconnecting_ = false;
  reconnect_count_ = 0;
  reconnect_timer_.reset();
}

void RtmpSenderImpl::reconnectRtmp() {
  if (!started_.load()) {
    stopReconnecting();
    commons::log(commons::kLogInfo, "%s no more reconnecting since streaming is stopped", kTag);
    return;
  }
  reconnecting_ = true;
  ++reconnect_count_;
  commons::log(commons::kLogWarning, "%s %s curr: %d max: %d", kTag, "ReconnectRtmp",
               reconnect_count_, kMaxReconnectCount);
  setState(kRtmpSenderStateReconnecting);
  const int ret = openRtmp();
  commons::log(commons::kLogInfo, "%s reconnect rtmp ret: %d, url: %s", kTag, ret,
               rtmpUrlForLog(url_).c_str());
  if (ret == 0) {
    // The attempt count stays until the stream has proven stable.
    reconnecting_ = false;
    reconnect_timer_.reset();
    buffer_->reset();
    setState(kRtmpSenderStateReconnected);
    send_scheduled_ = true;
    trySendPacket();
    return;
  }
  if (reconnect_count_ < kMaxReconnectCount) {
    scheduleReconnect(backoffMs(reconnect_count_ + 1, &random_));
    return;
  }
  stopReconnecting();
  setState(kRtmpSenderStateReconnectFailed);
}

int RtmpSenderImpl::flushForTesting() {
  if (!send_worker_) return kRtmpSenderNoWorker;
  return send_worker_
      ->syncCall(QOVIX_FROM_HERE,
                 [this] {
                   // A frame that fails is dropped and the ones behind it
                   // still go, as on the send queue; a lost connection
                   // leaves nothing to send.
                   int sent = 0;
                   int result = 0;
                   while (sendOne(&result)) {
                     if (result == 0) ++sent;
                   }
                   return sent;
                 })
      .valueOr(-1);
}

}  // namespace rtmp
}  // namespace qovix
