#include "sek_sdk/src/main/core/video/video_remote_track.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/main/core/media_packet_observer_wrapper.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {
namespace {

int32_t low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint64_t>(value) & 0xffffffffu);
}

int32_t nowLow32() { return low32(static_cast<int64_t>(commons::tickMs())); }

std::shared_ptr<commons::BaseWorker> pooledWorker(const std::string& name) {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || context->threadPool == nullptr) return nullptr;
  return context->threadPool->getOrCreateWorker(name.c_str(), 0);
}

commons::Mutex g_maker_mutex;
VideoDecoderNodeMaker g_maker GUARDED_BY(g_maker_mutex);

}  // namespace

void setVideoDecoderNodeMaker(VideoDecoderNodeMaker maker) {
  commons::MutexLock lock(&g_maker_mutex);
  g_maker = std::move(maker);
}

std::shared_ptr<IVideoDecoderNode> makeVideoDecoderNode(
    const std::shared_ptr<commons::BaseWorker>& control_worker, uint8_t payload_type,
    bool encoded_images) {
  VideoDecoderNodeMaker maker;
  {
    commons::MutexLock lock(&g_maker_mutex);
    maker = g_maker;
  }
  return maker ? maker(control_worker, payload_type, encoded_images) : nullptr;
}

namespace {

class FirstFrameEventBridge : public IFirstFrameEvents {
 public:
  void announce(int key, const FirstFrameRecord& record) override {
    if (key != commons::kEventFrameReport) return;
    std::shared_ptr<commons::EventBus> bus = commons::processEventBus();
    if (!bus) return;
    FrameReportEvent report;
    report.kind = record.kind;
    report.origin = reinterpret_cast<uintptr_t>(record.origin);
    report.timeMs = record.timeMs;
    report.width = record.width;
    report.height = record.height;
    report.rotation = record.rotation;
    bus->post(commons::kEventFrameReport, report);
  }
};

}  // namespace

void installFirstFrameEventBridge() {
  setFirstFrameEvents(std::make_shared<FirstFrameEventBridge>());
}

// Delivered on the major worker; the back pointer is cleared there before
// the track goes.
class RemoteVideoTrackImpl::FrameReportHandler : public commons::EventHandler<FrameReportEvent> {
 public:
  explicit FrameReportHandler(RemoteVideoTrackImpl* track) : track_(track) {}
  void onEvent(const FrameReportEvent& report) override {
    if (track_ != nullptr) track_->onFrameReport(report);
  }
  void clear() { track_ = nullptr; }

 private:
  RemoteVideoTrackImpl* track_;
};

std::string RemoteVideoTrackImpl::controlWorkerName(uint32_t ssrc) {
  return controlWorkerName(std::to_string(ssrc));
}

std::string RemoteVideoTrackImpl::dataWorkerName(uint32_t ssrc) {
  return dataWorkerName(std::to_string(ssrc));
}

std::string RemoteVideoTrackImpl::controlWorkerName(const std::string& key) {
  return "RemotePipeLineControlWorker" + key;
}

std::string RemoteVideoTrackImpl::dataWorkerName(const std::string& key) {
  return "RemotePipeLineDataWorker" + key;
}

RemoteVideoTrackImpl::RemoteVideoTrackImpl(const RemoteVideoTrackConfig& config)
    : config_(config), ssrc_(config.ssrc) {
  auto build = [this] {
    const std::string key = config_.workerKey.empty() ? std::to_string(ssrc_) : config_.workerKey;
    control_worker_ = pooledWorker(controlWorkerName(key));
    data_worker_ = pooledWorker(dataWorkerName(key));
    tee_ = std::make_shared<VideoNodeTee>(control_worker_, data_worker_);
    packet_observer_ = std::make_unique<MediaPacketObserverWrapper>(control_worker_);
    report_handler_ = std::make_shared<FrameReportHandler>(this);
    if (std::shared_ptr<commons::EventBus> bus = commons::processEventBus()) {
      bus->subscribe(commons::kEventFrameReport, report_handler_, commons::majorWorker());
    }
    return 0;
  };
  // Without a major worker nothing else can reach the track yet.
  if (runOnMajor(build) != 0) build();
}

