#include "sek_sdk/src/main/core/video/video_local_track.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kTag = "[LVT]";

// Ids stay unique for the life of the process: the counter is never reset.
std::atomic<int32_t> g_track_counter{0};

int32_t nowLow32() { return static_cast<int32_t>(commons::tickMs() & 0xffffffffu); }

}  // namespace

// Delivered on the major worker; the back pointer is cleared there before
// the track goes.
class LocalVideoTrackImpl::FrameReportHandler : public commons::EventHandler<FrameReportEvent> {
 public:
  explicit FrameReportHandler(LocalVideoTrackImpl* track) : track_(track) {}
  void onEvent(const FrameReportEvent& report) override {
    if (track_ != nullptr) track_->onFrameReport(report);
  }
  void clear() { track_ = nullptr; }

 private:
  LocalVideoTrackImpl* track_;
};

// Registered with each sink the track is attached to. The sink may call it
// on any thread; the track's work runs on the major worker, where the back
// pointer is cleared before the track goes.
class LocalVideoTrackImpl::NetworkObserver : public IVideoNodeObserver,
                                             public std::enable_shared_from_this<NetworkObserver> {
 public:
  explicit NetworkObserver(LocalVideoTrackImpl* track) : track_(track) {}
  void onNodeEvent(VideoNodeBase* node) override {
    std::shared_ptr<commons::BaseWorker> major = commons::majorWorker();
    if (!major) return;
    auto* network = static_cast<VideoNodeNetworkSink*>(node);
    std::shared_ptr<NetworkObserver> self = shared_from_this();
    // Inline when the sink tells on the major worker (the track may then
    // leave the sink's observers from inside the call); posted otherwise,
    // so the sink's thread never waits for the major worker.
    major->asyncCallOrRun(QOVIX_FROM_HERE, [self, network] {
      if (self->track_ != nullptr) self->track_->onNetworkNodeEvent(network);
    });
  }
  void clear() { track_ = nullptr; }

 private:
  // Major worker only.
  LocalVideoTrackImpl* track_;
};

int32_t LocalVideoTrackImpl::nextTrackIdForTesting() { return g_track_counter.load(); }

LocalVideoTrackImpl::LocalVideoTrackImpl(std::shared_ptr<commons::BaseWorker> control_worker,
                                         std::shared_ptr<commons::BaseWorker> data_worker)
    : id_(g_track_counter.fetch_add(1)),
      control_worker_(std::move(control_worker)),
      data_worker_(std::move(data_worker)) {
  report_handler_ = std::make_shared<FrameReportHandler>(this);
  network_observer_ = std::make_shared<NetworkObserver>(this);
  if (std::shared_ptr<commons::EventBus> bus = commons::processEventBus()) {
    bus->subscribe(commons::kEventFrameReport, report_handler_, commons::majorWorker());
  }
}

LocalVideoTrackImpl::~LocalVideoTrackImpl() {
  commons::log(commons::kLogInfo, "%s: id %d %p is destroyed ", kTag, id_,
               static_cast<void*>(this));
  if (runOnMajor([this] {
        teardown();
        return 0;
      }) != 0) {
    // No major worker any more: nothing else can reach the track.
    teardown();
  }
}

void LocalVideoTrackImpl::teardown() {
  if (report_handler_) report_handler_->clear();
  report_handler_.reset();
  // Events already posted by a sink find no track.
  network_observer_->clear();
  setEnabledOnMajor(false);
  while (!networks_.empty()) {
    if (detachOnMajor(networks_.begin()->first, kVideoDetachTrackDestroyed) != 0) {
      networks_.erase(networks_.begin());
    }
  }
  for (auto& entry : renderers_) {
    entry.second.node->disconnectSource(entry.second.tee.get());
    entry.second.node->stop();
  }
  renderers_.clear();
  source_chain_.clear();
  encoder_chain_.clear();
  encoder_node_.reset();
  capture_tee_.reset();
  encoder_tee_.reset();
  minor_tees_.clear();
  minor_adapter_nodes_.clear();
}

