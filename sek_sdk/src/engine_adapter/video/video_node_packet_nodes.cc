#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"

#include <cstring>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/helpers.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {
constexpr const char* kControlTag = "[VNCP]";
constexpr uint8_t kMediaPacketPayloadType = 107;
}  // namespace

// ---- VideoNodeMediaControlPacketSender ----

VideoNodeMediaControlPacketSender::VideoNodeMediaControlPacketSender(
    std::shared_ptr<commons::BaseWorker> worker, std::shared_ptr<IMediaControlPacketSender> sender)
    : VideoNodeSenderBase("VideoNodeMediaControlPacketSender", std::move(worker)),
      sender_(std::move(sender)) {
  if (sender_) sender_->addReceiver(this);
}

VideoNodeMediaControlPacketSender::~VideoNodeMediaControlPacketSender() {
  beginDestruction();
  // Only this node's registration: the sender may serve other nodes.
  if (sender_) sender_->removeReceiver(this);
}

int VideoNodeMediaControlPacketSender::setOutput(VideoNodeNetworkSink* output) {
  commons::MutexLock lock(&output_mutex_);
  output_ = output;
  return 0;
}

int VideoNodeMediaControlPacketSender::setTransport(VideoPacketTransport* transport) {
  return setOutput(dynamic_cast<VideoNodeNetworkSink*>(transport));
}

void VideoNodeMediaControlPacketSender::onPeerMediaControlPacket(const std::string& user_id,
                                                                 const uint8_t* packet,
                                                                 size_t length) {
  if (packet == nullptr || length == 0) {
    commons::log(commons::kLogWarning, "%s: Invalid peer media control params packet %p, length %u",
                 kControlTag, static_cast<const void*>(packet), static_cast<unsigned>(length));
    return;
  }
  video_report_packet_t record;
  record.uid = 0;
  record.type = video_report_packet_t::kPeerMediaControl;
  record.userId = user_id;
  record.payload.assign(reinterpret_cast<const char*>(packet), length);
  commons::MutexLock lock(&output_mutex_);
  if (output_ != nullptr) output_->sendPeerMediaControlPacket(std::move(record));
}

void VideoNodeMediaControlPacketSender::onBroadcastMediaControlPacket(const uint8_t* packet,
                                                                      size_t length) {
  if (packet == nullptr || length == 0) {
    commons::log(commons::kLogWarning,
                 "%s: Invalid broadcast media control params packet %p, length %u", kControlTag,
                 static_cast<const void*>(packet), static_cast<unsigned>(length));
    return;
  }
  MediaControlRecord record;
  record.payload.assign(reinterpret_cast<const char*>(packet), length);
  commons::MutexLock lock(&output_mutex_);
  if (output_ != nullptr) output_->sendBroadcastMediaControlPacket(std::move(record));
}

// ---- VideoNodeMediaPacketSender ----

VideoNodeMediaPacketSender::VideoNodeMediaPacketSender(
    std::shared_ptr<commons::BaseWorker> worker, ::rtc::scoped_refptr<IMediaPacketSender> sender,
    WallClock wall_clock)
    : VideoNodeSenderBase("VideoNodeMediaPacketSender", std::move(worker)),
      sender_(std::move(sender)),
      wall_clock_(wall_clock != nullptr ? wall_clock : &::rtc::WallClockMillis),
      ssrc_(::rtc::RandomId32NonZero()) {
  if (sender_) sender_->addSink(this);
}

VideoNodeMediaPacketSender::~VideoNodeMediaPacketSender() {
  beginDestruction();
  // The sender must not reach the node once it is gone.
  if (sender_) sender_->clearSinks();
}

int VideoNodeMediaPacketSender::setTransport(VideoPacketTransport* transport) {
  commons::MutexLock lock(&output_mutex_);
  output_ = transport;
  return 0;
}