RemoteVideoTrackImpl::~RemoteVideoTrackImpl() {
  if (runOnMajor([this] {
        teardown();
        return 0;
      }) != 0) {
    teardown();
  }
}

void RemoteVideoTrackImpl::teardown() {
  if (state_.load() != kRemoteVideoStateStopped) {
    detachOnMajor({source_, sink_, 1}, 0);
  }
  if (report_handler_) report_handler_->clear();
  report_handler_.reset();
  packet_observer_.reset();
  filters_.clear();
  for (auto& entry : renderers_) {
    entry.second->disconnectSource(tee_.get());
    entry.second->stop();
  }
  renderers_.clear();
  {
    commons::MutexLock lock(&decoder_mutex_);
    decoder_.reset();
  }
  tee_.reset();
  source_.reset();
  sink_.reset();
}

int RemoteVideoTrackImpl::runOnMajor(const std::function<int()>& task) {
  return runVideoTrackTaskOnMajor(task);
}

std::vector<std::shared_ptr<IVideoTrackObserver>> RemoteVideoTrackImpl::liveObservers() {
  return observers_.live();
}

bool RemoteVideoTrackImpl::registerTrackObserver(
    const std::shared_ptr<IVideoTrackObserver>& observer) {
  return observers_.add(observer);
}

bool RemoteVideoTrackImpl::unregisterTrackObserver(IVideoTrackObserver* observer) {
  return observers_.remove(observer);
}

void RemoteVideoTrackImpl::changeState(int32_t state, int32_t reason, int32_t time_ms) {
  state_.store(state);
  const int32_t time = time_ms != 0 ? time_ms : nowLow32();
  for (const auto& observer : liveObservers()) {
    observer->onRemoteVideoStateChanged(config_.info.ownerUid, state, reason, time);
  }
}

std::shared_ptr<IVideoDecoderNode> RemoteVideoTrackImpl::currentDecoder() {
  commons::MutexLock lock(&decoder_mutex_);
  return decoder_;
}

std::shared_ptr<IVideoDecoderNode> RemoteVideoTrackImpl::createDecoderNode(
    const std::shared_ptr<commons::BaseWorker>& worker, uint8_t payload_type) {
  return makeVideoDecoderNode(worker, payload_type, false);
}

bool RemoteVideoTrackImpl::addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                                          VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "filter:%p", static_cast<void*>(filter.get()));
  (void)position;
  if (!filter) return false;
  return runOnMajor([&]() -> int {
           if (state_.load() != kRemoteVideoStateStopped) {
             commons::log(commons::kLogInfo, "Can not add filter when video pipeline is active\n");
             return errorResult(kErrFailed);
           }
           for (const auto& node : filters_) {
             if (node->filter() == filter.get()) {
               commons::log(commons::kLogError, "%s: Can not add filter if filter exists", kTag);
               return 0;
             }
           }
           commons::log(commons::kLogInfo, "%s: Add video filter %p", kTag,
                        static_cast<void*>(filter.get()));
           filters_.push_back(
               std::make_shared<VideoNodeFilter>(control_worker_, data_worker_, filter));
           return 0;
         }) == 0;
}

bool RemoteVideoTrackImpl::removeVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                                             VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "filter:%p", static_cast<void*>(filter.get()));
  (void)position;
  if (!filter) return false;
  return runOnMajor([&]() -> int {
           if (state_.load() != kRemoteVideoStateStopped) {
             commons::log(commons::kLogInfo,
                          "Can not remove filter when video pipeline is active\n");
             return errorResult(kErrFailed);
           }
           commons::log(commons::kLogInfo, "%s: Remove video filter %p", kTag,
                        static_cast<void*>(filter.get()));
           filters_.erase(std::remove_if(filters_.begin(), filters_.end(),
                                         [&](const std::shared_ptr<VideoNodeFilter>& node) {
                                           return node->filter() == filter.get();
                                         }),
                          filters_.end());
           return 0;
         }) == 0;
}