bool VideoTrackObserverSet::add(const std::shared_ptr<IVideoTrackObserver>& observer) {
  if (!observer) return false;
  commons::MutexLock lock(&mutex_);
  observers_[observer.get()] = observer;
  return true;
}

bool VideoTrackObserverSet::remove(IVideoTrackObserver* observer) {
  if (observer == nullptr) return false;
  commons::MutexLock lock(&mutex_);
  return observers_.erase(observer) > 0;
}

std::vector<std::shared_ptr<IVideoTrackObserver>> VideoTrackObserverSet::live() {
  std::vector<std::shared_ptr<IVideoTrackObserver>> alive;
  commons::MutexLock lock(&mutex_);
  for (auto it = observers_.begin(); it != observers_.end();) {
    if (std::shared_ptr<IVideoTrackObserver> observer = it->second.lock()) {
      alive.push_back(std::move(observer));
      ++it;
    } else {
      it = observers_.erase(it);
    }
  }
  return alive;
}

int runVideoTrackTaskOnMajor(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return errorResult(kErrNotInitialized);
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, task);
  return result.ran() ? result.value : -1;
}

int LocalVideoTrackImpl::runOnMajor(const std::function<int()>& task) {
  return runVideoTrackTaskOnMajor(task);
}

std::vector<std::shared_ptr<IVideoTrackObserver>> LocalVideoTrackImpl::liveObservers() {
  return observers_.live();
}

void LocalVideoTrackImpl::recordState(int32_t state, int32_t error, int32_t time_ms) {
  state_.store(state);
  const int32_t time = time_ms != 0 ? time_ms : nowLow32();
  for (const auto& observer : liveObservers()) {
    observer->onLocalVideoStateChanged(id_, state, error, time);
  }
}

void LocalVideoTrackImpl::onFrameReport(const FrameReportEvent& report) {
  if (report.kind != kFrameReportFirstRendered) return;
  const bool ours = std::any_of(renderers_.begin(), renderers_.end(), [&](const auto& entry) {
    return reinterpret_cast<uintptr_t>(entry.first) == report.origin;
  });
  if (!ours) return;
  const auto time = static_cast<int32_t>(static_cast<uint64_t>(report.timeMs) & 0xffffffffu);
  for (const auto& observer : liveObservers()) {
    observer->onFirstVideoFrameRendered(0, report.width, report.height, time);
  }
}

bool LocalVideoTrackImpl::registerTrackObserver(
    const std::shared_ptr<IVideoTrackObserver>& observer) {
  return observers_.add(observer);
}

bool LocalVideoTrackImpl::unregisterTrackObserver(IVideoTrackObserver* observer) {
  return observers_.remove(observer);
}

std::shared_ptr<VideoNodeFilter> LocalVideoTrackImpl::makeFilterNode(
    const ::rtc::scoped_refptr<IVideoFilter>& filter) {
  return std::make_shared<VideoNodeFilter>(control_worker_, data_worker_, filter);
}

int LocalVideoTrackImpl::prepareNodeChain() {
  capture_tee_ = std::make_shared<VideoNodeTee>(control_worker_, data_worker_);
  adapter_ = VideoFrameAdapter::create();
  mirror_ = VideoFrameMirror::create();
  rotator_ = VideoFrameRotator::create();
  encoder_chain_.clear();
  encoder_chain_.push_back(makeFilterNode(adapter_));
  encoder_chain_.push_back(makeFilterNode(rotator_));
  encoder_chain_.push_back(makeFilterNode(mirror_));
  encoder_tee_ = std::make_shared<VideoNodeTee>(control_worker_, data_worker_);
  minor_tees_.push_back(std::make_shared<VideoNodeTee>(control_worker_, data_worker_));
  minor_adapters_.push_back(VideoFrameAdapter::create());
  minor_adapter_nodes_.push_back(makeFilterNode(minor_adapters_.back()));
  return 0;
}

