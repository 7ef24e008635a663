#include "qovix_universal_transport/zorvat/worker/zorvat_link.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "qovix_universal_transport/zorvat/core/connection/dangling_connection.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/worker/worker_transport_services.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/net_result.h"
#include "sek_sdk/src/utils/net/socket/stream_buffer.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace zorvat {
namespace {

ZorvatConnectionOptions LinkConnectionOptions() {
  ZorvatConnectionOptions options;
  options.max_packet_size = 1280;
  options.mtu_discovery_target = 1450;
  options.cc_bandwidth = Bandwidth::FromBitsPerSecond(0);
  // Present with every field absent: the default crypto of the handshake.
  options.crypto = ZorvatOptionGroup();
  return options;
}

HandshakeSecurity LinkSecurity(const ZorvatLinkOptions& options) {
  HandshakeSecurity security;
  if (!options.trustAnchorsPem.empty()) {
    security.proof_trust.extra_trust_anchors_pem.push_back(options.trustAnchorsPem);
  }
  security.proof_trust.use_default_store = false;
  return security;
}

}  // namespace

ZorvatLink::ZorvatLink(commons::ILinkListener* listener, commons::BaseWorker* worker,
                       commons::ILinkFactory* link_factory, ZorvatLinkOptions options)
    : listener_(listener),
      worker_(worker),
      link_factory_(link_factory),
      options_(std::move(options)),
      connection_options_(LinkConnectionOptions()) {}

ZorvatLink::WriterBatch::WriterBatch(ZorvatLink* link)
    : alive_(link->alive_), writer_(link->writer_), setup_(link->setups_) {
  if (writer_ != nullptr) writer_->BeginBatch();
}

ZorvatLink::WriterBatch::~WriterBatch() {
  // A writer torn down meanwhile sent what it held when it went, or does
  // so when its deferred end comes.
  const ZorvatLink* link = *alive_;
  if (writer_ != nullptr && link != nullptr && link->writer_ == writer_ &&
      link->setups_ == setup_) {
    writer_->EndBatch();
  }
}

ZorvatLink::~ZorvatLink() {
  *alive_ = nullptr;
  TearDown();
}

void ZorvatLink::ReleaseSession() {
  // Messages sent just before the release go to the stream as they would
  // have without gathering; what it has no room for goes with the session.
  if (stream_ != nullptr && gathered_length_ > 0 && !gathered_blocked_) {
    RefBufferSlice bytes = gathered_;
    bytes.SetLength(gathered_length_);
    stream_->Write(bytes, 0, 4);
  }
  DropGathered();
  stream_ = nullptr;
  if (session_ == nullptr) return;
  TransportSession* old = session_;
  session_ = nullptr;
  old->SetVisitor(nullptr);
  old->Release();
}

void ZorvatLink::TearDown() {
  ReleaseSession();
  if (builder_ != nullptr) {
    // The builder may outlive this call (deferred while it is calling out);
    // neither it nor its writer may call this link again.
    builder_->SetVisitor(nullptr);
    if (writer_ != nullptr) writer_->SetVisitor(nullptr);
    SessionBuilder* old = builder_;
    builder_ = nullptr;
    writer_ = nullptr;
    DestroyOrDefer(old);
  }
  receive_buffer_.reset();
  socket_descriptor_ = commons::kNoSocketHandle;
}

bool ZorvatLink::connect(const commons::SocketAddress& remote) {
  peer_ = remote;
  first_packet_.clear();
  return Setup();
}

bool ZorvatLink::connectWithData(const commons::SocketAddress& remote,
                                 const std::vector<uint8_t>& data) {
  peer_ = remote;
  first_packet_ = data;
  return Setup();
}

bool ZorvatLink::Setup() {
  TearDown();
  error_reported_ = false;
  std::unique_ptr<LinkPacketWriter> writer = LinkPacketWriter::Create(link_factory_, this, peer_);
  if (writer == nullptr) return false;
  socket_descriptor_ = writer->SocketHandle();
  auto services = std::make_unique<WorkerTransportServices>(worker_);
  auto* builder =
      new SessionBuilder(services.get(), writer.get(), LinkPacketWriter::SelfAddress(),
                         &stream_factory_, this, &connection_options_, LinkSecurity(options_));
  builder->AdoptServices(std::move(services));
  writer->SetBuilder(builder);
  writer_ = writer.get();
  ++setups_;
  builder->AdoptWriter(std::move(writer));
  builder_ = builder;
  return true;
}

std::string ZorvatLink::ServerName() const {
  std::string address;
  if (peer_.isIpv6()) {
    address = commons::ipv6SockaddrToText(peer_);
  } else if (peer_.isIpv4() && peer_.ipv4().sin_addr.s_addr != 0) {
    address = commons::sockaddrToIpText(peer_);
  }
  return EdgeHostName(address, options_.edgeDomainSuffix);
}

