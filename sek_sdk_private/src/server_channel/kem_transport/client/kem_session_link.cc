#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_session_link.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "qovix_universal_transport/zorvat/core/connection/dangling_connection.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/session/session_builder.h"
#include "qovix_universal_transport/zorvat/core/session/transport_session.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/worker/link_packet_writer.h"
#include "qovix_universal_transport/zorvat/worker/worker_transport_services.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

using zorvat::Bandwidth;
using zorvat::TransportSession;
using zorvat::TransportStream;

// A close waits for the message streams this long at most (checked every
// tick): the quit the peers learn of a leave from is among their last bytes.
constexpr uint64_t kDrainTickMs = 10;
constexpr int kDrainTicks = 150;

// Used on the factory's worker only.
class KemSessionLink : public IKemTransportLink,
                       public zorvat::LinkPacketWriterVisitor,
                       public zorvat::SessionBuilderVisitor,
                       public zorvat::SessionVisitor {
 public:
  KemSessionLink(commons::ILinkFactory* factory, IKemTransportLinkVisitor* visitor)
      : factory_(factory), visitor_(visitor) {}
  ~KemSessionLink() override {
    *alive_ = false;
    reset();
  }

  bool open(const commons::SocketAddress& server, const KemTransportOptions& options) override {
    reset();
    ready_taken_ = false;
    peer_ = server;
    options_ = zorvat::ZorvatConnectionOptions();
    options_.max_packet_size = 1280;
    options_.mtu_discovery_target = 1450;
    if (options.ccType) options_.cc_type = *options.ccType;
    if (options.ccPrivate) options_.cc_private_flag = static_cast<int32_t>(*options.ccPrivate);
    options_.cc_bandwidth = Bandwidth::FromBitsPerSecond(0);
    options_.crypto = zorvat::ZorvatOptionGroup();
    std::unique_ptr<zorvat::LinkPacketWriter> writer =
        zorvat::LinkPacketWriter::Create(factory_, this, peer_);
    if (writer == nullptr) return false;
    socket_ = writer->SocketHandle();
    auto services = std::make_unique<zorvat::WorkerTransportServices>(factory_->worker());
    // The edge servers are the operator's: only its roots vouch for them.
    zorvat::HandshakeSecurity security;
    const std::string roots = commons::DeploymentSettings::current().tlsRootCertificates;
    if (!roots.empty()) security.proof_trust.extra_trust_anchors_pem.push_back(roots);
    security.proof_trust.use_default_store = false;
    auto* builder = new zorvat::SessionBuilder(services.get(), writer.get(),
                                               zorvat::LinkPacketWriter::SelfAddress(), &streams_,
                                               this, &options_, security);
    builder->AdoptServices(std::move(services));
    writer->SetBuilder(builder);
    writer_ = writer.get();
    builder->AdoptWriter(std::move(writer));
    builder_ = builder;
    return true;
  }

  bool takeReadyNow() override {
    commons::ILink* link = writer_ != nullptr ? writer_->link() : nullptr;
    if (link == nullptr || !link->isConnected()) return false;
    ready_taken_ = true;
    return true;
  }

  bool connect(std::vector<uint8_t> initial_data, const std::string& host_name,
               const KemTransportOptions& options) override {
    if (builder_ == nullptr) return false;
    zorvat::ZorvatConnectParams params;
    params.initial_data = std::move(initial_data);
    if (options.ccType) params.options.cc_type = *options.ccType;
    if (options.ccPrivate)
      params.options.cc_private_flag = static_cast<int32_t>(*options.ccPrivate);
    params.server_name = host_name;
    return builder_->Connect(peer_, std::move(params));
  }

  bool hasSession() const override { return session_ != nullptr; }

  int write(uint16_t kind, const std::vector<uint8_t>& meta, const uint8_t* data, size_t size,
            uint8_t flags) override {
    if (session_ == nullptr || draining_ || data == nullptr || size == 0) return kKemWriteNoStream;
    TransportStream* stream = outgoingStream(kind, meta);
    if (stream == nullptr) return kKemWriteNoStream;
    zorvat::RefBuffer* buffer = zorvat::RefBuffer::CreateCopy(data, static_cast<uint32_t>(size));
    if (buffer == nullptr) return kKemWriteNoStream;
    const int result = stream->Write(zorvat::RefBufferSlice(buffer), flags, 4);
    return result == zorvat::kStreamWriteQueued ? kKemWriteOk : result;
  }

  int writeFilled(uint16_t kind, const std::vector<uint8_t>& meta, size_t size, Fill fill,
                  void* context, uint8_t flags) override {
    if (session_ == nullptr || draining_ || fill == nullptr || size == 0 || size > UINT32_MAX) {
      return kKemWriteNoStream;
    }
    TransportStream* stream = outgoingStream(kind, meta);
    if (stream == nullptr) return kKemWriteNoStream;
    zorvat::RefBuffer* buffer = zorvat::RefBuffer::Create(static_cast<uint32_t>(size));
    if (buffer == nullptr) return kKemWriteNoStream;
    fill(context, buffer->data());
    const int result = stream->Write(zorvat::RefBufferSlice(buffer), flags, 4);
    return result == zorvat::kStreamWriteQueued ? kKemWriteOk : result;
  }

  // The outgoing stream of `kind`, made on first use; null when the
  // session refuses one.
  TransportStream* outgoingStream(uint16_t kind, const std::vector<uint8_t>& meta) {
    TransportStream*& stream = outgoing_[kind];
    if (stream == nullptr) {
      stream = session_->CreateOutgoingStream(kind, meta);
      if (stream == nullptr) return nullptr;
      if (kind == kKemStreamUnreliableMessages) stream->SetPriority(10);
      applyOutgoing(kind, stream);
    }
    return stream;
  }

  void configureStreams(uint16_t kind, const KemStreamSettings& settings) override {
    settings_[kind] = settings;
    auto it = outgoing_.find(kind);
    if (it != outgoing_.end() && it->second != nullptr) applyOutgoing(kind, it->second);
  }

  void applyOutgoing(uint16_t kind, TransportStream* stream) {
    auto it = settings_.find(kind);
    if (it == settings_.end()) return;
    if (it->second.visitor != nullptr) stream->SetVisitor(it->second.visitor);
    if (it->second.sendPriority) stream->SetPriority(*it->second.sendPriority);
  }

  void closeSession(uint16_t error) override {
    if (session_ == nullptr || draining_) return;
    // Closing the session drops what its streams hold unsent: the messages
    // go first. Media left over is of no use to anyone now.
    for (const auto& entry : outgoing_) {
      if (entry.second != nullptr && !isMessageKind(entry.first)) entry.second->ClearSendBuffer();
    }
    close_error_ = error;
    commons::BaseWorker* worker = factory_->worker();
    if (!messagesDelivered() && worker != nullptr) {
      drain_timer_ = worker->createTimer([this] { onDrainTick(); }, kDrainTickMs, true);
    }
    if (drain_timer_ == nullptr) {
      finishClose();
      return;
    }
    draining_ = true;
    drain_ticks_ = 0;
  }

  bool draining() const override { return draining_; }
  void detachVisitor() override {
    visitor_ = nullptr;
    // The stream visitors are the owner's too.
    forgetStreamVisitors();
    settings_.clear();
  }

  void reset() override {
    if (draining_) finishClose();
    ++generation_;
    releaseSession();
    if (builder_ != nullptr) {
      builder_->SetVisitor(nullptr);
      if (writer_ != nullptr) writer_->SetVisitor(nullptr);
      zorvat::SessionBuilder* old = builder_;
      builder_ = nullptr;
      writer_ = nullptr;
      zorvat::DestroyOrDefer(old);
    }
    socket_ = -1;
  }

  int socketHandle() const override { return socket_; }
  commons::SocketAddress peerAddress() const override {
    return session_ != nullptr ? session_->PeerAddress() : peer_;
  }

  KemTransportStats stats() const override {
    KemTransportStats out;
    if (session_ == nullptr) return out;
    out.rttMs = static_cast<uint32_t>(session_->SmoothedRtt().ToMilliseconds());
    const zorvat::ConnectionStats& s = session_->GetStats();
    if (s.loss_rate) out.ownLossFraction = *s.loss_rate;
    if (s.peer_loss_rate) out.peerLossFraction = *s.peer_loss_rate;
    if (s.peer_bandwidth_estimate)
      out.peerBandwidthBps = s.peer_bandwidth_estimate->ToBitsPerSecond();
    if (s.peer_sending_rate) out.peerSendRateBps = s.peer_sending_rate->ToBitsPerSecond();
    if (s.peer_jitter95) out.peerJitter95 = *s.peer_jitter95;
    if (s.peer_pacing_value) out.peerLastValue = *s.peer_pacing_value;
    if (s.peer_stream_rates) {
      std::vector<std::pair<uint16_t, int64_t>> rates;
      for (const auto& entry : *s.peer_stream_rates) {
        rates.emplace_back(entry.first, entry.second.ToBitsPerSecond());
      }
      out.peerStreamRates = std::move(rates);
    }
    out.uplinkJitter95 = s.uplink_jitter.p95;
    out.downlinkJitter95 = s.downlink_jitter.p95;
    out.ownBandwidthBps = session_->BandwidthEstimate().ToBitsPerSecond();
    out.paddingRateBps = s.rates[zorvat::ConnectionStats::kSentPadding].ToBitsPerSecond();
    out.maxPacketSize = s.max_packet_size;
    out.sentPackets = s.sent_packets;
    return out;
  }

  int64_t bufferedBytes() const override {
    return session_ != nullptr ? session_->GetBufferedBytes() : 0;
  }
  int64_t pacingRateBps() const override {
    return session_ != nullptr ? session_->PacingRate().ToBitsPerSecond() : 0;
  }
  int64_t bandwidthEstimateBps() const override {
    return session_ != nullptr ? session_->BandwidthEstimate().ToBitsPerSecond() : 0;
  }
  bool setRedundancy(uint16_t kind, uint8_t group, uint8_t repeated) override {
    auto it = outgoing_.find(kind);
    return it != outgoing_.end() && it->second != nullptr &&
           it->second->SetRedundancy(group, repeated);
  }
  bool getRedundancy(uint16_t kind, uint8_t* group, uint8_t* repeated) const override {
    auto it = outgoing_.find(kind);
    return it != outgoing_.end() && it->second != nullptr &&
           it->second->GetRedundancy(group, repeated);
  }
  void clearStream(uint16_t kind) override {
    auto it = outgoing_.find(kind);
    if (it != outgoing_.end() && it->second != nullptr) it->second->ClearSendBuffer();
  }
  void setBitrateLimits(int64_t min_bps, int64_t max_bps) override {
    if (session_ == nullptr) return;
    session_->SetBitrateConstraints(Bandwidth::FromBitsPerSecond(min_bps),
                                    Bandwidth::FromBitsPerSecond(max_bps));
    session_->SetPaddingLimits(Bandwidth::FromBitsPerSecond(0),
                               Bandwidth::FromBitsPerSecond(max_bps));
  }

  int32_t maxStreamPayload() const override {
    return session_ != nullptr ? session_->GetMaxStreamFrameLength() : 0;
  }

  // LinkPacketWriterVisitor.
  void OnWriterReady(bool ok) override {
    // Taken already: the handshake is on its way.
    if (ready_taken_ && ok) return;
    if (visitor_ != nullptr) visitor_->onLinkReady(ok);
  }
  void OnWriterError() override {
    // The writer is inside its link's callback, and the rebuild destroys
    // both: it runs from the loop, unless this writer was dropped by then.
    commons::BaseWorker* worker = factory_->worker();
    if (worker == nullptr) return;
    std::shared_ptr<bool> alive = alive_;
    const uint64_t generation = generation_;
    worker->asyncCall(QOVIX_FROM_HERE, [this, alive, generation] {
      if (*alive && generation == generation_ && visitor_ != nullptr) visitor_->onLinkRebuild();
    });
  }
  // SessionBuilderVisitor.
  void OnSessionCreated(zorvat::SessionHolder* holder, const std::vector<uint8_t>&) override {
    releaseSession();
    session_ = holder->Take();
    session_->SetVisitor(this);
    if (visitor_ != nullptr) visitor_->onSessionCreated();
  }
  void OnConnectFailed(const commons::SocketAddress&, uint16_t kind) override {
    commons::log(commons::kLogWarning, "[kem] transport connect failed, kind %u",
                 static_cast<unsigned>(kind));
  }
  // SessionVisitor.
  void OnStreamHandleCreated(zorvat::StreamHandle*) override {}
  void OnStreamHandleClosed(zorvat::StreamHandle*, uint16_t, const std::string&) override {}
  void OnIncomingStreamCreated(TransportStream* stream) override {
    if (stream == nullptr) return;
    const uint16_t kind = stream->GetKind();
    const uint16_t id = stream->GetId();
    auto settings = settings_.find(kind);
    if (settings != settings_.end()) {
      if (settings->second.visitor != nullptr) stream->SetVisitor(settings->second.visitor);
      // The server ranks the stream it sends us on this stream's id.
      if (settings->second.receivePriority) {
        stream->SetPriority(*settings->second.receivePriority, false);
      }
    }
    incoming_[id] = stream;
    std::shared_ptr<bool> alive = alive_;
    stream->SetReadableCallback(
        [this, alive, kind, id](const zorvat::RefBufferSlice& slice) {
          if (*alive && visitor_ != nullptr) {
            visitor_->onStreamData(kind, id, slice.data(), slice.length());
          }
          return true;
        },
        0);
  }
  void OnIncomingStreamClosed(TransportStream* stream, uint16_t, const std::string&) override {
    for (auto it = incoming_.begin(); it != incoming_.end();) {
      it = it->second == stream ? incoming_.erase(it) : std::next(it);
    }
  }
  void OnOutgoingStreamClosed(TransportStream* stream, uint16_t, const std::string&) override {
    for (auto& entry : outgoing_) {
      if (entry.second == stream) entry.second = nullptr;
    }
  }
  void OnMaxStreamPayloadChanged(int32_t bytes) override {
    if (visitor_ != nullptr) visitor_->onMaxPayloadChanged(bytes);
  }
  void OnBufferedBytesChanged(int32_t total) override {
    if (visitor_ != nullptr) visitor_->onBandwidthUpdate(total);
  }
  void OnWriteBlocked() override {
    if (visitor_ != nullptr) visitor_->onWriteBlocked();
  }
  void OnCanWrite() override {}
  void OnSessionClosed(TransportSession* session, int32_t, uint16_t error,
                       const std::string&) override {
    if (session != session_) return;
    outgoing_.clear();
    incoming_.clear();
    // Nothing more can be delivered: a waiting close is over.
    if (draining_) {
      draining_ = false;
      drain_timer_.reset();
      if (visitor_ == nullptr) reset();
      return;
    }
    if (visitor_ != nullptr) visitor_->onSessionClosed(error);
  }
  void OnConnectionMigration(const commons::SocketAddress&,
                             const commons::SocketAddress&) override {}

 private:
  static bool isMessageKind(uint16_t kind) {
    return kind == kKemStreamMessages || kind == kKemStreamUnreliableMessages ||
           kind == kKemStreamControl;
  }

  // Every message written is acknowledged (or given up by its stream).
  bool messagesDelivered() const {
    for (const auto& entry : outgoing_) {
      const TransportStream* stream = entry.second;
      if (stream == nullptr || !isMessageKind(entry.first)) continue;
      if (stream->writer() != nullptr && !stream->writer()->Idle()) return false;
    }
    return true;
  }

  void onDrainTick() {
    if (++drain_ticks_ < kDrainTicks && !messagesDelivered()) return;
    finishClose();
    // A detached link has nothing left to do.
    if (visitor_ == nullptr) reset();
  }

  void finishClose() {
    draining_ = false;
    drain_timer_.reset();
    if (session_ != nullptr)
      session_->CloseSession(close_error_, "", zorvat::TimeDelta::FromMilliseconds(-1));
  }

  // Streams outlive neither the session nor the owner's visitors: none of
  // them may call a visitor once the session is let go.
  void forgetStreamVisitors() {
    for (auto* streams : {&outgoing_, &incoming_}) {
      for (const auto& entry : *streams) {
        if (entry.second != nullptr) entry.second->SetVisitor(nullptr);
      }
    }
  }

  void releaseSession() {
    forgetStreamVisitors();
    outgoing_.clear();
    incoming_.clear();
    if (session_ == nullptr) return;
    TransportSession* old = session_;
    session_ = nullptr;
    old->SetVisitor(nullptr);
    old->Release();
  }

  commons::ILinkFactory* factory_;
  IKemTransportLinkVisitor* visitor_;
  zorvat::KemStreamFactory streams_;
  zorvat::ZorvatConnectionOptions options_;
  commons::SocketAddress peer_;
  TransportSession* session_ = nullptr;
  zorvat::SessionBuilder* builder_ = nullptr;
  zorvat::LinkPacketWriter* writer_ = nullptr;
  std::map<uint16_t, TransportStream*> outgoing_;
  // The server's streams by id, until they close.
  std::map<uint16_t, TransportStream*> incoming_;
  std::map<uint16_t, KemStreamSettings> settings_;
  int socket_ = -1;
  // The writer's readiness went to the owner through takeReadyNow().
  bool ready_taken_ = false;
  // A close waiting for the message streams (closeSession).
  bool draining_ = false;
  int drain_ticks_ = 0;
  uint16_t close_error_ = 0;
  std::unique_ptr<commons::IoTimer> drain_timer_;
  // Counts the writers made and dropped; a rebuild posted for one is void
  // once it is gone.
  uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

IKemTransportLink* makeKemSessionLink(commons::ILinkFactory* factory,
                                      IKemTransportLinkVisitor* visitor) {
  if (factory == nullptr || factory->worker() == nullptr) return nullptr;
  return new KemSessionLink(factory, visitor);
}

}  // namespace rtc
}  // namespace qovix
