#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_TEST_SUPPORT_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_TEST_SUPPORT_H_

// Test helpers of the last-mile probe: a clock and timers moved by hand, a
// link that records what it is given, and server messages as bytes.
//
//   ManualLastmileClock clock;
//   RecordingLink::Record wire;
//   LastmileTransportHost host = hostWith(clock, &wire);
//   clock.advance(2000);   // fires every timer that falls due, in order
//
// Everything runs on the test thread.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_messages.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_probe_transport.h"

namespace qovix {
namespace rtc {
namespace lastmile_test {

class ManualLastmileClock {
 public:
  uint64_t now = 1000000;

  LastmileClock clock() {
    LastmileClock out;
    out.tick = [this] { return now; };
    out.makeTimer = [this](uint64_t ms, std::function<void()> fire) -> LastmileTimer {
      auto entry = std::make_shared<Entry>();
      entry->due = now + ms;
      entry->period = std::max<uint64_t>(ms, 1);
      entry->fire = std::move(fire);
      entries_.push_back(entry);
      return LastmileTimer(new Handle(entry));
    };
    return out;
  }

  // Moves the clock by `ms`, firing each timer that falls due in time order
  // with the clock at its due time.
  void advance(uint64_t ms) {
    const uint64_t target = now + ms;
    while (true) {
      std::shared_ptr<Entry> next;
      for (const auto& entry : entries_)
        if (!entry->cancelled && entry->due <= target && (!next || entry->due < next->due))
          next = entry;
      if (!next) break;
      now = std::max(now, next->due);
      next->due += next->period;
      std::function<void()> fire = next->fire;  // the handle may go inside
      fire();
      entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                    [](const std::shared_ptr<Entry>& e) { return e->cancelled; }),
                     entries_.end());
    }
    now = target;
  }

  size_t armed() const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [](const auto& e) { return !e->cancelled; }));
  }

 private:
  struct Entry {
    uint64_t due = 0;
    uint64_t period = 0;
    bool cancelled = false;
    std::function<void()> fire;
  };
  class Handle : public ILastmileTimer {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Handle() override { entry_->cancelled = true; }

   private:
    std::shared_ptr<Entry> entry_;
  };
  std::vector<std::shared_ptr<Entry>> entries_;
};

// A datagram link that keeps what it is asked to do in a record that
// outlives it (the transport destroys and remakes its links).
class RecordingLink : public commons::ILink {
 public:
  struct Record {
    int made = 0;
    int connects = 0;
    int released = 0;
    // Whether links report connected; set by the test.
    bool connected = true;
    commons::SocketAddress remote;
    // Every frame sent, whole.
    std::vector<std::string> sent;
    commons::ILinkListener* listener = nullptr;
    commons::ILink* current = nullptr;

    // Frames sent of one uri.
    std::vector<std::string> sentOf(uint16_t uri) const {
      std::vector<std::string> out;
      for (const std::string& frame : sent)
        if (frame.size() >= 6 &&
            (static_cast<uint8_t>(frame[4]) | (static_cast<uint8_t>(frame[5]) << 8)) == uri)
          out.push_back(frame);
      return out;
    }
    // Hands bytes to the listener as the link would.
    void receive(const std::string& bytes) const {
      listener->onLinkData(current, reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()));
    }
  };

  RecordingLink(Record* record, commons::ILinkListener* listener) : record_(record) {
    ++record_->made;
    record_->listener = listener;
    record_->current = this;
  }
  bool connect(const commons::SocketAddress& remote) override {
    ++record_->connects;
    record_->remote = remote;
    return true;
  }
  bool connectWithData(const commons::SocketAddress&, const std::vector<uint8_t>&) override {
    return false;
  }
  int sendMessage(const commons::PackableMessage& message) override {
    commons::Packer packer;
    if (message.pack(packer) != 0) return -1;
    record_->sent.push_back(packer.packed());
    return 0;
  }
  int sendData(const uint8_t* data, uint32_t length) override {
    record_->sent.emplace_back(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  void setTimeout(int) override {}
  bool isConnected() const override { return record_->connected; }
  commons::SocketAddress remoteAddress() const override { return record_->remote; }
  commons::LinkType linkType() const override { return commons::kLinkUdp; }
  int socketHandle() const override { return commons::kNoSocketHandle; }
  void release() override {
    ++record_->released;
    if (record_->current == this) record_->current = nullptr;
    delete this;
  }
  void setListener(commons::ILinkListener* listener) override { record_->listener = listener; }

 private:
  Record* record_;
};

// Packs a message the way the server sends it.
inline std::string wire(const commons::PackableMessage& message) {
  commons::Packer packer;
  if (message.pack(packer) != 0) return std::string();
  return packer.packed();
}

// Reads a frame the client sent as message M; false when it does not read.
template <typename M>
bool read(const std::string& frame, M* out) {
  commons::Unpacker reader(frame.data(), frame.size(), 2);
  return out->unmarshal(reader);
}

// The access point's answer naming probe servers (ip, port, ticket).
inline ApEvent lastmileAnswer(std::vector<ApServerAddress> servers) {
  ApEvent event;
  event.kindBits = base::kApKindLastmile;
  event.addresses = std::move(servers);
  return event;
}

// A host whose links record into `record`; the server request is counted
// in `requests` when given.
inline LastmileTransportHost hostWith(ManualLastmileClock& clock, RecordingLink::Record* record,
                                      int* requests = nullptr) {
  LastmileTransportHost host;
  host.clock = clock.clock();
  host.makeLink = [record](commons::ILinkListener* listener) -> commons::ILink* {
    return new RecordingLink(record, listener);
  };
  host.requestServer = [requests](const std::string&) {
    if (requests != nullptr) ++*requests;
  };
  return host;
}

}  // namespace lastmile_test
}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_TEST_SUPPORT_H_
