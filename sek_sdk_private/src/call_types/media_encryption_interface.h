#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_MEDIA_ENCRYPTION_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_MEDIA_ENCRYPTION_INTERFACE_H_

// The media encryption filter as the call manager sees it. The filter is
// built in the packet-encryption library (which builds on the call engine),
// so the call manager makes it through MediaSendMakers::makeEncryption.
//
//   std::unique_ptr<IMediaEncryption> e = makers.makeEncryption(settings);
//   sendChain.add(1, static_cast<IPacketFilter<AudioPacketRecord>*>(e.get()));
//   decrypting.set(e.get(), audioSink);   // the receive chains' slot
//
// Thread: the major worker.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/packet_filter.h"
#include "sek_sdk_private/src/call_types/audio_frame_record.h"

namespace qovix {
namespace rtc {

// What the filter needs of its call.
struct MediaEncryptionSettings {
  std::string mode;
  std::string masterKey;
  std::string appId;
  std::string channelName;
  // Monotonic milliseconds; empty: the system tick clock.
  std::function<int64_t()> tickMs;
  // The channel gateway's server time minus the tick time it arrived at
  // (the legacy header carries server seconds); empty: 0.
  std::function<int64_t()> serverTimeOffsetMs;
  // Error 120 to the application (no message).
  std::function<void(int32_t code)> raiseError;
  // The encryption-error event with its type.
  std::function<void(int32_t type)> postEncryptionError;
  // Fills `size` random bytes; empty: the crypto library's generator.
  std::function<void(uint8_t* bytes, size_t size)> randomBytes;
};

// Outgoing records (uid 0) are protected, received ones (sender uid)
// checked and decrypted in place; an answer other than 0 drops the record.
class IMediaEncryption : public IPacketFilter<AudioPacketRecord>,
                         public IPacketFilter<AudioFrameRecord>,
                         public IPacketFilter<VideoPacketRecord> {
 public:
  ~IMediaEncryption() override = default;
  // False: the mode is not supported; the filter then drops everything.
  virtual bool isReady() const = 0;
  // Whether the filter was made for these settings.
  virtual bool matches(const std::string& mode, const std::string& master_key,
                       const std::string& channel_name) const = 0;
  virtual int receive(AudioPacketRecord& packet) = 0;
  virtual int receive(VideoPacketRecord& packet) = 0;
  // Failing packets leave the list; 1 when none is left.
  virtual int receive(AudioPacketList& list) = 0;
};

// Sits in a receive chain (of const records) in the encryption slot:
// decrypts a copy of each record in storage it reuses and hands the plain
// record to the rest of the chain, whose answer it returns.
template <typename Packet>
class DecryptingFilter : public IPacketFilter<const Packet> {
 public:
  // Neither is owned; a null `next` ends the chain after decryption.
  void set(IMediaEncryption* encryption, IPacketFilter<const Packet>* next) {
    encryption_ = encryption;
    next_ = next;
  }
  int filter(const Packet& packet) override {
    if (encryption_ == nullptr) return 1;
    scratch_ = packet;
    const int result = encryption_->receive(scratch_);
    if (result != 0) return result;
    return next_ != nullptr ? next_->filter(scratch_) : 0;
  }

 private:
  IMediaEncryption* encryption_ = nullptr;
  IPacketFilter<const Packet>* next_ = nullptr;
  Packet scratch_;
};

// The same slot in a chain that owns its records: decrypts each in place,
// so the payloads go on to the sinks without a copy.
template <typename Packet>
class InPlaceDecryptingFilter : public IPacketFilter<Packet> {
 public:
  // Neither is owned; a null `next` ends the chain after decryption.
  void set(IMediaEncryption* encryption, IPacketFilter<Packet>* next) {
    encryption_ = encryption;
    next_ = next;
  }
  int filter(Packet& packet) override {
    if (encryption_ == nullptr) return 1;
    const int result = encryption_->receive(packet);
    if (result != 0) return result;
    return next_ != nullptr ? next_->filter(packet) : 0;
  }

 private:
  IMediaEncryption* encryption_ = nullptr;
  IPacketFilter<Packet>* next_ = nullptr;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_MEDIA_ENCRYPTION_INTERFACE_H_