int LocalVideoTrackImpl::applyDefaultEncoderConfiguration() {
  const int prepared = prepareNodeChain();
  if (prepared != 0) return prepared;
  if (!encoder_node_) return 0;
  commons::log(commons::kLogInfo, "%s: Set Default encoder configuration", kTag);
  config_.codecType = 2;
  config_.dimensions = VideoDimensions{640, 360};
  config_.frameRate = 15;
  config_.bitrate = 800000;
  config_.minBitrate = 5000;
  config_.orientationMode = 0;
  config_.mirrorMode = 2;
  configured_width_.store(640);
  configured_height_.store(360);
  if (mirror_) mirror_->setEnabled(false);
  encoder_node_->setEncoderConfiguration(config_);
  applyOptionsToAdapters();
  return 0;
}

void LocalVideoTrackImpl::configureFrameFormat(IVideoTrackFilter* filter,
                                               const VideoOptions& options) {
  if (!options.frame_width || !options.frame_height || !options.frame_rate) {
    commons::log(commons::kLogError, "%s: configure parameters not initialized", kTag);
    return;
  }
  if (filter == nullptr) {
    commons::log(commons::kLogError, "%s: adapter filter nullptr", kTag);
    return;
  }
  commons::log(commons::kLogVideoDetail, "%s: (%d,%d)", kTag, *options.frame_width,
               *options.frame_height);
  const bool adaptive = options.orientation_mode && *options.orientation_mode == 0;
  filter->setOutputFormat({*options.frame_width, *options.frame_height, *options.frame_rate},
                          !adaptive);
}

void LocalVideoTrackImpl::applyOptionsToAdapters() {
  if (!encoder_node_) return;
  const std::vector<VideoOptions> options = encoder_node_->streamOptions();
  if (options.empty()) return;
  configureFrameFormat(adapter_.get(), options[0]);
  configureFrameFormat(rotator_.get(), options[0]);
  for (size_t i = 1; i < options.size(); ++i) {
    configureFrameFormat(i - 1 < minor_adapters_.size() ? minor_adapters_[i - 1].get() : nullptr,
                         options[i]);
  }
}

void LocalVideoTrackImpl::updateMirror() {
  if (mirror_) mirror_->setEnabled(config_.mirrorMode == 1);
}

void LocalVideoTrackImpl::setEnabled(bool enabled) {
  QOVIX_API_TRACE(this, "enable:%d", enabled ? 1 : 0);
  runOnMajor([this, enabled] { return setEnabledOnMajor(enabled); });
}

int LocalVideoTrackImpl::setEnabledOnMajor(bool enable) {
  if (enable == enabled_.load()) return 0;
  ILocalVideoSource* source = source_.load();
  webrtc::VideoFrameSource* output = source != nullptr ? source->outputNode() : nullptr;
  if (enable) {
    webrtc::VideoFrameSource* upstream = output;
    for (const auto& node : source_chain_) {
      if (upstream != nullptr) node->connectSource(upstream);
      upstream = node.get();
    }
    if (capture_tee_ && upstream != nullptr) capture_tee_->connectSource(upstream);
    webrtc::VideoFrameSource* previous = capture_tee_.get();
    for (const auto& node : encoder_chain_) {
      if (previous != nullptr) node->connectSource(previous);
      previous = node.get();
    }
    if (encoder_tee_ && previous != nullptr) encoder_tee_->connectSource(previous);
    if (encoder_tee_) encoder_tee_->start();
    if (adapter_) adapter_->setEnabled(true);
    if (rotator_) rotator_->setEnabled(true);
    updateMirror();
    for (auto it = encoder_chain_.rbegin(); it != encoder_chain_.rend(); ++it) (*it)->start();
    if (capture_tee_) capture_tee_->start();
    for (auto it = source_chain_.rbegin(); it != source_chain_.rend(); ++it) (*it)->start();
    if (source != nullptr) source->startSource();
    enabled_.store(true);
    recordState(kLocalVideoStateEnabled, 0, 0);
    return 0;
  }
  if (source != nullptr) source->stopSource();
  for (const auto& node : source_chain_) {
    commons::log(commons::kLogInfo, "%s: stop source_chain_[%s].", kTag, node->name().c_str());
    node->stop();
  }
  if (capture_tee_) capture_tee_->stop();
  for (const auto& node : encoder_chain_) node->stop();
  if (encoder_tee_) encoder_tee_->stop();
  if (adapter_) adapter_->setEnabled(false);
  if (rotator_) rotator_->setEnabled(false);
  if (mirror_) mirror_->setEnabled(false);
  webrtc::VideoFrameSource* upstream = output;
  for (const auto& node : source_chain_) {
    if (upstream != nullptr) node->disconnectSource(upstream);
    upstream = node.get();
  }
  if (capture_tee_ && upstream != nullptr) capture_tee_->disconnectSource(upstream);
  webrtc::VideoFrameSource* previous = capture_tee_.get();
  for (const auto& node : encoder_chain_) {
    if (previous != nullptr) node->disconnectSource(previous);
    previous = node.get();
  }
  if (encoder_tee_ && previous != nullptr) encoder_tee_->disconnectSource(previous);
  enabled_.store(false);
  recordState(kLocalVideoStateDisabled, 0, 0);
  return 0;
}

