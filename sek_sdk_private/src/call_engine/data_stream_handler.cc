#include "sek_sdk_private/src/call_engine/data_stream_handler.h"

#include <algorithm>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/data_stream_registry.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_link_manager_interface.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[DSH]";

}  // namespace

ReliableStreamSendCache::ReliableStreamSendCache(std::function<int64_t()> tick_ms)
    : tick_ms_(std::move(tick_ms)) {
  if (!tick_ms_) tick_ms_ = [] { return static_cast<int64_t>(commons::tickMs()); };
}

void ReliableStreamSendCache::dropOld(std::map<uint32_t, Entry>& entries, int64_t now) {
  for (auto it = entries.begin(); it != entries.end();) {
    if (now - it->second.storedMs >= kMaxAgeMs) {
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}

int ReliableStreamSendCache::onStreamMessage(const DataStreamMessage& message) {
  const uint16_t stream = static_cast<uint16_t>(message.streamWord);
  if ((stream & kReliableStreamBit) == 0) return 0;
  const int64_t now = tick_ms_();
  std::map<uint32_t, Entry>& entries = streams_[stream];
  dropOld(entries, now);
  Entry& entry = entries[message.sequence];
  entry.storedMs = now;
  entry.message = message;
  // The oldest sequence goes first (sequences of a stream only grow, apart
  // from a wrap, where the lowest ones are the newest and stay).
  while (entries.size() > kMaxPerStream) {
    auto oldest = std::min_element(
        entries.begin(), entries.end(),
        [](const auto& a, const auto& b) { return a.second.storedMs < b.second.storedMs; });
    entries.erase(oldest);
  }
  return 0;
}

const DataStreamMessage* ReliableStreamSendCache::find(uint16_t stream, uint32_t sequence) {
  auto found = streams_.find(stream);
  if (found == streams_.end()) return nullptr;
  dropOld(found->second, tick_ms_());
  auto entry = found->second.find(sequence);
  return entry != found->second.end() ? &entry->second.message : nullptr;
}

bool ReliableStreamSendCache::lookupDataStream(uint16_t stream_word, uint32_t sequence,
                                               DataStreamMessage& out) {
  const DataStreamMessage* found = find(stream_word, sequence);
  if (found == nullptr) return false;
  out = *found;
  return true;
}

size_t ReliableStreamSendCache::size(uint16_t stream) const {
  auto found = streams_.find(stream);
  return found != streams_.end() ? found->second.size() : 0;
}

DataStreamHandler::DataStreamHandler(CallContext& context, LinkSender sender, Delivery delivery)
    : context_(context), sender_(std::move(sender)), delivery_(std::move(delivery)) {
  insertSorted(send_hooks_, &send_cache_, 2);
}

DataStreamHandler::DataStreamHandler(CallContext& context,
                                     const std::weak_ptr<IKemLinkManager>& links, Delivery delivery)
    : DataStreamHandler(
          context,
          [links](const DataStreamMessage& message) {
            std::shared_ptr<IKemLinkManager> alive = links.lock();
            if (!alive) return errorResult(kErrFailed);
            alive->sendStreamMessage(message);
            return 0;
          },
          std::move(delivery)) {
  sync_sender_ = [links](const DataStreamMessage& message) {
    std::shared_ptr<IKemLinkManager> alive = links.lock();
    if (!alive) return errorResult(kErrFailed);
    alive->sendStreamSync(message);
    return 0;
  };
}

DataStreamHandler::~DataStreamHandler() { sync_timer_.reset(); }

int DataStreamHandler::sendPacket(const DataStreamMessage& message) {
  return sender_ ? sender_(message) : -1;
}

int DataStreamHandler::sendStreamSync(uint16_t stream, uint32_t sequence, uint32_t ordinal) {
  DataStreamMessage message;
  message.uid = 0;
  message.streamWord = static_cast<int32_t>(static_cast<int16_t>(stream));
  message.sequence = sequence;
  message.timeWord = static_cast<uint32_t>(commons::tickMs());
  message.stateWord = ordinal;
  message.linkIndex = -1;
  message.origin = kOriginLocal;
  return sync_sender_ ? sync_sender_(message) : -1;
}

void DataStreamHandler::onSyncTimer() {
  IDataStreamRegistry* registry = context_.dataStreamRegistry();
  if (registry == nullptr) return;
  // The registry advances the counters under its own lock; the syncs go out
  // after it is released.
  for (const StreamSync& sync : registry->advanceReliableStreams())
    sendStreamSync(sync.stream, sync.sequence, sync.ordinal);
}

void DataStreamHandler::insertSorted(std::vector<std::pair<int, IDataStreamHook*>>& hooks,
                                     IDataStreamHook* hook, int priority) {
  if (hook == nullptr) return;
  for (const auto& entry : hooks)
    if (entry.second == hook) return;
  hooks.emplace_back(priority, hook);
  std::stable_sort(hooks.begin(), hooks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void DataStreamHandler::addReceiveHook(IDataStreamHook* hook, int priority) {
  insertSorted(receive_hooks_, hook, priority);
}

void DataStreamHandler::removeReceiveHook(IDataStreamHook* hook) {
  receive_hooks_.erase(std::remove_if(receive_hooks_.begin(), receive_hooks_.end(),
                                      [hook](const auto& entry) { return entry.second == hook; }),
                       receive_hooks_.end());
}

int DataStreamHandler::onStreamMessage(const DataStreamMessage& message) {
  for (const auto& entry : receive_hooks_) {
    int result = entry.second->onStreamMessage(message);
    if (result != 0) return result;
  }
  const uint16_t stream = static_cast<uint16_t>(message.streamWord);
  if (delivery_) {
    delivery_(message.uid, stream, message.payload);
  } else if (IRtcEngineNotification* n = context_.getNotification()) {
    n->onStreamMessage(message.uid, stream, message.payload.data(), message.payload.size());
  }
  return 0;
}

void DataStreamHandler::onStreamSync(const DataStreamMessage& message) {
  for (const auto& entry : receive_hooks_)
    if (entry.second->onStreamSync(message) != 0) return;
}

int DataStreamHandler::sendStreamMessage(uint16_t stream, uint32_t sequence,
                                         const std::string& payload) {
  if (!sync_timer_ && timer_maker_)
    sync_timer_ = timer_maker_([this] { onSyncTimer(); }, kSyncIntervalMs, true);
  const int64_t now = static_cast<int64_t>(commons::tickMs());
  if (!first_sent_) {
    first_sent_ = true;
    const int64_t elapsed = std::max<int64_t>(0, now - context_.callStartTime());
    commons::log(commons::kLogInfo, "%s onFirstLocalDataStream streamId %d elapsed %d", kTag,
                 static_cast<int>(stream), static_cast<int>(elapsed));
    context_.firstLocalDataStreamSignal.emit(stream);
  }
  DataStreamMessage message;
  message.uid = 0;
  message.streamWord = static_cast<int32_t>(static_cast<int16_t>(stream));
  message.sequence = sequence;
  message.timeWord = static_cast<uint32_t>(now);
  message.payload = payload;
  message.linkIndex = -1;
  message.origin = kOriginLocal;
  for (const auto& entry : send_hooks_)
    if (entry.second->onStreamMessage(message) != 0) return 0;
  message.timeWord = static_cast<uint32_t>(commons::tickMs());
  return sender_ ? sender_(message) : -1;
}

}  // namespace rtc
}  // namespace qovix