bool RemoteVideoTrackImpl::addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                                       VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "videoRenderer:%p", static_cast<void*>(sink.get()));
  (void)position;
  if (!sink) return false;
  return runOnMajor([&]() -> int {
           if (renderers_.count(sink.get()) > 0) return 0;
           auto node = std::make_shared<VideoNodeRenderer>(control_worker_, data_worker_, sink,
                                                           this, ssrc_);
           node->start();
           node->connectSource(tee_.get());
           renderers_[sink.get()] = std::move(node);
           // The call context is the attached connection's (0 before the
           // first attach).
           if (!sink->skipsStreamInfo()) sink->setStreamInfo(config_.info.ownerUid, call_context_);
           return 0;
         }) == 0;
}

bool RemoteVideoTrackImpl::removeRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                                          VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "videoRenderer:%p", static_cast<void*>(sink.get()));
  (void)position;
  if (!sink) return false;
  return runOnMajor([&]() -> int {
           auto it = renderers_.find(sink.get());
           if (it == renderers_.end()) return 0;
           it->second->disconnectSource(tee_.get());
           it->second->stop();
           renderers_.erase(it);
           return 0;
         }) == 0;
}

int RemoteVideoTrackImpl::getState() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor([this] { return state_.load(); });
}

bool RemoteVideoTrackImpl::getTrackInfo(VideoTrackInfo& info) {
  return runOnMajor([&] {
           info = config_.info;
           return 0;
         }) == 0;
}

int RemoteVideoTrackImpl::registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
  (void)receiver;
  return 0;
}

int RemoteVideoTrackImpl::unregisterVideoEncodedImageReceiver(
    IVideoEncodedImageReceiver* receiver) {
  (void)receiver;
  return 0;
}

int RemoteVideoTrackImpl::registerMediaPacketReceiver(IMediaPacketObserver* receiver) {
  return runOnMajor([&] {
    if (receiver != nullptr && packet_observer_) packet_observer_->addObserver(receiver);
    return 0;
  });
}

int RemoteVideoTrackImpl::unregisterMediaPacketReceiver(IMediaPacketObserver* receiver) {
  return runOnMajor([&] {
    if (receiver != nullptr && packet_observer_) packet_observer_->removeObserver(receiver);
    return 0;
  });
}

void RemoteVideoTrackImpl::linkChain() {
  for (size_t i = 1; i < filters_.size(); ++i) filters_[i]->connectSource(filters_[i - 1].get());
  if (!filters_.empty()) tee_->connectSource(filters_.back().get());
  // Renderers were unlinked by the last detach; a new attach brings them
  // back (connectSource only refreshes a link that exists).
  for (auto& entry : renderers_) entry.second->connectSource(tee_.get());
}

void RemoteVideoTrackImpl::unlinkChain() {
  for (size_t i = 1; i < filters_.size(); ++i) {
    filters_[i]->disconnectSource(filters_[i - 1].get());
  }
  if (!filters_.empty()) tee_->disconnectSource(filters_.back().get());
  for (auto& entry : renderers_) entry.second->disconnectSource(tee_.get());
}

bool RemoteVideoTrackImpl::attach(const RemoteVideoTrackAttachInfo& info, int32_t reason) {
  return runOnMajor([&] { return attachOnMajor(info, reason) ? 0 : -1; }) == 0;
}