std::vector<std::shared_ptr<VideoNodeFilter>>* LocalVideoTrackImpl::filterChain(
    VIDEO_MODULE_POSITION position) {
  if (position == POSITION_POST_CAPTURER) return &source_chain_;
  if (position == POSITION_PRE_ENCODER) return &encoder_chain_;
  return nullptr;
}

bool LocalVideoTrackImpl::addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                                         VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "filter:%p", static_cast<void*>(filter.get()));
  if (!filter) return false;
  return runOnMajor([&]() -> int {
           if (enabled_.load()) {
             commons::log(commons::kLogError,
                          "%s: not allow to add a video filter when track is enabled.", kTag);
             return errorResult(kErrFailed);
           }
           std::vector<std::shared_ptr<VideoNodeFilter>>* chain = filterChain(position);
           if (chain == nullptr) return errorResult(kErrInvalidArgument);
           for (const auto& node : *chain) {
             if (node->filter() == filter.get()) return errorResult(kErrInvalidArgument);
           }
           chain->push_back(makeFilterNode(filter));
           return 0;
         }) == 0;
}

bool LocalVideoTrackImpl::removeVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                                            VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "filter:%p", static_cast<void*>(filter.get()));
  if (!filter) return false;
  return runOnMajor([&]() -> int {
           if (enabled_.load()) {
             commons::log(commons::kLogError,
                          "%s: Faile to remove video filter when track is enabled.", kTag);
             return errorResult(kErrFailed);
           }
           std::vector<std::shared_ptr<VideoNodeFilter>>* chain = filterChain(position);
           if (chain == nullptr) return errorResult(kErrInvalidArgument);
           chain->erase(std::remove_if(chain->begin(), chain->end(),
                                       [&](const std::shared_ptr<VideoNodeFilter>& node) {
                                         return node->filter() == filter.get();
                                       }),
                        chain->end());
           return 0;
         }) == 0;
}

bool LocalVideoTrackImpl::addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                                      VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "videoRenderer:%p", static_cast<void*>(sink.get()));
  if (!sink) return false;
  return runOnMajor([&]() -> int {
           if (renderers_.count(sink.get()) > 0) return 0;
           std::shared_ptr<VideoNodeTee> tee =
               position == POSITION_PRE_ENCODER ? encoder_tee_ : capture_tee_;
           if (tee) {
             auto node =
                 std::make_shared<VideoNodeRenderer>(control_worker_, data_worker_, sink, nullptr);
             node->connectSource(tee.get());
             node->start();
             renderers_[sink.get()] = RendererEntry{std::move(node), std::move(tee)};
           }
           // A local stream has no owner uid, and its renderers are not
           // tied to one call.
           if (!sink->skipsStreamInfo()) sink->setStreamInfo(0, 0);
           return 0;
         }) == 0;
}

bool LocalVideoTrackImpl::removeRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                                         VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "videoRenderer:%p", static_cast<void*>(sink.get()));
  (void)position;  // the node is taken off the tee that really feeds it
  if (!sink) return false;
  return runOnMajor([&]() -> int {
           auto it = renderers_.find(sink.get());
           if (it == renderers_.end()) return 0;
           it->second.node->disconnectSource(it->second.tee.get());
           it->second.node->stop();
           renderers_.erase(it);
           return 0;
         }) == 0;
}

