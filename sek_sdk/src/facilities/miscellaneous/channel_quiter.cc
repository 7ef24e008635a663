#include "sek_sdk/src/facilities/miscellaneous/channel_quiter.h"

#include <utility>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/object/maker_slot.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {

namespace {

constexpr uint16_t kRelayServerType = 1;
constexpr uint16_t kPeerTimedPacketUri = 97;
constexpr uint16_t kQuitServerType = 5;
constexpr uint16_t kQuitUri = 0;

// The media-relay peer message (uri 97) that carries the quit notice.
class QuitPacket : public commons::PackableMessage {
 public:
  QuitPacket(uint32_t cid, uint32_t uid)
      : PackableMessage(kRelayServerType, kPeerTimedPacketUri), cid_(cid), uid_(uid) {
    commons::Packer inner;
    inner.putUint16(kQuitServerType).putUint16(kQuitUri);
    if (inner.finish() == 0) payload_ = inner.packed();  // 06 00 05 00 00 00
  }

 protected:
  // cid, uid, sequence 0, time 0, payload.
  void marshalBody(commons::Packer& out) const override {
    out.putUint32(cid_).putUint32(uid_).putUint16(0).putUint16(0).putString(payload_);
  }
  void unmarshalBody(commons::Unpacker&) override {}

 private:
  uint32_t cid_;
  uint32_t uid_;
  std::string payload_;
};

std::string quitKey(const std::string& app_id, uint32_t first_id, uint32_t second_id) {
  return app_id + "/" + std::to_string(first_id) + "/" + std::to_string(second_id);
}

std::unique_ptr<ChannelQuitter> makeDefault() {
  commons::UtilitiesContext* utilities = commons::utilitiesContext();
  if (utilities != nullptr && utilities->threadPool && utilities->threadPool->majorWorker()) {
    return std::make_unique<SendingChannelQuitter>(utilities->threadPool->majorWorker().get());
  }
  return std::make_unique<InertChannelQuitter>();
}

commons::MakerSlot<std::unique_ptr<ChannelQuitter>()>& quitterMakers() {
  static commons::MakerSlot<std::unique_ptr<ChannelQuitter>()> slot(&makeDefault);
  return slot;
}

}  // namespace

void InertChannelQuitter::add(const std::string& app_id, uint32_t first_id, uint32_t second_id,
                              const QuitLinkList& first_links, const QuitLinkList& second_links,
                              int32_t value) {
  (void)app_id;
  (void)first_id;
  (void)second_id;
  (void)first_links;
  (void)second_links;
  (void)value;
}

void InertChannelQuitter::remove(const std::string& app_id, uint32_t first_id, uint32_t second_id) {
  (void)app_id;
  (void)first_id;
  (void)second_id;
}

SendingChannelQuitter::SendingChannelQuitter(commons::BaseWorker* worker) : worker_(worker) {}

SendingChannelQuitter::~SendingChannelQuitter() {
  // The timer belongs to the worker's thread; the links go with the map.
  runOnWorker([this] { timer_.reset(); });
}

void SendingChannelQuitter::runOnWorker(const std::function<void()>& task) const {
  if (worker_ == nullptr) return;
  worker_->syncCall(QOVIX_FROM_HERE, [&task] {
    task();
    return 0;
  });
}

void SendingChannelQuitter::add(const std::string& app_id, uint32_t first_id, uint32_t second_id,
                                const QuitLinkList& first_links, const QuitLinkList& second_links,
                                int32_t value) {
  runOnWorker([&] {
    Entry& entry = entries_[quitKey(app_id, first_id, second_id)];
    entry = Entry{app_id, first_id, second_id, first_links, second_links, value, 0};
    if (entries_.size() == 1) startTimer();
  });
}

void SendingChannelQuitter::remove(const std::string& app_id, uint32_t first_id,
                                   uint32_t second_id) {
  runOnWorker([&] {
    entries_.erase(quitKey(app_id, first_id, second_id));
    if (entries_.empty()) timer_.reset();
  });
}

size_t SendingChannelQuitter::size() const {
  size_t count = 0;
  runOnWorker([&] { count = entries_.size(); });
  return count;
}

bool SendingChannelQuitter::sending() const {
  bool running = false;
  runOnWorker([&] { running = timer_ != nullptr; });
  return running;
}

void SendingChannelQuitter::startTimer() {
  tick();
  if (entries_.empty()) return;
  timer_ = worker_->createTimer([this] { tick(); }, kIntervalMs, true);
}

void SendingChannelQuitter::tick() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = it->second;
    QuitPacket packet(entry.firstId, entry.secondId);
    for (const QuitLinkList* links : {&entry.firstLinks, &entry.secondLinks}) {
      for (const std::shared_ptr<commons::ILink>& link : *links) {
        if (link) link->sendMessage(packet);  // answers are ignored
      }
    }
    if (entry.sendCount++ < kSends - 1) {
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
  // Deleting the running timer from its own tick is safe.
  if (entries_.empty()) timer_.reset();
}

void setChannelQuitterMaker(ChannelQuitterMaker maker) {
  quitterMakers().install(std::move(maker));
}

std::unique_ptr<ChannelQuitter> makeChannelQuitter() { return quitterMakers().make(); }

}  // namespace rtc
}  // namespace qovix