void ZorvatLink::OnWriterReady(bool ok) {
  if (!ok || builder_ == nullptr) return;
  CallbackScope scope(this);
  ZorvatConnectParams params;
  // The first packet goes with this handshake only.
  params.initial_data = std::move(first_packet_);
  first_packet_.clear();
  if (options_.demandServerProof) params.server_name = ServerName();
  if (!builder_->Connect(peer_, std::move(params))) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << "[link] transport connect to " << commons::maskedAddressText(peer_) << " refused";
  }
}

void ZorvatLink::OnWriterError() {
  CallbackScope scope(this);
  ReportError();
}

void ZorvatLink::OnConnectFailed(const commons::SocketAddress& /*peer*/, uint16_t kind) {
  if (kind != kInvalidProofDemand) return;
  CallbackScope scope(this);
  ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
      << "[link] server at " << commons::maskedAddressText(peer_) << " did not prove it is "
      << ServerName() << ", link refused";
  ReportError(kZorvatLinkIdentityError);
}

void ZorvatLink::OnSessionCreated(SessionHolder* holder,
                                  const std::vector<uint8_t>& /*peer_data*/) {
  CallbackScope scope(this);
  if (receive_buffer_ == nullptr) {
    receive_buffer_ = std::make_unique<commons::StreamBuffer>(
        [this](const uint8_t* data, uint32_t length) {
          return DeliverLinkFrames(listener_, this, data, length);
        },
        kReceiveBufferBytes);
  }
  ReleaseSession();
  session_ = holder->Take();
  session_->SetVisitor(this);
  if (listener_ != nullptr) listener_->onLinkConnected(this, true);
}

void ZorvatLink::OnIncomingStreamCreated(TransportStream* stream) {
  // A released session may still deliver from a stream while it goes; the
  // callback then finds the link gone.
  std::shared_ptr<ZorvatLink*> alive = alive_;
  stream->SetReadableCallback(
      [alive](const RefBufferSlice& slice) {
        if (*alive != nullptr) (*alive)->OnStreamBytes(slice);
        return true;
      },
      0);
}

void ZorvatLink::OnStreamBytes(const RefBufferSlice& slice) {
  if (slice.empty() || receive_buffer_ == nullptr) return;
  CallbackScope scope(this);
  if (!receive_buffer_->feed(slice.data(), slice.length())) {
    receive_buffer_->clear();
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << "[link] bytes from " << commons::maskedAddressText(peer_) << " are no frames";
    ReportError();
  }
}

void ZorvatLink::OnOutgoingStreamClosed(TransportStream* stream, uint16_t, const std::string&) {
  // The session deletes the stream after this call; the next send opens one.
  if (stream != stream_) return;
  stream_ = nullptr;
  DropGathered();
}

void ZorvatLink::OnSessionClosed(TransportSession* session, int32_t /*source*/, uint16_t error,
                                 const std::string& /*detail*/) {
  if (session != session_) return;
  CallbackScope scope(this);
  ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
      << "[link] session to " << commons::maskedAddressText(peer_) << " closed, error " << error;
  stream_ = nullptr;
  ReportError();
}

void ZorvatLink::ReportError(int reason) {
  // One report per connect: the owner releases or reconnects.
  if (error_reported_) return;
  error_reported_ = true;
  if (listener_ != nullptr) listener_->onLinkError(this, reason);
}

int ZorvatLink::sendMessage(const commons::PackableMessage& message) {
  commons::Packer packer;
  if (message.pack(packer) != 0) return commons::kNetTooBig;
  return sendData(packer.data(), static_cast<uint32_t>(packer.length()));
}

int ZorvatLink::sendData(const uint8_t* data, uint32_t length) {
  if (session_ == nullptr) return commons::kNetFailed;
  // A larger write would leave the peer with a cut message.
  if (length > kMaxSendBytes) return commons::kNetTooBig;
  if (data == nullptr || length == 0) return commons::kNetInvalidArgument;
  if (stream_ == nullptr && !OpenStream()) return 4;
  // What was gathered goes first, in order.
  if (gathered_blocked_) return kStreamWriteNoRoom;
  if (gathered_length_ > 0 && uint64_t{gathered_length_} + length > kGatherBytes) {
    const int flushed = FlushGathered();
    if (flushed != kStreamWriteOk) return flushed;
  }
  if (length >= kGatherBytes) {
    RefBuffer* buffer = RefBuffer::CreateCopy(data, length);
    if (buffer == nullptr) return commons::kNetNoBufferSpace;
    WriterBatch batch(this);
    const int result = stream_->Write(RefBufferSlice(buffer), 0, 4);
    // Queued counts as taken: the reliable stream sends it when it may.
    return result == kStreamWriteQueued ? kStreamWriteOk : result;
  }
  if (!Gather(data, length)) return commons::kNetNoBufferSpace;
  if (!flush_posted_) {
    std::shared_ptr<ZorvatLink*> alive = alive_;
    if (worker_->asyncCall(QOVIX_FROM_HERE, [alive] {
          if (*alive != nullptr) (*alive)->OnGatherTaskEnd();
        }) != 0) {
      // Without a task to come the bytes go now.
      const int flushed = FlushGathered();
      return flushed == kStreamWriteNoRoom ? kStreamWriteOk : flushed;
    }
    flush_posted_ = true;
  }
  return kStreamWriteOk;
}

