#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"

#include <memory>

#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/stream/message_streams.h"
#include "qovix_universal_transport/zorvat/core/stream/reliable_stream.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

void LogUnknownKind(uint16_t id, uint16_t kind) {
  ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
      << "unknown stream kind " << kind << " for stream id: " << id;
}

// The meta travels in one block of a STREAM frame; a longer one could never
// reach the peer.
bool MetaFits(uint16_t id, const std::vector<uint8_t>& meta) {
  if (meta.size() <= StreamFrame::kMaxBlockSize) return true;
  ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
      << "stream meta of " << meta.size() << " bytes refused for stream id: " << id;
  return false;
}

}  // namespace

TransportStream* KemStreamFactory::CreateStream(uint16_t id, StreamOwner* owner, uint16_t kind,
                                                const std::vector<uint8_t>& meta,
                                                const TransportServices* clock) const {
  if (!MetaFits(id, meta)) return nullptr;
  const uint8_t low = static_cast<uint8_t>(kind & 0xff);
  uint32_t cid = 0;
  uint32_t uid = 0;
  if ((low == 2 || low == 3 || low == 4) && !ParseStreamMeta(meta, &cid, &uid)) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "Fail to parse mata data for stream id: " << id;
    return nullptr;
  }
  TransportStream* stream = nullptr;
  uint8_t priority = 4;
  switch (low) {
    case 0:
      stream = new UnreliableStream(id, owner, std::make_unique<DefaultFramer>(), kind, meta, clock,
                                    kBatchWriterType);
      break;
    case 1:
      stream = new NoRetransmitStream(id, owner, std::make_unique<DefaultFramer>(), kind, meta,
                                      clock, kFlowControlledWriterType);
      break;
    case 2:
      stream = new UnreliableStream(id, owner, std::make_unique<KemAudioFramer>(cid, uid), kind,
                                    meta, clock, kBatchWriterType);
      priority = 1;
      break;
    case 3:
    case 4:
      stream = new AdaptiveVideoStream(id, owner, std::make_unique<KemVideoFramer>(cid, uid), kind,
                                       meta, clock, kFlowControlledWriterType);
      break;
    case 5:
      stream = new ReliableStream(id, owner, std::make_unique<OffsetFramer>(), kind, meta, clock,
                                  kFlowControlledWriterType);
      priority = 0;
      break;
    default:
      LogUnknownKind(id, kind);
      return nullptr;
  }
  stream->SetPriority(priority);
  return stream;
}

TransportStream* LinkStreamFactory::CreateStream(uint16_t id, StreamOwner* owner, uint16_t kind,
                                                 const std::vector<uint8_t>& meta,
                                                 const TransportServices* clock) const {
  if (!MetaFits(id, meta)) return nullptr;
  switch (kind & 0xff) {
    case 0:
      return new UnreliableStream(id, owner, std::make_unique<DefaultFramer>(), kind, meta, clock,
                                  kFlowControlledWriterType);
    case 1:
      return new NoRetransmitStream(id, owner, std::make_unique<DefaultFramer>(), kind, meta, clock,
                                    kFlowControlledWriterType);
    case 2:
      return new ReliableStream(id, owner, std::make_unique<OffsetFramer>(), kind, meta, clock,
                                kFlowControlledWriterType);
    case 3:
      return new VideoStream(id, owner, std::make_unique<DefaultFramer>(), kind, meta, clock,
                             kFlowControlledWriterType, 5);
    case 4:
      return new ReliableStream(id, owner, std::make_unique<OffsetFramer>(), kind, meta, clock,
                                kBatchWriterType);
    default:
      LogUnknownKind(id, kind);
      return nullptr;
  }
}

}  // namespace zorvat
}  // namespace qovix