int LocalVideoTrackImpl::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  QOVIX_API_TRACE(this,
                  "config:(codecType:%d, dimensions:(width:%d, height:%d), frameRate:%d, "
                  "bitrate:%d, minBitrate:%d, orientationMode:%d, degradationPreference:%d)",
                  config.codecType, config.dimensions.width, config.dimensions.height,
                  config.frameRate, config.bitrate, config.minBitrate, config.orientationMode,
                  config.degradationPreference);
  return runOnMajor([&] { return setConfigurationOnMajor(config); });
}

int LocalVideoTrackImpl::setConfigurationOnMajor(const VideoEncoderConfiguration& config) {
  const char* format =
      "%s: %s video encoder configuration: codec is %d, width is %d, height is %d, frame rate "
      "is %dbitrate is %d bps, min_bitrate is %d bps, min_bitrate after adjust is %d bps.";
  if (config.dimensions.width <= 0 || config.dimensions.height <= 0 || config.frameRate <= 0 ||
      config.bitrate < -1 || static_cast<uint32_t>(config.orientationMode) > 2) {
    commons::log(commons::kLogError, format, kTag, "Set invalid", config.codecType,
                 config.dimensions.width, config.dimensions.height, config.frameRate,
                 config.bitrate, config.minBitrate, config.minBitrate);
    return errorResult(kErrInvalidArgument);
  }
  commons::log(commons::kLogInfo, format, kTag, "Set", config.codecType, config.dimensions.width,
               config.dimensions.height, config.frameRate, config.bitrate, config.minBitrate,
               config.minBitrate);
  const bool changed = config.bitrate != config_.bitrate || config.codecType != config_.codecType ||
                       config.degradationPreference != config_.degradationPreference ||
                       config.dimensions.height != config_.dimensions.height ||
                       config.dimensions.width != config_.dimensions.width ||
                       config.minBitrate != config_.minBitrate ||
                       config.frameRate != config_.frameRate ||
                       config.orientationMode != config_.orientationMode;
  if (changed) {
    // A track with nothing to encode refuses a new encoder setting rather
    // than claim to have applied it.
    if (!encoder_node_) return errorResult(kErrInvalidState);
    const int result = encoder_node_->setEncoderConfiguration(config);
    if (result != 0) return result;
    applyOptionsToAdapters();
  }
  config_ = config;
  configured_width_.store(config.dimensions.width);
  configured_height_.store(config.dimensions.height);
  updateMirror();
  return 0;
}

void LocalVideoTrackImpl::storeConfiguration(const VideoEncoderConfiguration& config) {
  config_ = config;
  configured_width_.store(config.dimensions.width);
  configured_height_.store(config.dimensions.height);
  updateMirror();
}

VideoEncoderConfiguration LocalVideoTrackImpl::configuration() {
  VideoEncoderConfiguration copy;
  runOnMajor([&] {
    copy = config_;
    return 0;
  });
  return copy;
}

int LocalVideoTrackImpl::enableSimulcastStream(bool enabled, const SimulcastStreamConfig& config) {
  QOVIX_API_TRACE(this, "enabled:%d, config:(dimensions:(width:%d, height:%d), bitrate:%d)",
                  enabled ? 1 : 0, config.dimensions.width, config.dimensions.height,
                  config.bitrate);
  return runOnMajor([&]() -> int {
    if (!encoder_node_) return 0;
    if (enabled == simulcast_enabled_) {
      commons::log(commons::kLogError, "%s: Simulcast is already %s", kTag,
                   simulcast_enabled_ ? " enabled" : "disabled");
      return errorResult(kErrFailed);
    }
    if (encoder_node_->contentType() == 1) {
      commons::log(commons::kLogError, "%s: screen sharing does not support simulcast", kTag);
      return errorResult(kErrNotSupported);
    }
    simulcast_enabled_ = enabled;
    encoder_node_->enableSimulcast(enabled, config);
    if (minor_tees_.empty() || minor_adapter_nodes_.empty() || !encoder_tee_) return 0;
    const std::shared_ptr<VideoNodeTee>& tee = minor_tees_.front();
    const std::shared_ptr<VideoNodeFilter>& adapter = minor_adapter_nodes_.front();
    if (enabled) {
      applyOptionsToAdapters();
      tee->start();
      tee->connectSource(adapter.get());
      adapter->start();
      adapter->connectSource(encoder_tee_.get());
    } else {
      adapter->disconnectSource(encoder_tee_.get());
      adapter->stop();
      tee->disconnectSource(adapter.get());
      tee->stop();
    }
    return 0;
  });
}

