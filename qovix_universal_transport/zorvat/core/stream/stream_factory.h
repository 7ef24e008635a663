#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_FACTORY_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_FACTORY_H_

// What a session calls whenever a stream comes into being (created locally,
// or announced by the peer's first frame): the numeric kind picks the class,
// framer and settings.
// Thread: the session's thread; stateless.
//
//   KemStreamFactory factory;
//   TransportStream* audio = factory.CreateStream(id, owner, 2, meta, services);
//   if (audio == nullptr) { /* unknown kind, or media kind without meta */ }
//
// Kinds of the media-relay client: 0 data, 1 data never resent, 2 audio,
// 3 and 4 video layers, 5 control. Of the transport link: 0, 1, 2
// reliable, 3 video, 4 reliable in batches.

#include <cstdint>
#include <vector>

namespace qovix {
namespace zorvat {

class StreamOwner;
class TransportServices;
class TransportStream;

class StreamFactory {
 public:
  virtual ~StreamFactory() = default;
  // A new stream released with TransportStream::Release, or null.
  virtual TransportStream* CreateStream(uint16_t id, StreamOwner* owner, uint16_t kind,
                                        const std::vector<uint8_t>& meta,
                                        const TransportServices* clock) const = 0;
  // Bytes the application keeps free in every STREAM frame.
  virtual uint32_t ReservedFrameBytes() const = 0;
};

class KemStreamFactory : public StreamFactory {
 public:
  TransportStream* CreateStream(uint16_t id, StreamOwner* owner, uint16_t kind,
                                const std::vector<uint8_t>& meta,
                                const TransportServices* clock) const override;
  uint32_t ReservedFrameBytes() const override { return 34; }
};

class LinkStreamFactory : public StreamFactory {
 public:
  TransportStream* CreateStream(uint16_t id, StreamOwner* owner, uint16_t kind,
                                const std::vector<uint8_t>& meta,
                                const TransportServices* clock) const override;
  uint32_t ReservedFrameBytes() const override { return 50; }
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_FACTORY_H_
