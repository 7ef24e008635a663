#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_TRANSPORT_LINK_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_TRANSPORT_LINK_H_

// What KemClient2 needs of the universal transport, for one server at a
// time: a packet writer and a session builder (open), the handshake that
// carries the login (connect), one session with outgoing streams by kind
// (write), and the transport's callbacks (IKemTransportLinkVisitor). The
// real link is KemSessionLink; tests drive the client with a fake.
//
//   std::unique_ptr<IKemTransportLink> link = maker(this);
//   if (!link->open(server, options)) return -13;
//   // onLinkReady(true) -> link->connect(login, host, remote options)
//   // onSessionCreated() -> joined once uri 72 with result 0 arrives
//   link->write(kKemStreamAudio, meta, bytes, 3);
//
// Thread: the call's worker; the link calls its visitor there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace zorvat {
class StreamVisitor;
}  // namespace zorvat

namespace rtc {

// Stream kinds of the media relay over the transport.
enum KemStreamKind : uint16_t {
  kKemStreamUnreliableMessages = 0,
  kKemStreamMessages = 1,
  kKemStreamAudio = 2,
  kKemStreamVideoHigh = 3,
  kKemStreamVideoLow = 4,
  kKemStreamControl = 5,
};

// Write results of a stream (as the transport's stream answers them), and
// the link's own failure.
constexpr int kKemWriteOk = 0;
constexpr int kKemWriteBlocked = 3;
constexpr int kKemWriteNoStream = 5;

// The options the client sets on the session and on the connect; an unset
// value stays absent.
struct KemTransportOptions {
  std::optional<int32_t> ccType;
  std::optional<uint32_t> ccPrivate;
};

// What the link sets on the streams of one kind: on the outgoing stream
// when it is made, on the server's streams of the kind when they arrive.
struct KemStreamSettings {
  // Told of every frame the streams send, lose and receive; not owned, it
  // outlives the link's sessions.
  zorvat::StreamVisitor* visitor = nullptr;
  // The outgoing stream's place among the session's streams when they
  // compete for the path (0 first).
  std::optional<uint8_t> sendPriority;
  // Asked of the server for the streams of the kind it sends us.
  std::optional<uint8_t> receivePriority;
};

// A copy of the connection's statistics, as far as the client reads them.
struct KemTransportStats {
  uint32_t rttMs = 0;
  std::optional<float> ownLossFraction;
  std::optional<float> peerLossFraction;
  std::optional<int64_t> peerBandwidthBps;
  std::optional<int64_t> peerSendRateBps;
  std::optional<int32_t> peerJitter95;
  std::optional<uint32_t> peerLastValue;
  // (stream id, bit/s); the entry 65535 holds the total.
  std::optional<std::vector<std::pair<uint16_t, int64_t>>> peerStreamRates;
  std::optional<int32_t> uplinkJitter95;
  std::optional<int32_t> downlinkJitter95;
  // This side's own send estimate and padding rate (bit/s), and its
  // current largest packet (bytes).
  int64_t ownBandwidthBps = 0;
  int64_t paddingRateBps = 0;
  int32_t maxPacketSize = 0;
  // Packets this side sent.
  uint32_t sentPackets = 0;
};

class IKemTransportLinkVisitor {
 public:
  virtual ~IKemTransportLinkVisitor() = default;
  // The writer's socket is ready (true) or failed (false).
  virtual void onLinkReady(bool ok) = 0;
  // The handshake completed and a session exists.
  virtual void onSessionCreated() = 0;
  // One delivery of a stream the server opened.
  virtual void onStreamData(uint16_t kind, uint16_t stream_id, const uint8_t* data,
                            size_t size) = 0;
  // The session closed with `error` (2: reset by the peer).
  virtual void onSessionClosed(uint16_t error) = 0;
  virtual void onMaxPayloadChanged(int32_t bytes) = 0;
  virtual void onWriteBlocked() = 0;
  // The bytes the session's streams hold unsent changed to `buffered`.
  virtual void onBandwidthUpdate(int32_t buffered) = 0;
  // The writer's datagram link failed after it was ready: the session is
  // to be set up again over a new one. Called from the worker's loop, not
  // from inside the failing link.
  virtual void onLinkRebuild() = 0;
};

class IKemTransportLink {
 public:
  virtual ~IKemTransportLink() = default;
  // Makes the writer and the builder towards `server`; false when either
  // cannot be made. Drops any session held before.
  virtual bool open(const commons::SocketAddress& server, const KemTransportOptions& options) = 0;
  // True when the writer open() made is usable at once; onLinkReady(true)
  // is then not called for that open. False leaves the call to come.
  virtual bool takeReadyNow() { return false; }
  // Starts the handshake with `initial_data` naming `host_name`.
  virtual bool connect(std::vector<uint8_t> initial_data, const std::string& host_name,
                       const KemTransportOptions& options) = 0;
  virtual bool hasSession() const = 0;
  // Writes one message on the outgoing stream of `kind` (made on first
  // use with `meta`): kKemWriteOk, kKemWriteBlocked, kKemWriteNoStream
  // (no session or no stream) or another stream failure.
  virtual int write(uint16_t kind, const std::vector<uint8_t>& meta, const uint8_t* data,
                    size_t size, uint8_t flags) = 0;
  // write() of a `size`-byte message that `fill(context, out)` writes in
  // place, so that the sender needs no buffer of its own.
  using Fill = void (*)(void* context, uint8_t* out);
  virtual int writeFilled(uint16_t kind, const std::vector<uint8_t>& meta, size_t size, Fill fill,
                          void* context, uint8_t flags) {
    std::vector<uint8_t> bytes(size);
    if (size != 0) fill(context, bytes.data());
    return write(kind, meta, bytes.data(), size, flags);
  }
  // Closes the session with `error` once what the message streams hold is
  // delivered (a leave's last messages, the quit among them), within a
  // bound; media still queued is dropped. Writes are refused from now on.
  virtual void closeSession(uint16_t error) = 0;
  // True while such a close waits; the link ends it by itself.
  virtual bool draining() const { return false; }
  // Forgets the visitor: the link lives on only to end its close, and then
  // drops session, builder and writer by itself.
  virtual void detachVisitor() {}
  // Drops session, builder and writer (a waiting close ends at once).
  virtual void reset() = 0;
  virtual int socketHandle() const = 0;
  virtual commons::SocketAddress peerAddress() const = 0;
  virtual KemTransportStats stats() const = 0;
  // Bytes the session's streams hold unsent, and its pacing rate (bit/s).
  virtual int64_t bufferedBytes() const = 0;
  virtual int64_t pacingRateBps() const = 0;
  // The send algorithm's bandwidth estimate (bit/s), 0 without a session.
  virtual int64_t bandwidthEstimateBps() const = 0;
  // The redundancy of the outgoing stream of `kind`: of every `group`
  // frames sent, `repeated` repeat earlier ones (repeated < group). False
  // when the stream does not exist yet or refuses the pair.
  virtual bool setRedundancy(uint16_t kind, uint8_t group, uint8_t repeated) = 0;
  virtual bool getRedundancy(uint16_t kind, uint8_t* group, uint8_t* repeated) const = 0;
  // Drops what the outgoing stream of `kind` holds unsent.
  virtual void clearStream(uint16_t kind) = 0;
  virtual void setBitrateLimits(int64_t min_bps, int64_t max_bps) = 0;
  // Settings for the streams of `kind` made from now on (and the outgoing
  // one made already); they outlive resets.
  virtual void configureStreams(uint16_t kind, const KemStreamSettings& settings) = 0;
  // The session's largest stream frame (bytes), 0 without a session.
  virtual int32_t maxStreamPayload() const = 0;
};

using KemTransportLinkMaker =
    std::function<std::unique_ptr<IKemTransportLink>(IKemTransportLinkVisitor* visitor)>;

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_TRANSPORT_LINK_H_
