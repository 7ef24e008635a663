#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_ZORVAT_LINK_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_ZORVAT_LINK_H_

// The transport on an SDK worker: alarms, periodic timers and transport
// services over the worker's event loop (worker_alarm.h,
// worker_transport_services.h), the UDP packet writer (udp_packet_writer.h),
// the packet writer over a datagram link (link_packet_writer.h) and the link
// (this header) the link factory makes through the maker the transport
// registers.
// Thread: the worker the link factory runs on.
//
// The link of type "zorvat": an owner of links talks to a server over the
// universal transport instead of raw UDP. Under it: a packet writer over a
// datagram link of the link factory, a session builder that connects to the
// peer carrying the owner's first packet in the handshake, and one session
// whose first outgoing stream (kind 2, reliable) carries every message.
// The server proves the edge name of its address (ServerName()) with a
// certificate under the trusted roots before the first packet leaves; a
// server that cannot is refused (onLinkError, kZorvatLinkIdentityError).
// What the peer sends on its streams is reassembled into whole frames for
// the owner's onLinkData. Messages sent within one task of the worker go to
// the stream as one write, so that small messages share full packets
// instead of paying a datagram each; the write goes when the task ends.
//
//   RegisterZorvatLink(link_factory, options);    // once, at start-up
//   LinkPtr link(link_factory->createTransportLink(listener));
//   link->connectWithData(server, login);         // onLinkConnected on success
//   link->sendMessage(request);
//
// The link does not reconnect by itself: after onLinkError (reason
// kZorvatLinkError) its owner releases it or connects again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection_options.h"
#include "qovix_universal_transport/zorvat/core/session/session_builder.h"
#include "qovix_universal_transport/zorvat/core/session/transport_session.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/worker/link_packet_writer.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/sync/deferred_delete.h"

