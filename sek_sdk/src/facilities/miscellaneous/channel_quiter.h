#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CHANNEL_QUITER_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CHANNEL_QUITER_H_

// The process's channel quitter, held by the process globals: when a call
// leaves a channel it hands over the channel's media-relay links, and the
// quitter resends the quit notice over them a few times so that it survives
// single lost packets: each channel's quit packet goes over every link five
// times, 80 ms apart, then the channel is forgotten.
//
//   quitter->add(appId, cid, uid, links, {}, 0);   // sends at 0, 80 ... 320 ms

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qovix {
namespace commons {
class BaseWorker;
class ILink;
class IoTimer;
}  // namespace commons

namespace rtc {

// The links a quit notice goes over; the quitter keeps them alive while it
// sends.
using QuitLinkList = std::vector<std::shared_ptr<commons::ILink>>;

// Thread: the major worker.
class ChannelQuitter {
 public:
  virtual ~ChannelQuitter() = default;
  // Starts (or restarts) the quit notices of the channel the two ids name.
  virtual void add(const std::string& app_id, uint32_t first_id, uint32_t second_id,
                   const QuitLinkList& first_links, const QuitLinkList& second_links,
                   int32_t value) = 0;
  // Stops them; nothing for an unknown channel.
  virtual void remove(const std::string& app_id, uint32_t first_id, uint32_t second_id) = 0;
  // The channels still being quit.
  virtual size_t size() const = 0;
};

class InertChannelQuitter : public ChannelQuitter {
 public:
  void add(const std::string& app_id, uint32_t first_id, uint32_t second_id,
           const QuitLinkList& first_links, const QuitLinkList& second_links,
           int32_t value) override;
  void remove(const std::string& app_id, uint32_t first_id, uint32_t second_id) override;
  size_t size() const override { return 0; }
};

// Sends the quit packet: a media-relay peer message (server type 1, uri 97)
// with the channel's two ids, sequence and time 0, and the inner message
// {length 6, server type 5, uri 0} as its payload. Every operation runs on
// the worker as a synchronous task (inline on the worker itself).
//
// Thread: the worker given at construction (the major worker) owns the map
// and the timer.
class SendingChannelQuitter : public ChannelQuitter {
 public:
  static constexpr uint64_t kIntervalMs = 80;
  static constexpr int32_t kSends = 5;

  explicit SendingChannelQuitter(commons::BaseWorker* worker);
  ~SendingChannelQuitter() override;
  SendingChannelQuitter(const SendingChannelQuitter&) = delete;
  SendingChannelQuitter& operator=(const SendingChannelQuitter&) = delete;

  void add(const std::string& app_id, uint32_t first_id, uint32_t second_id,
           const QuitLinkList& first_links, const QuitLinkList& second_links,
           int32_t value) override;
  void remove(const std::string& app_id, uint32_t first_id, uint32_t second_id) override;
  size_t size() const override;
  // Whether the resend timer runs.
  bool sending() const;

 private:
  struct Entry {
    std::string appId;
    uint32_t firstId = 0;
    uint32_t secondId = 0;
    QuitLinkList firstLinks;
    QuitLinkList secondLinks;
    int32_t value = 0;
    int32_t sendCount = 0;
  };

  void runOnWorker(const std::function<void()>& task) const;
  void startTimer();
  void tick();

  commons::BaseWorker* worker_;
  std::map<std::string, Entry> entries_;
  std::unique_ptr<commons::IoTimer> timer_;
};

// Makes the process's quitter; an empty maker restores the default: the
// sending quitter on the major worker, or the inert one while there is none.
using ChannelQuitterMaker = std::function<std::unique_ptr<ChannelQuitter>()>;
void setChannelQuitterMaker(ChannelQuitterMaker maker);
std::unique_ptr<ChannelQuitter> makeChannelQuitter();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CHANNEL_QUITER_H_
