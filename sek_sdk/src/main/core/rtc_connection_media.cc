// The media packet path of RtcConnectionImpl: its send queues, the delayed
// send queue and the receive side.

#include <utility>

#include "sek_sdk/src/main/base_context/connection_context.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/event_async_queue.h"
#include "sek_sdk/src/utils/thread/worker_check.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"

namespace qovix {
namespace rtc {
namespace {

using commons::majorWorker;

constexpr char kTag[] = "[CON]";
constexpr int kAudioQueuePriority = 1;
constexpr int kVideoQueuePriority = 2;
constexpr uint32_t kSendQueueCapacity = 1000;
constexpr uint32_t kDelayedQueueCapacity = 1000;
constexpr uint32_t kDelayedQueueIntervalMs = 10;

std::unique_ptr<commons::EventAsyncQueue> makeSendQueue(commons::BaseWorker* worker,
                                                        const char* name, int priority) {
  struct event_base* base =
      worker != nullptr && worker->ioEngine() != nullptr ? worker->ioEngine()->base() : nullptr;
  if (base == nullptr) return nullptr;
  auto queue = std::make_unique<commons::EventAsyncQueue>(
      base, [](commons::async_queue_task& task) { task.function(); }, name);
  if (queue->isClosed()) return nullptr;
  queue->setPriority(priority);
  queue->setCapacity(kSendQueueCapacity);
  return queue;
}

}  // namespace

void RtcConnectionImpl::createSendQueues() {
  if (audio_queue_.load() != nullptr) return;
  std::shared_ptr<commons::BaseWorker> worker = getMajorWorker();
  audio_queue_owner_ = makeSendQueue(worker.get(), "connection_audio", kAudioQueuePriority);
  video_queue_owner_ = makeSendQueue(worker.get(), "connection_video", kVideoQueuePriority);
  delayed_queue_ = util::DelayedBufferQueue<DelayedAudioPacket>::create(
      kDelayedQueueCapacity, kDelayedQueueIntervalMs,
      [this](DelayedAudioPacket& item) { return sendDelayedAudioPacket(item); }, worker, tick_);
  delayed_queue_ptr_.store(delayed_queue_.get());
  video_queue_.store(video_queue_owner_.get());
  audio_queue_.store(audio_queue_owner_.get());
}

void RtcConnectionImpl::destroySendQueues() {
  audio_queue_.store(nullptr);
  video_queue_.store(nullptr);
  delayed_queue_ptr_.store(nullptr);
  // Queued sends are dropped unrun; a pending delayed drain finds the queue
  // gone.
  delayed_queue_.reset();
  audio_queue_owner_.reset();
  video_queue_owner_.reset();
}

// Sending.

int RtcConnectionImpl::sendAudioPacket(const ConnectionAudioPacket& packet, uint16_t delay_ms) {
  if (state_.load() != kStateConnected) return errorResult(kErrInvalidState);
  util::DelayedBufferQueue<DelayedAudioPacket>* delayed = delayed_queue_ptr_.load();
  if (delayed != nullptr && (delay_ms != 0 || !delayed->empty())) {
    DelayedAudioPacket item;
    item.packet = packet;
    item.dueTime = now() + delay_ms;
    return delayed->push(item);
  }
  commons::EventAsyncQueue* queue = audio_queue_.load();
  if (queue == nullptr) return errorResult(kErrFailed);
  return queue->post([this, record = packet]() mutable {
    ICallManager* manager = currentCallManager();
    if (manager == nullptr) return;
    record.sentTime = now();
    manager->sendAudioPacket(record);
  });
}

int RtcConnectionImpl::sendDelayedAudioPacket(DelayedAudioPacket& item) {
  CallContext* call = currentCallContext();
  if (call == nullptr) return errorResult(kErrInvalidState);
  ICallManager* manager = call->getCallManager();
  if (manager == nullptr) return 0;
  item.packet.sentTime = now();
  manager->sendAudioPacket(item.packet);
  return 0;
}

int RtcConnectionImpl::sendAudioFrame(const AudioFrameRecord& frame) {
  if (state_.load() != kStateConnected) return errorResult(kErrNotConnected);
  commons::EventAsyncQueue* queue = audio_queue_.load();
  if (queue == nullptr) return errorResult(kErrFailed);
  return queue->post([this, record = frame]() mutable {
    CallContext* call = currentCallContext();
    if (call == nullptr) return;
    record.sentTime = now();
    ICallManager* manager = call->getCallManager();
    if (manager == nullptr) return;
    manager->sendAudioFrame(record);
    if (!first_audio_sent_) {
      first_audio_sent_ = true;
      call->firstLocalAudioSentSignal.emit(record.payloadType);
    }
  });
}

void RtcConnectionImpl::sendVideoPacketTask(ConnectionVideoPacket& packet, CallContext* call) {
  if (local_user_) {
    if (local_user_->videoMode() == 1) packet.flags |= ConnectionVideoPacket::kModeFlag;
    local_user_->onOutgoingVideoPacket(packet);
  }
  ICallManager* manager = call != nullptr ? call->getCallManager() : nullptr;
  if (manager == nullptr) return;
  packet.sentTime = now();
  manager->sendVideoPacket(packet);
  if (!first_video_sent_) {
    first_video_sent_ = true;
    call->firstLocalVideoSentSignal.emit(packet.codec);
    // The media engine's pacer spreads the video's packets, unless the
    // call's congestion control hands them over frame by frame.
    call->sendVideoPacedSignal.emit(cc_type_ != kCcTypeFramePerFrame);
  }
}

int RtcConnectionImpl::sendVideoPacket(ConnectionVideoPacket&& packet) {
  if (state_.load() != kStateConnected) return errorResult(kErrNotConnected);
  commons::EventAsyncQueue* queue = video_queue_.load();
  if (queue == nullptr) return errorResult(kErrFailed);
  return queue->post([this, record = std::move(packet)]() mutable {
    sendVideoPacketTask(record, currentCallContext());
  });
}

int RtcConnectionImpl::sendVideoPackets(std::vector<ConnectionVideoPacket>&& packets) {
  if (state_.load() != kStateConnected) return errorResult(kErrNotConnected);
  commons::EventAsyncQueue* queue = video_queue_.load();
  if (queue == nullptr) return errorResult(kErrFailed);
  return queue->post([this, records = std::move(packets)]() mutable {
    CallContext* call = currentCallContext();
    if (call == nullptr) return;
    for (ConnectionVideoPacket& record : records) sendVideoPacketTask(record, call);
  });
}

int RtcConnectionImpl::sendRtcpPacket(std::string&& payload) {
  RtcpPacketRecord record;
  record.payload = std::move(payload);
  return sendRtcpPacket(std::move(record));
}

int RtcConnectionImpl::sendRtcpPacket(RtcpPacketRecord&& packet) {
  if (state_.load() != kStateConnected) return errorResult(kErrNotConnected);
  commons::EventAsyncQueue* queue = video_queue_.load();
  if (queue == nullptr) return errorResult(kErrFailed);
  return queue->post([this, record = std::move(packet)] {
    ICallManager* manager = currentCallManager();
    if (manager != nullptr) manager->sendMessageType101(record);
  });
}

int RtcConnectionImpl::broadcastMediaControlPacket(MediaControlRecord&& packet) {
  if (state_.load() != kStateConnected) return errorResult(kErrNotConnected);
  commons::EventAsyncQueue* queue = video_queue_.load();
  if (queue == nullptr) return errorResult(kErrFailed);
  return queue->post([this, record = std::move(packet)] {
    ICallManager* manager = currentCallManager();
    if (manager != nullptr) manager->sendMessageType100(record);
  });
}

int RtcConnectionImpl::sendVideoReportPacket(VideoReportPacketRecord&& packet) {
  if (state_.load() != kStateConnected) return errorResult(kErrNotConnected);
  commons::EventAsyncQueue* queue = video_queue_.load();
  if (queue == nullptr) return errorResult(kErrFailed);
  return queue->post(
      [this, record = std::move(packet)]() mutable { sendVideoReportPacketTask(record); });
}

void RtcConnectionImpl::sendVideoReportPacketTask(VideoReportPacketRecord& packet) {
  CallContext* call = currentCallContext();
  if (call == nullptr) return;
  if (packet.type != VideoReportPacketRecord::kIntraRequest) {
    ICallManager* manager = call->getCallManager();
    if (manager == nullptr) return;
    uint32_t uid = packet.uid != 0 ? packet.uid : call->getUidByUserAccount(packet.userId);
    manager->sendVideoReportPacket(static_cast<uint16_t>(packet.type), uid, packet.payload);
    return;
  }
  std::string user_id = packet.userId;
  if (user_id.empty() && packet.uid != 0) user_id = call->getUserAccountByUid(packet.uid);
  if (user_id.empty()) {
    commons::log(commons::kLogWarning, "%s: Invalid user found for sending intra request", kTag);
    return;
  }
  if (local_user_) local_user_->sendIntraRequest(user_id);
}

// Receiving.

int RtcConnectionImpl::setPacketObserver(ITransportPacketObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  return runTask(QOVIX_FROM_HERE, [this, observer] {
    packet_observer_ = observer;
    if (local_user_) local_user_->setTransportPacketObserver(observer);
    return 0;
  });
}

int RtcConnectionImpl::receiveAudioPacket(AudioPacketRecord& packet) {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  if (isLocalUserUid(packet.uid)) return 0;
  noteRemoteAudioPacket();
  if (receive_handler_ && receive_handler_->audioPacketHandler) {
    receive_handler_->audioPacketHandler(packet);
  }
  return 0;
}

int RtcConnectionImpl::receiveAudioPacketEx(AudioPacketExRecord& packet) {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  if (isLocalUserUid(packet.uid)) return 0;
  noteRemoteAudioPacket();
  if (receive_handler_ && receive_handler_->audioPacketExHandler) {
    receive_handler_->audioPacketExHandler(packet);
  }
  return 0;
}

int RtcConnectionImpl::receiveVideoPacket(ConnectionVideoPacket& packet) {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  if (isLocalUserUid(packet.uid)) return 0;
  noteRemoteVideoPacket(packet.receiveFlag != 0);
  if (receive_handler_ && receive_handler_->videoPacketHandler) {
    receive_handler_->videoPacketHandler(packet);
  }
  return 0;
}

int RtcConnectionImpl::receiveRtcpPacket(RtcpPacketRecord& packet) {
  // The local user's own RTCP counts only when it is flagged.
  if (packet.flag == 0 && isLocalUserUid(packet.uid)) return 0;
  runTask(QOVIX_FROM_HERE, [this, &packet] {
    if (receive_handler_ && receive_handler_->rtcpPacketHandler) {
      receive_handler_->rtcpPacketHandler(packet);
    }
    return 0;
  });
  return 0;
}

int RtcConnectionImpl::receiveVideoReportPacket(VideoReportPacketRecord& packet) {
  runTask(QOVIX_FROM_HERE, [this, &packet] {
    if (receive_handler_ && receive_handler_->videoReportPacketHandler) {
      receive_handler_->videoReportPacketHandler(packet);
    }
    return 0;
  });
  return 0;
}

int RtcConnectionImpl::receiveBroadcastControlPacket(MediaControlRecord& packet) {
  runTask(QOVIX_FROM_HERE, [this, &packet] {
    if (receive_handler_ && receive_handler_->broadcastControlPacketHandler) {
      receive_handler_->broadcastControlPacketHandler(packet);
    }
    return 0;
  });
  return 0;
}

void RtcConnectionImpl::subscribeReceivePacketHandler(ReceivePacketHandler&& handler) {
  QOVIX_API_TRACE(this, nullptr);
  // The port's streams lead into the old handler's manager: a user's next
  // packet finds the new handler on the full road.
  receive_port_.removeAllAudio();
  receive_port_.removeAllVideo();
  receive_handler_.reset();
  receive_handler_ = std::make_unique<ReceivePacketHandler>(std::move(handler));
}

void RtcConnectionImpl::mergeReceivePacketHandler(ReceivePacketHandler&& handler) {
  QOVIX_API_TRACE(this, nullptr);
  ReceivePacketHandler merged = receive_handler_ ? *receive_handler_ : ReceivePacketHandler();
  if (handler.audioPacketHandler) merged.audioPacketHandler = std::move(handler.audioPacketHandler);
  if (handler.videoPacketHandler) {
    merged.videoPacketHandler = std::move(handler.videoPacketHandler);
    // The port's video streams lead into the old handler's manager.
    receive_port_.removeAllVideo();
  }
  if (handler.rtcpPacketHandler) merged.rtcpPacketHandler = std::move(handler.rtcpPacketHandler);
  if (handler.videoReportPacketHandler) {
    merged.videoReportPacketHandler = std::move(handler.videoReportPacketHandler);
  }
  if (handler.broadcastControlPacketHandler) {
    merged.broadcastControlPacketHandler = std::move(handler.broadcastControlPacketHandler);
  }
  if (handler.audioPacketExHandler) {
    merged.audioPacketExHandler = std::move(handler.audioPacketExHandler);
  }
  // A handler running now keeps its own copy: the old object goes after.
  std::unique_ptr<ReceivePacketHandler> old = std::move(receive_handler_);
  receive_handler_ = std::make_unique<ReceivePacketHandler>(std::move(merged));
}

void RtcConnectionImpl::unsubscribeReceivePacketHandler() {
  QOVIX_API_TRACE(this, nullptr);
  // Without a handler no media goes on, the port's neither.
  receive_port_.removeAllAudio();
  receive_port_.removeAllVideo();
  receive_handler_.reset();
}

}  // namespace rtc
}  // namespace qovix