int VideoNodeMediaPacketSender::onMediaPacket(const uint8_t* packet, size_t length,
                                              const media::base::PacketOptions& /*options*/) {
  if (packet == nullptr || length > kMaxPayload) {
    commons::log(commons::kLogWarning, "%s: Drop media packet %p of %zu bytes (at most %zu)",
                 kControlTag, static_cast<const void*>(packet), length, kMaxPayload);
    return errorResult(kErrInvalidArgument);
  }
  const webrtc::RtpHeaderExtensionMap no_extensions;
  webrtc::RtpPacketToSend rtp(no_extensions, kPacketCapacity);
  const int64_t now = wall_clock_();
  rtp.SetSsrc(ssrc_);
  rtp.SetPayloadType(kMediaPacketPayloadType);
  rtp.SetTimestamp(static_cast<uint32_t>(now) * 90u);
  rtp.set_capture_time_ms(now);
  uint8_t* payload = rtp.AllocatePayload(length);
  if (payload == nullptr) return errorResult(kErrFailed);
  if (length > 0) std::memcpy(payload, packet, length);
  rtp.SetSequenceNumber(sequence_.fetch_add(1));
  rtp.set_frame_type(3);
  rtp.set_packet_index(0);
  rtp.set_packets_in_frame(1);
  rtp.set_frame_id(1);
  rtp.set_fec_packet_count(0);
  commons::MutexLock lock(&output_mutex_);
  if (output_ != nullptr) output_->sendRtpPacket(rtp, webrtc::PacketOptions());
  return 0;
}

// ---- ControlPacketSource ----

ControlPacketSource::ControlPacketSource(std::shared_ptr<commons::BaseWorker> worker)
    : VideoNodeBase("ControlPacketSource", std::move(worker)) {}

ControlPacketSource::~ControlPacketSource() {
  beginDestruction();
  receivers_.clear();
}

int ControlPacketSource::addReceiver(IMediaControlPacketReceiver* receiver) {
  if (receiver == nullptr) return receivers_.distinctCount();
  return receivers_.add(receiver);
}

int ControlPacketSource::removeReceiver(IMediaControlPacketReceiver* receiver) {
  return receivers_.remove(receiver);
}

void ControlPacketSource::onPacket(const uint8_t* data, size_t length) {
  if (frames_in_flight_.fetch_add(1) + 1 > kMaxPending) {
    frames_in_flight_ -= 1;
    frames_dropped_ += 1;
    return;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>(data, data == nullptr ? data : data + length);
  auto deliver = [](ControlPacketSource* node, const std::vector<uint8_t>& packet) {
    node->receivers_.notify([&packet](IMediaControlPacketReceiver* r) {
      r->onMediaControlPacketReceived(packet.data(), packet.size());
    });
    node->frames_in_flight_ -= 1;
  };
  const std::shared_ptr<commons::BaseWorker>& worker = controlWorker();
  if (!worker) {
    deliver(this, *bytes);
    return;
  }
  std::weak_ptr<VideoNodeBase> weak = weak_from_this();
  const int posted = worker->asyncCall(QOVIX_FROM_HERE, [weak, bytes, deliver] {
    if (std::shared_ptr<VideoNodeBase> node = weak.lock()) {
      deliver(static_cast<ControlPacketSource*>(node.get()), *bytes);
    }
  });
  if (posted != 0) frames_in_flight_ -= 1;
}

// ---- VideoNodeCustomSource ----

VideoNodeCustomSource::VideoNodeCustomSource(std::shared_ptr<commons::BaseWorker> control_worker,
                                             std::shared_ptr<commons::BaseWorker> data_worker,
                                             std::shared_ptr<IVideoFrameSenderSinks> sender)
    : VideoNodeFrame("VideoNodeCustomSource", std::move(control_worker), std::move(data_worker)),
      sender_(std::move(sender)) {
  if (sender_) sender_->addSink(sinkPart());
}

VideoNodeCustomSource::~VideoNodeCustomSource() {
  beginDestruction();
  if (sender_) sender_->removeSink(sinkPart());
}

bool VideoNodeCustomSource::doStart() {
  stopped_ = false;
  return true;
}

bool VideoNodeCustomSource::doStop() {
  stopped_ = true;
  first_frame_seen_ = false;
  i422_input_ = false;
  return true;
}

void VideoNodeCustomSource::processFrame(webrtc::VideoFrame& frame) {
  if (!first_frame_seen_.exchange(true)) {
    const bool i422 = frame.is_fake_422().value_or(false);
    i422_input_ = i422;
    if (i422) notifyObservers([this](IVideoNodeObserver* o) { o->onI422Input(this); });
  }
  if (stopped_.load()) return;
  frame.mutable_frame_path_times()[0] = static_cast<int64_t>(commons::correctedNowMs());
  frame.mutable_frame_path_times()[1] = static_cast<int64_t>(commons::correctedNowMs());
  deliverFrame(frame);
}

}  // namespace rtc
}  // namespace qovix