bool RemoteVideoTrackImpl::attachOnMajor(const RemoteVideoTrackAttachInfo& info, int32_t reason) {
  if (state_.load() != kRemoteVideoStateStopped) {
    commons::log(commons::kLogInfo,
                 "Attach remote track to connection again when it's already attached\n");
    return true;
  }
  if (!info.source) {
    commons::log(commons::kLogWarning,
                 "%s: failed to attach remote track to connection because source is nullptr", kTag);
    return false;
  }
  if (!info.sink) {
    commons::log(commons::kLogWarning,
                 "%s: failed to attach remote track to connection because rtcp_sender is nullptr",
                 kTag);
    return false;
  }
  std::shared_ptr<IVideoDecoderNode> decoder =
      createDecoderNode(control_worker_, config_.payloadType);
  if (!decoder) {
    commons::log(commons::kLogFatal,
                 "%s: Can not attach remote track to connection because decoder create fail", kTag);
    return false;
  }
  {
    commons::MutexLock lock(&decoder_mutex_);
    decoder_ = decoder;
  }
  call_context_ = info.callContext;
  source_ = info.source;
  sink_ = info.sink;
  source_->addObserver(this);
  sink_->addObserver(this);

  SsrcRegistryEntry record;
  record.uid = config_.info.ownerUid;
  record.track = static_cast<uint32_t>(config_.info.trackId);
  record.ssrc = ssrc_;
  stream_records_.set(ssrc_, record);
  sink_->attachRegistry(&stream_records_);

  linkChain();
  decoder->setFrameOutput(filters_.empty() ? tee_->sinkPart() : filters_.front()->sinkPart());
  decoder->setRtcpSender(sink_.get());

  tee_->start();
  for (const auto& filter : filters_) filter->start();
  decoder->startNode();

  VideoReceivePipelineConfig receive;
  receive.ownerUid = config_.info.ownerUid;
  receive.localSsrc = config_.localSsrc;
  receive.ssrc = ssrc_;
  receive.genericFormat = config_.genericFormat;
  receive.syncGroup = config_.syncGroup;
  receive.synchronizer = config_.synchronizer;
  receive.streamBuilder = info.streamBuilder;
  receive.connectionValue = config_.connectionValue;
  receive.videoOptions = config_.videoOptions;
  receive.decoderFlag1 = config_.decoderFlag1;
  receive.decoderFlag2 = config_.decoderFlag2;
  receive.ccType = sink_->ccType();
  receive.streamType = config_.info.streamType;
  decoder->createReceivePipeline(receive);

  receive_stream_ = decoder->receiveStream();
  if (receive_stream_ != nullptr && info.registerPacketObserver) {
    receive_stream_->registerPacketObserver(packet_observer_.get());
  }
  // A new stream starts from no decoded frames, so its first decoded frame
  // is reported again.
  last_stats_ = RemoteVideoTrackStats();
  first_decoded_reported_ = false;
  attach_reason_ = reason;
  changeState(kRemoteVideoStateStarting, reason, 0);
  return true;
}

bool RemoteVideoTrackImpl::detach(const RemoteVideoTrackDetachInfo& info, int32_t reason) {
  return runOnMajor([&] { return detachOnMajor(info, reason) ? 0 : -1; }) == 0;
}

bool RemoteVideoTrackImpl::detachOnMajor(const RemoteVideoTrackDetachInfo& info, int32_t reason) {
  if (state_.load() == kRemoteVideoStateStopped) {
    commons::log(commons::kLogInfo, "Detach remote track from connection when it's not attached\n");
    return true;
  }
  if (!info.source) {
    commons::log(commons::kLogWarning,
                 "%s: failed to detach remote track from connection because source is nullptr",
                 kTag);
    return false;
  }
  if (!info.sink) {
    commons::log(commons::kLogWarning,
                 "%s: failed to detach remote track from connection because rtcp_sender is nullptr",
                 kTag);
    return false;
  }
  std::shared_ptr<IVideoDecoderNode> decoder = currentDecoder();
  if (!decoder) {
    commons::log(commons::kLogError,
                 "%s: failed to detach remote track from connection because decoder is nullptr",
                 kTag);
    return false;
  }
  if (receive_stream_ != nullptr) {
    receive_stream_->unregisterPacketObserver(packet_observer_.get());
    receive_stream_ = nullptr;
  }
  decoder->destroyReceivePipeline();
  decoder->stopNode();
  for (const auto& filter : filters_) filter->stop();
  tee_->stop();
  decoder->setFrameOutput(nullptr);
  decoder->setRtcpSender(nullptr);
  unlinkChain();
  {
    commons::MutexLock lock(&decoder_mutex_);
    decoder_.reset();
  }
  decoder.reset();
  // The nodes the track holds are the ones it registered with, whatever the
  // caller passed.
  source_->removeObserver(this);
  sink_->removeObserver(this);
  stream_records_.remove(ssrc_);
  sink_->detachRegistry(&stream_records_);
  source_.reset();
  sink_.reset();
  changeState(kRemoteVideoStateStopped, reason, 0);
  return true;
}