namespace qovix {
namespace commons {
class BaseWorker;
class ILinkFactory;
class LinkFactory;
class StreamBuffer;
struct LinkSpec;
}  // namespace commons

namespace zorvat {

// The reason of onLinkError when the writer failed, the session closed, or
// the peer's bytes cannot be frames.
constexpr int kZorvatLinkError = 4;
// The reason when the server could not prove the name the link asked for:
// a certificate for another name, not under the trusted roots, expired, or
// a proof its certificate's key did not make. Nothing of the owner's went
// out (the first packet waits for the proof).
constexpr int kZorvatLinkIdentityError = commons::kLinkErrorIdentity;

struct ZorvatLinkOptions {
  // Appended to the peer's address text to name the server ("10-1-2-3"
  // plus the suffix).
  std::string edgeDomainSuffix = ".edge1.invalid";
  // The roots (PEM, one or more certificates) a server's chain must lead
  // to. The device's store is not consulted: the servers are the
  // operator's, and only its roots vouch for them. Empty trusts nothing, so
  // every server that is asked for a proof is refused.
  std::string trustAnchorsPem;
  // The server must prove ServerName() in the handshake. Only a test of the
  // link against a server without certificates turns this off.
  bool demandServerProof = true;
};

// Thread: its worker owns it; the transport calls it back there.
class ZorvatLink : public commons::ILink,
                   public LinkPacketWriterVisitor,
                   public SessionBuilderVisitor,
                   public SessionVisitor,
                   protected commons::DeferredDeletable {
 public:
  // Receive buffer of the reassembly: a frame split across stream slices
  // may wait in it up to this many bytes.
  static constexpr uint32_t kReceiveBufferBytes = 10485760;
  // The most one sendData writes; more is refused.
  static constexpr uint32_t kMaxSendBytes = 4194304;
  // Messages of one task are gathered up to this many bytes; a larger one
  // goes to the stream on its own (after what was gathered). Half of what
  // 64 messages of 1 KiB make: a task that answers a burst sends its first
  // half while it still makes the second, and the peer works on the one
  // while we make the other (one piece per task left the two ends taking
  // turns on the whole burst).
  static constexpr uint32_t kGatherBytes = 32768;
  static constexpr uint32_t kGatherStartBytes = 4096;
  static constexpr uint16_t kStreamKind = 2;

  ZorvatLink(commons::ILinkListener* listener, commons::BaseWorker* worker,
             commons::ILinkFactory* link_factory, ZorvatLinkOptions options = ZorvatLinkOptions());
  ZorvatLink(const ZorvatLink&) = delete;
  ZorvatLink& operator=(const ZorvatLink&) = delete;

  // ILink. connect answers whether the writer and the builder were made;
  // the session arrives later through onLinkConnected (true).
  bool connect(const commons::SocketAddress& remote) override;
  // The bytes go with the next handshake only.
  bool connectWithData(const commons::SocketAddress& remote,
                       const std::vector<uint8_t>& data) override;
  // kNetTooBig when the framed message would pass 65535 bytes (nothing sent);
  // otherwise as sendData.
  int sendMessage(const commons::PackableMessage& message) override;
  // kNetFailed without a session, kNetTooBig above kMaxSendBytes, 4 when the
  // stream cannot be made, else 0 (taken), 3 (no room) or 5 (refused). A
  // taken message may wait for the end of the task (see kGatherBytes); while
  // gathered bytes find no room in the stream every send answers 3, and they
  // go once the stream has room again. A gathered write the stream refuses
  // otherwise is a link error.
  int sendData(const uint8_t* data, uint32_t length) override;
  void setTimeout(int) override {}
  bool isConnected() const override { return session_ != nullptr; }
  commons::SocketAddress remoteAddress() const override { return peer_; }
  commons::LinkType linkType() const override { return commons::kLinkZorvat; }
  int socketHandle() const override { return socket_descriptor_; }
  // Deferred while the link is calling its listener.
  void release() override;
  void setListener(commons::ILinkListener* listener) override { listener_ = listener; }

  // The name the server is asked to prove (see ZorvatLinkOptions).
  std::string ServerName() const;
  TransportSession* session() const { return session_; }

  // LinkPacketWriterVisitor.
  void OnWriterReady(bool ok) override;
  void OnWriterError() override;
  // SessionBuilderVisitor.
  void OnSessionCreated(SessionHolder* holder, const std::vector<uint8_t>& peer_data) override;
  // A refused proof is the link's error; other failed handshakes are left
  // to the owner's time-outs.
  void OnConnectFailed(const commons::SocketAddress& peer, uint16_t kind) override;
  // SessionVisitor: only incoming streams and the close matter.
  void OnStreamHandleCreated(StreamHandle*) override {}
  void OnStreamHandleClosed(StreamHandle*, uint16_t, const std::string&) override {}
  void OnIncomingStreamCreated(TransportStream* stream) override;
  void OnIncomingStreamClosed(TransportStream*, uint16_t, const std::string&) override {}
  void OnOutgoingStreamClosed(TransportStream* stream, uint16_t, const std::string&) override;
  void OnMaxStreamPayloadChanged(int32_t) override {}
  void OnBufferedBytesChanged(int32_t) override {}
  void OnWriteBlocked() override {}
  void OnCanWrite() override {}
  void OnSessionClosed(TransportSession* session, int32_t source, uint16_t error,
                       const std::string& detail) override;
  void OnConnectionMigration(const commons::SocketAddress&,
                             const commons::SocketAddress&) override {}

 private:
  // The writer's batch around one write to the stream: the packets the
  // write makes leave together when it ends. Ended only on the writer it
  // was opened on, and only while the link lives.
  class WriterBatch {
   public:
    explicit WriterBatch(ZorvatLink* link);
    ~WriterBatch();
    WriterBatch(const WriterBatch&) = delete;
    WriterBatch& operator=(const WriterBatch&) = delete;

   private:
    std::shared_ptr<ZorvatLink*> alive_;
    LinkPacketWriter* writer_;
    uint64_t setup_;
  };

  ~ZorvatLink() override;
  bool Setup();
  void TearDown();
  void ReleaseSession();
  void OnStreamBytes(const RefBufferSlice& slice);
  void ReportError(int reason = kZorvatLinkError);
  bool OpenStream();
  // Hands the gathered bytes to the stream: 0 when they went (or there were
  // none), 3 when it has no room (they stay), else the refusal (dropped).
  int FlushGathered();
  bool Gather(const uint8_t* data, uint32_t length);
  // Drops the gathered bytes the stream refused and reports the link's error.
  void OnGatheredRefused(int result);
  void DropGathered();
  void OnGatherTaskEnd();

  LinkStreamFactory stream_factory_;
  TransportSession* session_ = nullptr;
  SessionBuilder* builder_ = nullptr;
  // Owned by the builder; kept to silence it when the builder goes.
  LinkPacketWriter* writer_ = nullptr;
  // Counts the writers made, so that a batch knows its writer was replaced.
  uint64_t setups_ = 0;
  TransportStream* stream_ = nullptr;
  commons::ILinkListener* listener_;
  commons::BaseWorker* worker_;
  commons::ILinkFactory* link_factory_;
  ZorvatLinkOptions options_;
  ZorvatConnectionOptions connection_options_;
  commons::SocketAddress peer_;
  std::vector<uint8_t> first_packet_;
  int socket_descriptor_ = commons::kNoSocketHandle;
  std::unique_ptr<commons::StreamBuffer> receive_buffer_;
  bool error_reported_ = false;
  // Bytes of the messages gathered in this task: the first gathered_length_
  // bytes of gathered_'s buffer, not shared before they go.
  RefBufferSlice gathered_;
  uint32_t gathered_length_ = 0;
  // What the last flush gave the stream: the next task's first buffer.
  uint32_t last_gathered_length_ = 0;
  bool flush_posted_ = false;
  // The stream refused the gathered bytes for want of room.
  bool gathered_blocked_ = false;
  // Cleared by the destructor; stream callbacks hold a copy.
  std::shared_ptr<ZorvatLink*> alive_ = std::make_shared<ZorvatLink*>(this);
};

// What the link hands its owner from reassembled stream bytes: -1 (damage)
// for a frame whose length field is below its own two bytes, else the
// listener's onLinkData answer; without a listener everything is consumed.
int DeliverLinkFrames(commons::ILinkListener* listener, commons::ILink* link, const uint8_t* data,
                      uint32_t length);

// What the link factory calls for a link of kind kLinkSpecTransport.
commons::ILink* MakeZorvatLink(commons::ILinkListener* listener, const commons::LinkSpec& params,
                               const ZorvatLinkOptions& options);
// Makes `factory` build its transport links as ZorvatLinks.
void RegisterZorvatLink(commons::LinkFactory* factory, const ZorvatLinkOptions& options);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_ZORVAT_LINK_H_