bool ZorvatLink::Gather(const uint8_t* data, uint32_t length) {
  const uint32_t held = gathered_.buffer() != nullptr ? gathered_.buffer()->size() : 0;
  const uint32_t needed = gathered_length_ + length;
  if (needed > held) {
    // A task's first buffer has room for twice what the last task gathered
    // (a steady sender gathers about alike from task to task, and each
    // regrowth copies what was gathered), then it grows by doubling.
    const uint32_t first = std::max(kGatherStartBytes, 2 * last_gathered_length_);
    uint32_t size = held == 0 ? first : held * 2;
    size = std::min(std::max(size, needed), kGatherBytes);
    RefBuffer* buffer = RefBuffer::Create(size);
    if (buffer == nullptr) return false;
    if (gathered_length_ > 0) std::memcpy(buffer->data(), gathered_.data(), gathered_length_);
    gathered_.Reset(buffer);
  }
  std::memcpy(gathered_.buffer()->data() + gathered_length_, data, length);
  gathered_length_ = needed;
  return true;
}

bool ZorvatLink::OpenStream() {
  stream_ = session_->CreateOutgoingStream(kStreamKind, {});
  if (stream_ == nullptr) return false;
  std::shared_ptr<ZorvatLink*> alive = alive_;
  // Called only after a refused write, once the stream has room again.
  stream_->SetWritableCallback(
      [alive](uint32_t) {
        ZorvatLink* link = *alive;
        if (link == nullptr || !link->gathered_blocked_) return;
        CallbackScope scope(link);
        link->gathered_blocked_ = false;
        link->FlushGathered();
      },
      1);
  return true;
}

int ZorvatLink::FlushGathered() {
  if (gathered_length_ == 0 || stream_ == nullptr) return kStreamWriteOk;
  RefBufferSlice bytes = gathered_;
  bytes.SetLength(gathered_length_);
  int result = 0;
  {
    WriterBatch batch(this);
    result = stream_->Write(bytes, 0, 4);
  }
  if (result == kStreamWriteNoRoom) {
    gathered_blocked_ = true;
    return result;
  }
  if (result != kStreamWriteOk && result != kStreamWriteQueued) {
    OnGatheredRefused(result);
    return result;
  }
  last_gathered_length_ = gathered_length_;
  DropGathered();
  return kStreamWriteOk;
}

void ZorvatLink::OnGatheredRefused(int result) {
  // The owner was told these messages were taken.
  ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
      << "[link] stream to " << commons::maskedAddressText(peer_) << " refused " << gathered_length_
      << " gathered bytes, result " << result;
  DropGathered();
  ReportError();
}

void ZorvatLink::DropGathered() {
  gathered_ = RefBufferSlice();
  gathered_length_ = 0;
  gathered_blocked_ = false;
}

void ZorvatLink::OnGatherTaskEnd() {
  flush_posted_ = false;
  if (gathered_blocked_) return;
  CallbackScope scope(this);
  FlushGathered();
}

void ZorvatLink::release() {
  listener_ = nullptr;
  deleteOrDefer();
}

int DeliverLinkFrames(commons::ILinkListener* listener, commons::ILink* link, const uint8_t* data,
                      uint32_t length) {
  if (listener == nullptr) return static_cast<int>(length);
  // A length field below its own two bytes can never be a frame; waiting
  // for more would stall the stream for good.
  if (length >= 2 && (data[0] | (data[1] << 8)) < 2) return -1;
  return listener->onLinkData(link, data, length);
}

commons::ILink* MakeZorvatLink(commons::ILinkListener* listener, const commons::LinkSpec& params,
                               const ZorvatLinkOptions& options) {
  if (listener == nullptr || params.worker == nullptr || params.linkFactory == nullptr)
    return nullptr;
  return new ZorvatLink(listener, params.worker, params.linkFactory, options);
}

void RegisterZorvatLink(commons::LinkFactory* factory, const ZorvatLinkOptions& options) {
  if (factory == nullptr) return;
  factory->setTransportLinkMaker(
      [options](commons::ILinkListener* listener, const commons::LinkSpec& params) {
        return MakeZorvatLink(listener, params, options);
      });
}

}  // namespace zorvat
}  // namespace qovix