void RemoteVideoTrackImpl::detachFromNetwork() {
  runOnMajor([this] {
    detachOnMajor({source_, sink_, 2}, 0);
    return 0;
  });
}

bool RemoteVideoTrackImpl::getStatistics(RemoteVideoTrackStats& stats) {
  return runOnMajor([&] { return statisticsOnMajor(stats, nullptr) ? 0 : -1; }) == 0;
}

bool RemoteVideoTrackImpl::statisticsOnMajor(RemoteVideoTrackStats& stats,
                                             VideoReceiveStreamStats* stream_out) {
  if (state_.load() == kRemoteVideoStateStopped) return false;
  using S = RemoteVideoTrackStats;
  const uid_t uid = config_.info.ownerUid;
  stats.values[S::kUid] = static_cast<int32_t>(uid);
  VideoReceiveStreamStats stream;
  int32_t width = 0;
  int32_t height = 0;
  if (decoderStats(&stream, &width, &height)) {
    stats.values[S::kDelay] = stream.currentDelayMs;
    stats.values[S::kWidth] = width;
    stats.values[S::kHeight] = height;
    const double kbps = std::ceil(static_cast<double>(stream.totalBitrateBps) / 1000.0);
    stats.values[S::kReceivedBitrate] =
        kbps >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(std::max(0.0, kbps));
    stats.values[S::kDecoderOutputFrameRate] = stream.decodeFrameRate;
    stats.values[S::kRendererOutputFrameRate] = stream.renderFrameRate;
    stats.values[S::kPacketLossRate] = static_cast<int32_t>(stream.fractionLost * 100.0 / 255.0);
    stats.values[S::kRxStreamType] = config_.info.streamType;
    stats.values[S::kFramesDecoded] = static_cast<int32_t>(stream.framesDecoded);
    const int32_t delay = stream.decodeMs + stream.jitterBufferMs;
    const std::vector<std::shared_ptr<IVideoTrackObserver>> observers = liveObservers();
    for (const auto& observer : observers) observer->onRemoteVideoDelay(uid, delay);
    reportFirstDecodedOnce(stream, width, height);
    if (stream_out != nullptr) *stream_out = stream;
  }
  last_stats_ = stats;
  return stats.values[S::kWidth] != 0 && stats.values[S::kHeight] != 0 &&
         stats.values[S::kReceivedBitrate] != 0;
}

bool RemoteVideoTrackImpl::decoderStats(VideoReceiveStreamStats* stream, int32_t* width,
                                        int32_t* height) {
  std::shared_ptr<IVideoDecoderNode> decoder = currentDecoder();
  if (!decoder || !decoder->getReceiveStats(stream)) return false;
  displaySize(*stream, decoder->usesCustomDecoder(), width, height);
  return true;
}

void RemoteVideoTrackImpl::displaySize(const VideoReceiveStreamStats& stream, bool custom_decoder,
                                       int32_t* width, int32_t* height) {
  *width = stream.width;
  *height = stream.height;
  if (custom_decoder) *height /= 2;
  if (stream.rotation == 90 || stream.rotation == 270) std::swap(*width, *height);
}

