#ifndef SEK_SDK_SRC_UTILS_NET_LINK_LINK_TEST_SUPPORT_H_
#define SEK_SDK_SRC_UTILS_NET_LINK_LINK_TEST_SUPPORT_H_

// Test helpers of the link layer: a listener that records what links
// report, and framed messages. Links run on a qovix::testing::TestWorker.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace link_test {

// A frame of the binary protocol: u16 length, server type, uri, body.
inline std::vector<uint8_t> frame(uint16_t server_type, uint16_t uri, const std::string& body) {
  std::vector<uint8_t> bytes;
  uint16_t length = static_cast<uint16_t>(6 + body.size());
  for (uint16_t v : {length, server_type, uri}) {
    bytes.push_back(static_cast<uint8_t>(v & 0xff));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// A message with one text field.
class TextMessage : public PackableMessage {
 public:
  TextMessage() : PackableMessage(7, 70) {}
  explicit TextMessage(std::string text) : PackableMessage(7, 70), text(std::move(text)) {}
  std::string text;

 protected:
  void marshalBody(Packer& out) const override { out.putString(text); }
  void unmarshalBody(Unpacker& in) override { text = in.getString(); }
};

using qovix::testing::TestWorker;

struct Packet {
  ILink* link;
  uint16_t server_type;
  uint16_t uri;
  std::string body;
};

// Records link events from the worker; the test thread waits for them.
class RecordingListener : public ILinkListener {
 public:
  void onLinkConnected(ILink* link, bool connected) override {
    std::function<void(ILink*, bool)> hook;
    {
      qovix::commons::MutexLock lock(&mutex_);
      connects.emplace_back(link, connected);
      hook = on_connected;
    }
    if (hook) hook(link, connected);
    cond_.notify_all();
  }
  void onLinkError(ILink* link, int reason) override {
    {
      qovix::commons::MutexLock lock(&mutex_);
      errors.emplace_back(link, reason);
    }
    cond_.notify_all();
  }
  void onLinkPacket(ILink* link, Unpacker& unpacker, uint16_t server_type, uint16_t uri) override {
    unpacker.skip(4);
    std::string body(reinterpret_cast<const char*>(unpacker.data()) + unpacker.position(),
                     unpacker.remaining());
    std::function<void(ILink*)> hook;
    {
      qovix::commons::MutexLock lock(&mutex_);
      packets.push_back(Packet{link, server_type, uri, body});
      hook = on_packet;
    }
    if (hook) hook(link);
    cond_.notify_all();
  }

  // Waits until `done` holds (checked under the lock), at most kWaitLimit.
  template <typename Done>
  bool waitFor(Done done) {
    std::unique_lock<std::mutex> lock(mutex_.native());
    return cond_.wait_for(lock, qovix::testing::kWaitLimit, [&] { return done(); });
  }
  template <typename T>
  T locked(std::function<T()> read) {
    qovix::commons::MutexLock lock(&mutex_);
    return read();
  }

  std::vector<std::pair<ILink*, bool>> connects;
  std::vector<std::pair<ILink*, int>> errors;
  std::vector<Packet> packets;
  std::function<void(ILink*, bool)> on_connected;
  std::function<void(ILink*)> on_packet;

 private:
  qovix::commons::Mutex mutex_;
  std::condition_variable cond_;
};

}  // namespace link_test
}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_LINK_LINK_TEST_SUPPORT_H_