int LocalVideoTrackImpl::getState() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor([this] { return state_.load(); });
}

int LocalVideoTrackImpl::getStreamCount() {
  return runOnMajor([this] { return encoder_node_ ? encoder_node_->streamCount() : 0; });
}

int LocalVideoTrackImpl::setVideoOptions(const VideoOptions& options, int32_t priority) {
  return runOnMajor([this, options, priority] {
    return encoder_node_ ? encoder_node_->setVideoOptions(options, priority)
                         : errorResult(kErrInvalidState);
  });
}

int LocalVideoTrackImpl::getVideoOptions(std::vector<VideoOptions>* options) {
  if (options == nullptr) return errorResult(kErrInvalidArgument);
  return runOnMajor([this, options] {
    if (!encoder_node_) return errorResult(kErrInvalidState);
    *options = encoder_node_->streamOptions();
    return 0;
  });
}

bool LocalVideoTrackImpl::attach(const LocalVideoAttachRecord& info) {
  if (!info.sink) return false;
  return runOnMajor([this, &info]() -> int {
           if (source_.load() == nullptr && source_chain_.empty()) {
             commons::log(commons::kLogFatal, "%s: attach failure because no source set", kTag);
             return errorResult(kErrFailed);
           }
           // Once per sink: a second attach to the same sink registers
           // nothing more.
           if (networks_.emplace(info.sink.get(), info.sink).second) {
             info.sink->addObserver(network_observer_.get());
             info.sink->attachRegistry(&stream_records_);
           }
           commons::log(commons::kLogInfo,
                        "%s: attaching, uid:%u, cid:%d tee %p -> encoder %p -> network %p, ", kTag,
                        info.localUid, info.connectionId, static_cast<void*>(encoder_tee_.get()),
                        static_cast<void*>(encoder_node_.get()),
                        static_cast<void*>(info.sink.get()));
           if (!attached_.exchange(true) && cc_sender_) cc_sender_->start();
           return 0;
         }) == 0;
}

bool LocalVideoTrackImpl::detach(VideoNodeNetworkSink* network, int32_t reason) {
  if (network == nullptr) return false;
  return runOnMajor([this, network, reason] { return detachOnMajor(network, reason); }) == 0;
}

int LocalVideoTrackImpl::detachOnMajor(VideoNodeNetworkSink* network, int32_t reason) {
  commons::log(commons::kLogInfo, "%s: detaching with reason:%d.", kTag, reason);
  if (source_.load() == nullptr && source_chain_.empty()) {
    commons::log(commons::kLogError, "%s: detach failure because no source set", kTag);
    return errorResult(kErrFailed);
  }
  auto it = networks_.find(network);
  if (it == networks_.end()) {
    commons::log(commons::kLogError, "%s: detach failure because no network attached", kTag);
    return errorResult(kErrFailed);
  }
  // A later attach starts from no encoded frames, so it reports state 2
  // again once they flow.
  last_stats_ = LocalVideoTrackStats();
  it->second->detachRegistry(&stream_records_);
  // Also for a sink going away: it may outlive its connection (whoever
  // still holds it), and must not call a track that has gone.
  it->second->removeObserver(network_observer_.get());
  networks_.erase(it);
  recordState(kLocalVideoStateDisabled, 0, 0);
  attached_.store(!networks_.empty());
  if (networks_.empty() && cc_sender_) cc_sender_->stop();
  return 0;
}

void LocalVideoTrackImpl::onNetworkNodeEvent(VideoNodeNetworkSink* network) {
  // Only a sink the track still holds is looked at.
  auto it = networks_.find(network);
  if (it == networks_.end()) return;
  if (it->second->networkState() == VideoNodeNetworkSink::kStateGoingAway) {
    detachOnMajor(network, kVideoDetachNetworkGone);
  }
}