void RemoteVideoTrackImpl::reportFirstDecodedOnce(const VideoReceiveStreamStats& stream,
                                                  int32_t width, int32_t height) {
  // The size comes from the first rendered frame, which follows its
  // decoding: statistics taken between the two wait for the next ones, so
  // the event never reports a 0x0 frame.
  if (first_decoded_reported_ || stream.firstDecodedTimeMs == 0 || stream.framesDecoded == 0 ||
      width == 0 || height == 0) {
    return;
  }
  first_decoded_reported_ = true;
  changeState(kRemoteVideoStateDecoding, attach_reason_, low32(stream.firstDecodedTimeMs));
  const int32_t now = nowLow32();
  for (const auto& observer : liveObservers()) {
    observer->onFirstVideoFrameDecoded(config_.info.ownerUid, width, height, now);
  }
}

bool RemoteVideoTrackImpl::getExtendedStatistics(RemoteVideoTrackExtendedStats& stats) {
  return runOnMajor([&] {
           VideoReceiveStreamStats stream;
           RemoteVideoTrackStats basic = stats.stats;
           if (!statisticsOnMajor(basic, &stream)) return errorResult(kErrFailed);
           stats.stats = basic;
           if (stream.firstDecodedTimeMs != 0) stats.firstDecodedTime = stream.firstDecodedTimeMs;
           stats.firstRenderTime = first_render_time_;
           return 0;
         }) == 0;
}

void RemoteVideoTrackImpl::restartFromKeyFrame() {
  runOnMajor([this] {
    if (std::shared_ptr<IVideoDecoderNode> decoder = currentDecoder()) {
      decoder->restartFromKeyFrame();
    }
    return 0;
  });
}

void RemoteVideoTrackImpl::onFrameReport(const FrameReportEvent& report) {
  if (report.kind != kFrameReportFirstRendered) return;
  const bool ours = std::any_of(renderers_.begin(), renderers_.end(), [&](const auto& entry) {
    return reinterpret_cast<uintptr_t>(entry.first) == report.origin;
  });
  if (!ours) return;
  const int32_t time = low32(report.timeMs);
  for (const auto& observer : liveObservers()) {
    observer->onFirstVideoFrameRendered(config_.info.ownerUid, report.width, report.height, time);
  }
  first_render_time_ = report.timeMs;
  // A rendered frame was decoded first: its decoding is told now, not on
  // the local user's next tick.
  if (first_decoded_reported_ || state_.load() == kRemoteVideoStateStopped) return;
  VideoReceiveStreamStats stream;
  int32_t width = 0;
  int32_t height = 0;
  if (decoderStats(&stream, &width, &height)) reportFirstDecodedOnce(stream, width, height);
}

int RemoteVideoTrackImageImpl::registerVideoEncodedImageReceiver(
    IVideoEncodedImageReceiver* receiver) {
  QOVIX_API_TRACE(this, "videoReceiver:%p", static_cast<void*>(receiver));
  return changeEncodedImageReceivers(receiver, &IVideoDecoderNode::addEncodedImageReceiver);
}

int RemoteVideoTrackImageImpl::unregisterVideoEncodedImageReceiver(
    IVideoEncodedImageReceiver* receiver) {
  QOVIX_API_TRACE(this, "videoReceiver:%p", static_cast<void*>(receiver));
  return changeEncodedImageReceivers(receiver, &IVideoDecoderNode::removeEncodedImageReceiver);
}

int RemoteVideoTrackImpl::changeEncodedImageReceivers(
    IVideoEncodedImageReceiver* receiver,
    int (IVideoDecoderNode::*change)(IVideoEncodedImageReceiver*)) {
  if (receiver == nullptr) return errorResult(kErrFailed);
  std::shared_ptr<IVideoDecoderNode> decoder = currentDecoder();
  if (!decoder) {
    commons::log(commons::kLogError, "decoder not exist");
    return errorResult(kErrFailed);
  }
  ((*decoder).*change)(receiver);
  return 0;
}

std::shared_ptr<IVideoDecoderNode> RemoteVideoTrackImageImpl::createDecoderNode(
    const std::shared_ptr<commons::BaseWorker>& worker, uint8_t payload_type) {
  return makeVideoDecoderNode(worker, payload_type, true);
}

}  // namespace rtc
}  // namespace qovix
