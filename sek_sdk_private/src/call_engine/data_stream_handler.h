#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_DATA_STREAM_HANDLER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_DATA_STREAM_HANDLER_H_

// The data streams of one call: sent messages pass the send hooks (the
// reliable-stream send cache keeps copies of reliable streams' messages)
// and go to the media-relay links; received ones run through the receive
// hooks in priority order (user-account manager, peer manager), and what no
// hook consumes reaches the application's stream-message event.
//
//   DataStreamHandler handler(context, [&](const DataStreamMessage& m) {
//     return links ? (links->sendStreamMessage(m), 0) : -1; });
//   handler.addReceiveHook(&accounts, 0);
//   handler.sendStreamMessage(0x8001, 7, "hello");
//
// Stream number bits: 15 reliable, 14 ordered, 13 account sync.
//
// Thread: the major worker only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"
#include "sek_sdk_private/src/call_types/data_stream_cache_view.h"

namespace qovix {
namespace rtc {

class CallContext;
class IKemLinkManager;

constexpr uint16_t kReliableStreamBit = 0x8000;

// Copies of sent messages of reliable streams by (stream number, sequence):
// at most 256 per stream, each kept 5000 ms; a send hook that never
// consumes. The servers' resend requests (uri 120) read it.
class ReliableStreamSendCache : public IDataStreamHook, public IDataStreamCache {
 public:
  static constexpr size_t kMaxPerStream = 256;
  static constexpr int64_t kMaxAgeMs = 5000;

  explicit ReliableStreamSendCache(std::function<int64_t()> tick_ms = nullptr);
  ~ReliableStreamSendCache() override = default;

  int onStreamMessage(const DataStreamMessage& message) override;
  int onStreamSync(const DataStreamMessage&) override { return 0; }
  // The stored copy, or null when missing or older than 5000 ms.
  const DataStreamMessage* find(uint16_t stream, uint32_t sequence);
  size_t size(uint16_t stream) const;
  // IDataStreamCache: a copy of find's answer.
  bool lookupDataStream(uint16_t stream_word, uint32_t sequence, DataStreamMessage& out) override;

 private:
  struct Entry {
    int64_t storedMs = 0;
    DataStreamMessage message;
  };
  void dropOld(std::map<uint32_t, Entry>& entries, int64_t now);

  std::function<int64_t()> tick_ms_;
  std::map<uint16_t, std::map<uint32_t, Entry>> streams_;
};

class DataStreamHandler {
 public:
  // Hands a prepared message to the links: 0 taken, -1 no links.
  using LinkSender = std::function<int(const DataStreamMessage&)>;
  // Receives what no hook consumed (uid, stream, payload).
  using Delivery = std::function<void(uint32_t uid, uint16_t stream, const std::string& payload)>;

  // Makes the sync timer (1000 ms, repeating) on the call's worker.
  using TimerMaker = std::function<commons::IoTimerPtr(std::function<void()> callback,
                                                       int64_t interval_ms, bool repeat)>;
  static constexpr int64_t kSyncIntervalMs = 1000;

  DataStreamHandler(CallContext& context, LinkSender sender, Delivery delivery = nullptr);
  // Messages and syncs go to `links` while it lives; -1 once it is gone.
  DataStreamHandler(CallContext& context, const std::weak_ptr<IKemLinkManager>& links,
                    Delivery delivery = nullptr);
  ~DataStreamHandler();
  DataStreamHandler(const DataStreamHandler&) = delete;
  DataStreamHandler& operator=(const DataStreamHandler&) = delete;

  // Not owned; kept sorted ascending by priority.
  void addReceiveHook(IDataStreamHook* hook, int priority);
  void removeReceiveHook(IDataStreamHook* hook);
  // The first non-zero hook answer, else 0 after delivery.
  int onStreamMessage(const DataStreamMessage& message);
  void onStreamSync(const DataStreamMessage& message);
  // 0 when a send hook consumed it or the links took it, -1 without links.
  // The first send starts the sync timer (with a timer maker).
  int sendStreamMessage(uint16_t stream, uint32_t sequence, const std::string& payload);
  // A prepared message straight to the links: no hooks, no timer, no
  // event. 0 taken, -1 without links.
  int sendPacket(const DataStreamMessage& message);
  // A sync of `stream` (empty payload, the ordinal in the state word): 0
  // taken, -1 without links.
  int sendStreamSync(uint16_t stream, uint32_t sequence, uint32_t ordinal);
  // Syncs go out through `sender` (the links' sync operation).
  void setSyncSender(LinkSender sender) { sync_sender_ = std::move(sender); }
  void setTimerMaker(TimerMaker maker) { timer_maker_ = std::move(maker); }
  // One sync for each reliable stream of the connection's registry, with
  // the sequence number the registry advanced (the sync timer's tick).
  void onSyncTimer();
  bool syncTimerRunning() const { return sync_timer_ != nullptr; }
  ReliableStreamSendCache& sendCache() { return send_cache_; }

 private:
  static void insertSorted(std::vector<std::pair<int, IDataStreamHook*>>& hooks,
                           IDataStreamHook* hook, int priority);

  CallContext& context_;
  LinkSender sender_;
  LinkSender sync_sender_;
  Delivery delivery_;
  TimerMaker timer_maker_;
  commons::IoTimerPtr sync_timer_;
  ReliableStreamSendCache send_cache_;
  std::vector<std::pair<int, IDataStreamHook*>> receive_hooks_;
  std::vector<std::pair<int, IDataStreamHook*>> send_hooks_;
  bool first_sent_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_DATA_STREAM_HANDLER_H_
