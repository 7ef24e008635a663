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
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk_private/src/call_engine/data_stream_cache_view.h"
#include "sek_sdk_private/src/call_engine/media_packet_records.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"

namespace qovix {
namespace rtc {

class CallContext;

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

  DataStreamHandler(CallContext& context, LinkSender sender, Delivery delivery = nullptr);
  DataStreamHandler(const DataStreamHandler&) = delete;
  DataStreamHandler& operator=(const DataStreamHandler&) = delete;

  // Not owned; kept sorted ascending by priority.
  void addReceiveHook(IDataStreamHook* hook, int priority);
  void removeReceiveHook(IDataStreamHook* hook);
  // The first non-zero hook answer, else 0 after delivery.
  int onStreamMessage(const DataStreamMessage& message);
  void onStreamSync(const DataStreamMessage& message);
  // 0 when a send hook consumed it or the links took it, -1 without links.
  int sendStreamMessage(uint16_t stream, uint32_t sequence, const std::string& payload);
  ReliableStreamSendCache& sendCache() { return send_cache_; }

 private:
  static void insertSorted(std::vector<std::pair<int, IDataStreamHook*>>& hooks,
                           IDataStreamHook* hook, int priority);

  CallContext& context_;
  LinkSender sender_;
  Delivery delivery_;
  ReliableStreamSendCache send_cache_;
  std::vector<std::pair<int, IDataStreamHook*>> receive_hooks_;
  std::vector<std::pair<int, IDataStreamHook*>> send_hooks_;
  bool first_sent_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_DATA_STREAM_HANDLER_H_