bool LocalVideoTrackImpl::doubleHeightSource() const {
  ILocalVideoSource* source = source_.load();
  // The filter nodes behind the source never change the picture's layout.
  return source != nullptr && source->outputContentKind() == 1;
}

int LocalVideoTrackImpl::getConfiguredHeight() const {
  const int height = configured_height_.load();
  return doubleHeightSource() ? height / 2 : height;
}

void LocalVideoTrackImpl::setClockForTesting(commons::TickSource clock) {
  runOnMajor([this, &clock] {
    clock_ = commons::tickSourceOr(std::move(clock));
    return 0;
  });
}

bool LocalVideoTrackImpl::getStatistics(LocalVideoTrackStats& stats) {
  return runOnMajor([this, &stats] {
           if (!networks_.empty()) {
             const VideoNodeNetworkSink* first = networks_.begin()->first;
             stats.networkCounter1 = first->majorBytes();
             stats.networkCounter2 = first->minorBytes();
           }
           LocalVideoSendStats major;
           bool sending = false;
           if (encoder_node_ && encoder_node_->sendStats(1, &major)) {
             stats.majorValueA = major.framesEncoded;
             stats.majorValueB = major.inputFrameRate;
             stats.majorValueC = major.encodeFrameRate;
             stats.majorValueD = major.targetBitrateBps;
             stats.majorValueE = major.mediaBitrateBps;
             stats.majorValueF = major.codecType;
             stats.numberOfStreams = 0;
             // Summed in 64 bits: two streams near the 32-bit limit must
             // not wrap into a negative rate.
             int64_t sent_bps = 0;
             if (!major.entries.empty()) {
               const LocalVideoSendStats::Entry& entry = major.entries.front();
               sent_bps += entry.totalBitrateBps;
               ++stats.numberOfStreams;
               stats.majorEntryValueG = entry.avgSendDelayMs;
               sending = true;
               stats.encodedWidth = entry.width;
               stats.encodedHeight = doubleHeightSource() ? entry.height / 2 : entry.height;
               if (entry.rotation == 90 || entry.rotation == 270) {
                 std::swap(stats.encodedWidth, stats.encodedHeight);
               }
             }
             LocalVideoSendStats minor;
             if (encoder_node_->sendStats(2, &minor)) {
               for (const LocalVideoSendStats::Entry& entry : minor.entries) {
                 sent_bps += entry.totalBitrateBps;
                 ++stats.numberOfStreams;
                 stats.minorEntryValueG = entry.avgSendDelayMs;
               }
             }
             stats.entryValueHSum = static_cast<int32_t>(
                 std::min<int64_t>(sent_bps, std::numeric_limits<int32_t>::max()));
             if (stats.entryValueHSum == 0) stats.entryValueHSum = major.mediaBitrateBps;
             if (last_stats_.majorValueA == 0 && major.hasFirstFrameTime &&
                 stats.majorValueA != 0) {
               recordState(kLocalVideoStateEncoding, 0, major.firstFrameMs);
             }
           }
           uint64_t rendered = 0;
           for (const auto& entry : renderers_)
             rendered += entry.second.node->getStats().framesRendered;
           if (renderers_.size() > 1) rendered /= renderers_.size();
           const uint64_t now = clock_();
           if (last_stats_ms_ != 0) {
             const uint64_t elapsed = now > last_stats_ms_ ? now - last_stats_ms_ : 0;
             stats.renderFrameRate =
                 elapsed != 0 ? static_cast<int32_t>(std::min<uint64_t>(
                                    rendered * 1000 / elapsed, std::numeric_limits<int32_t>::max()))
                              : last_stats_.renderFrameRate;
           }
           last_stats_ = stats;
           // Never 0 once read, so the next read computes a rate.
           last_stats_ms_ = now != 0 ? now : 1;
           if (sending) {
             for (const auto& observer : liveObservers()) {
               observer->onLocalVideoDelay(id_, stats.majorEntryValueG);
             }
           }
           return 0;
         }) == 0;
}

}  // namespace rtc
}  // namespace qovix
