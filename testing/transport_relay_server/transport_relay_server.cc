#include "testing/transport_relay_server/transport_relay_server.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/session/session_builder.h"
#include "qovix_universal_transport/zorvat/core/session/transport_session.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"
#include "testing/transport_server/loopback_session_endpoint.h"
#include "testing/transport_server/stand_in_proof_source.h"
#include "testing/wire_reader/wire_reader.h"

namespace qovix {
namespace testing {

using zorvat::RefBuffer;
using zorvat::RefBufferSlice;
using zorvat::TransportSession;
using zorvat::TransportStream;

namespace {

// What the login answer tells a client of its public address.
constexpr char kWanAddress[] = "203.0.113.7";
constexpr uint16_t kControlKind = 5;
constexpr uint16_t kMessageKind = 1;

std::string packed(const commons::PackableMessage& message) {
  commons::Packer packer;
  if (message.pack(packer) != 0) return std::string();
  return packer.packed();
}

uint16_t uriOf(const uint8_t* data, size_t size) {
  return size >= 6 ? static_cast<uint16_t>(data[4] | data[5] << 8) : 0;
}

}  // namespace

// One client's session on the pump thread.
class RelayClient : public zorvat::SessionVisitor {
 public:
  RelayClient(RelaySessions* sessions, size_t number, TransportSession* session,
              TransportRelayServer* server)
      : sessions_(sessions), server_(server), number_(number), session_(session), frames_(server) {
    session_->SetVisitor(this);
  }
  ~RelayClient() override {
    if (session_ != nullptr) {
      session_->SetVisitor(nullptr);
      session_->Release();
    }
  }
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  size_t number() const { return number_; }
  bool live() const { return !closed_; }
  LoginFacts facts;
  bool login_ok = false;
  bool admitted = false;

  // A plain outgoing stream of `kind` (opened on first use).
  void write(uint16_t kind, const std::string& bytes) {
    if (closed_ || bytes.empty()) return;
    TransportStream*& stream = plain_[kind];
    if (stream == nullptr) stream = session_->CreateOutgoingStream(kind, {});
    send(stream, bytes);
  }
  // A media stream of `kind` opened with the sender's ids, one per sender.
  void writeMedia(uint16_t kind, uint32_t cid, uint32_t sender, const std::string& bytes) {
    if (closed_) return;
    TransportStream*& stream = media_[{sender, kind}];
    if (stream == nullptr) {
      std::vector<uint8_t> meta;
      zorvat::BuildStreamMeta(cid, sender, &meta);
      stream = session_->CreateOutgoingStream(kind, meta);
    }
    send(stream, bytes);
    // The client may have asked for another priority (an Option frame).
    if (stream != nullptr) server_->recordPriority(number_, kind, stream->GetPriority());
  }

  // SessionVisitor.
  void OnIncomingStreamCreated(TransportStream* stream) override;
  void OnOutgoingStreamClosed(TransportStream* stream, uint16_t, const std::string&) override {
    for (auto it = plain_.begin(); it != plain_.end();) {
      it = it->second == stream ? plain_.erase(it) : std::next(it);
    }
    for (auto it = media_.begin(); it != media_.end();) {
      it = it->second == stream ? media_.erase(it) : std::next(it);
    }
  }
  void OnSessionClosed(TransportSession*, int32_t, uint16_t, const std::string&) override {
    closed_ = true;
    plain_.clear();
    media_.clear();
  }
  void OnStreamHandleCreated(zorvat::StreamHandle*) override {}
  void OnStreamHandleClosed(zorvat::StreamHandle*, uint16_t, const std::string&) override {}
  void OnIncomingStreamClosed(TransportStream*, uint16_t, const std::string&) override {}
  void OnMaxStreamPayloadChanged(int32_t) override {}
  void OnBufferedBytesChanged(int32_t) override {}
  void OnWriteBlocked() override {}
  void OnCanWrite() override {}
  void OnConnectionMigration(const commons::SocketAddress&,
                             const commons::SocketAddress&) override {}

 private:
  // A write the stream has no room for is lost, as on a loaded server.
  static void send(TransportStream* stream, const std::string& bytes) {
    if (stream == nullptr) return;
    stream->Write(
        RefBufferSlice(RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()))),
        zorvat::kWriteEndOfBatch, 0);
  }

  // Counts the frames of the client's media streams as they arrive.
  class FrameCounter : public zorvat::StreamVisitor {
   public:
    explicit FrameCounter(TransportRelayServer* server) : server_(server) {}
    void OnFrameSent(uint32_t, bool, bool) override {}
    void OnFrameLost(uint32_t) override {}
    void OnFrameReceived(uint32_t frame_size, bool) override {
      server_->media_frame_bytes_.fetch_add(frame_size, std::memory_order_relaxed);
    }
    void OnBufferedBytesChanged(int32_t) override {}

   private:
    TransportRelayServer* server_;
  };

  RelaySessions* sessions_;
  TransportRelayServer* server_;
  size_t number_;
  TransportSession* session_;
  FrameCounter frames_;
  bool closed_ = false;
  std::map<uint16_t, TransportStream*> plain_;
  std::map<std::pair<uint32_t, uint16_t>, TransportStream*> media_;
};

// The builder's visitor: every session is a client. Used on the pump thread.
class RelaySessions : public zorvat::SessionBuilderVisitor {
 public:
  explicit RelaySessions(TransportRelayServer* server) : server_(server) {}

  void OnSessionCreated(zorvat::SessionHolder* holder,
                        const std::vector<uint8_t>& peer_data) override;
  void OnConnectFailed(const commons::SocketAddress&, uint16_t kind) override {
    server_->recordHandshakeFailure(kind);
  }

  // One delivery of a client's stream: whole messages, one after another.
  void onDelivery(RelayClient* from, uint16_t kind, const RefBufferSlice& slice);
  void runCues();
  // Sessions go here, outside their callbacks.
  void releaseAll() { clients_.clear(); }

 private:
  void onMessage(RelayClient* from, uint16_t kind, const uint8_t* data, size_t size);
  void answerControl(RelayClient* from, uint16_t uri, const uint8_t* data, size_t size);
  void relay(RelayClient* from, uint16_t kind, uint16_t uri, const uint8_t* data, size_t size);
  RelayClient* client(size_t number) {
    for (const auto& c : clients_) {
      if (c->number() == number) return c.get();
    }
    return nullptr;
  }

  TransportRelayServer* server_;
  std::vector<std::unique_ptr<RelayClient>> clients_;
  uint64_t server_time_ = 1000;
};

void RelayClient::OnIncomingStreamCreated(TransportStream* stream) {
  const uint16_t kind = static_cast<uint16_t>(stream->GetKind() & 0xff);
  if (kind >= 2 && kind <= 4) {
    // A media stream names its sender: it must be the login's.
    uint32_t cid = 0;
    uint32_t uid = 0;
    if (!zorvat::ParseStreamMeta(stream->GetMeta(), &cid, &uid) || cid != facts.cid ||
        uid != facts.uid) {
      sessions_->onDelivery(this, kind, RefBufferSlice());
      return;
    }
  }
  // Every STREAM frame of the client's media streams, resends included.
  if (kind >= 2 && kind <= 4) stream->SetVisitor(&frames_);
  stream->SetReadableCallback(
      [this, kind](const RefBufferSlice& slice) {
        sessions_->onDelivery(this, kind, slice);
        return true;
      },
      0);
}

void RelaySessions::OnSessionCreated(zorvat::SessionHolder* holder,
                                     const std::vector<uint8_t>& peer_data) {
  const size_t number = server_->newClient();
  clients_.push_back(std::make_unique<RelayClient>(this, number, holder->Take(), server_));
  RelayClient* from = clients_.back().get();
  const std::string fault = checkTransportLogin(peer_data.data(), peer_data.size(), &from->facts);
  if (!fault.empty()) {
    server_->refuse(number, kControlKind, uriOf(peer_data.data(), peer_data.size()),
                    peer_data.data(), peer_data.size(), fault);
    return;
  }
  from->login_ok = true;
  server_->recordLogin({number, from->facts, peer_data});
  server_->record({number, kControlKind, rtc::kKemLoginRequestUri, peer_data});
  if (server_->silent_.load()) return;
  rtc::KemLoginResponse answer;
  {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    answer.result = server_->login_result_;
  }
  answer.serverTime = commons::nowMs();
  answer.details = {{rtc::kKemWanAddressKey, kWanAddress}};
  from->admitted = answer.result == 0;
  from->write(kControlKind, packed(answer));
}

void RelaySessions::onDelivery(RelayClient* from, uint16_t kind, const RefBufferSlice& slice) {
  if (slice.empty()) {
    server_->refuse(from->number(), kind, 0, nullptr, 0,
                    "kind " + std::to_string(kind) + " stream: meta is not the login's ids");
    return;
  }
  const uint8_t* data = slice.data();
  size_t left = slice.length();
  while (left > 0) {
    const size_t length = left >= 2 ? (data[0] | data[1] << 8) : 0;
    if (length < 6 || length > left) {
      server_->refuse(from->number(), kind, uriOf(data, left), data, left,
                      "kind " + std::to_string(kind) + " delivery: a message of " +
                          std::to_string(length) + " bytes in " + std::to_string(left));
      return;
    }
    onMessage(from, kind, data, length);
    data += length;
    left -= length;
  }
}

void RelaySessions::onMessage(RelayClient* from, uint16_t kind, const uint8_t* data, size_t size) {
  const uint16_t uri = uriOf(data, size);
  if (!from->login_ok) {
    server_->refuse(from->number(), kind, uri, data, size,
                    "uri " + std::to_string(uri) + ": no valid login before");
    return;
  }
  const std::string fault =
      checkTransportMessage(kind, data, size, from->facts.cid, from->facts.uid);
  if (!fault.empty()) {
    server_->refuse(from->number(), kind, uri, data, size, fault);
    return;
  }
  server_->record({from->number(), kind, uri, std::vector<uint8_t>(data, data + size)});
  if (uri == rtc::kKemVideoRtcpFeedbackUri) {
    // Checked above: a type 7 payload reads as a whole report.
    WireReader in(data, size);
    uint16_t framed = 0;
    uint16_t type = 0;
    in.frame(1, &framed);
    in.skip("cid", WireReader::kU32);
    in.skip("uid", WireReader::kU32);
    in.skip("peer uid", WireReader::kU32);
    if (in.u16("feedback type", &type) && type == 7) server_->countPeerReport(from->facts.uid);
  }
  if (server_->silent_.load()) return;
  if (kind == kControlKind) answerControl(from, uri, data, size);
  if (from->admitted) relay(from, kind, uri, data, size);
}

void RelaySessions::answerControl(RelayClient* from, uint16_t uri, const uint8_t* data,
                                  size_t size) {
  WireReader in(data, size);
  uint16_t framed = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  in.frame(1, &framed);
  in.u32("cid", &cid);
  in.u32("uid", &uid);
  if (uri == rtc::kKemPing1RequestUri) {
    rtc::KemPing1Response pong;
    std::map<uint8_t, uint32_t> ignored;
    pong.cid = cid;
    pong.uid = uid;
    // The ping's state version: the client has nothing to sync.
    in.skip("sequence", WireReader::kU16);
    in.u32("state version", &pong.syncVersion);
    uint16_t count = 0;
    for (int map = 0; map < 2; ++map) {
      in.u16("tags", &count);
      for (uint16_t i = 0; i < count; ++i) {
        in.skip("tag", WireReader::kU8);
        in.skip("value", WireReader::kU32);
      }
    }
    in.u64("ping tick", &pong.echoedPingTime);
    pong.serverTime = ++server_time_;
    from->write(kControlKind, packed(pong));
  } else if (uri == rtc::kKemUsersStreamInfoRequestUri) {
    rtc::KemUsersStreamInfoResponse info;
    for (const auto& other : clients_) {
      if (other.get() == from || !other->admitted || !other->live() ||
          other->facts.cid != from->facts.cid) {
        continue;
      }
      rtc::KemUserStreamInfo user;
      user.uid = other->facts.uid;
      info.users.push_back(user);
    }
    from->write(kControlKind, packed(info));
  } else if (uri == rtc::kKemChangeClientRoleRequestUri) {
    rtc::KemChangeClientRoleResponse answer;
    answer.cid = cid;
    answer.uid = uid;
    in.skip("time", WireReader::kU64);
    in.u16("sequence", &answer.sequence);
    in.u16("role", &answer.role);
    {
      std::lock_guard<std::mutex> lock(server_->mutex_);
      answer.code = server_->role_change_result_;
    }
    from->write(kControlKind, packed(answer));
  } else if (uri == rtc::kKemRenewTokenRequestUri) {
    rtc::KemRenewTokenResponse answer;
    in.text("token", &answer.token);
    {
      std::lock_guard<std::mutex> lock(server_->mutex_);
      answer.code = server_->renew_token_result_;
    }
    from->write(kControlKind, packed(answer));
  }
}

void RelaySessions::relay(RelayClient* from, uint16_t kind, uint16_t uri, const uint8_t* data,
                          size_t size) {
  if (kind == kControlKind && uri != rtc::kKemVideoRtcpFeedbackUri) return;
  // Peer feedback goes to the peer it names only.
  uint32_t target = 0;
  const bool feedback = uri == rtc::kKemVideoRtcpFeedbackUri;
  if (feedback) {
    WireReader in(data, size);
    uint16_t framed = 0;
    in.frame(1, &framed);
    in.skip("cid", WireReader::kU32);
    in.skip("uid", WireReader::kU32);
    in.u32("peer uid", &target);
  }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& other : clients_) {
    if (other.get() == from || !other->admitted || !other->live() ||
        other->facts.cid != from->facts.cid || (feedback && other->facts.uid != target)) {
      continue;
    }
    // Counted first: the copy may reach its client before this call returns.
    server_->countRelayed();
    if (kind >= 2 && kind <= 4) {
      other->writeMedia(kind, from->facts.cid, from->facts.uid, bytes);
    } else {
      other->write(feedback ? kMessageKind : kind, bytes);
    }
  }
}

void RelaySessions::runCues() {
  for (TransportRelayServer::Cue& cue : server_->takeCues()) {
    RelayClient* to = client(cue.client);
    if (to != nullptr) to->write(cue.kind, cue.bytes);
  }
}

TransportRelayServer::TransportRelayServer() = default;

TransportRelayServer::~TransportRelayServer() { stop(); }

bool TransportRelayServer::start(uint16_t port) {
  if (thread_.joinable()) return state_.load() == 1;
  stop_ = false;
  state_ = 0;
  thread_ = std::thread([this, port] { run(port); });
  while (state_.load() == 0) std::this_thread::yield();
  return state_.load() == 1;
}

void TransportRelayServer::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void TransportRelayServer::run(uint16_t port) {
  nameStandInThread("KemRelay");
  VirtualClockServices clock(47);
  zorvat::ZorvatConnectionOptions options;
  // The handshake's default crypto: AES-GCM with P-256.
  options.crypto = zorvat::ZorvatOptionGroup();
  options.cc_type = zorvat::kCubicBytes;
  RelaySessions sessions(this);
  int kept = -1;
  {
    LoopbackSessionEndpoint endpoint(&clock, options, false);
    const TestCertificate& certificate =
        certificate_.certificate_pem.empty() ? testPki().edge : certificate_;
    zorvat::HandshakeSecurity security;
    security.proof_source =
        makeStandInProofSource(certificate.certificate_pem, certificate.key_pem, testPki().ca_pem);
    endpoint.setSecurity(security);
    // Back at the port of an earlier life, whose socket was kept meanwhile.
    const int parked = parked_.unpark(port);
    const bool opened = parked >= 0 ? endpoint.adopt(parked) : endpoint.open(port);
    if (security.proof_source == nullptr || !opened) {
      state_ = -1;
      return;
    }
    endpoint.builder()->SetVisitor(&sessions);
    port_ = endpoint.address().port();
    state_ = 1;
    // Serves until stopped; an hour is far past any test.
    pumpSessions(
        &clock, {&endpoint},
        [this, &sessions] {
          sessions.runCues();
          return stop_.load();
        },
        3600 * 1000);
    endpoint.builder()->SetVisitor(nullptr);
    sessions.releaseAll();
    // The port stays ours while the relay is down, for a start() there.
    kept = fcntl(endpoint.fd(), F_DUPFD_CLOEXEC, 0);
  }
  parked_.park(kept);
}

void TransportRelayServer::recordHandshakeFailure(uint16_t kind) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handshake_failures_.push_back(kind);
  }
  changed_.notify_all();
}

std::vector<uint16_t> TransportRelayServer::handshakeFailures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handshake_failures_;
}

void TransportRelayServer::setLoginResult(uint32_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_result_ = result;
}

void TransportRelayServer::setRenewTokenResult(uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  renew_token_result_ = code;
}

void TransportRelayServer::setRoleChangeResult(uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  role_change_result_ = code;
}

void TransportRelayServer::cue(size_t client, uint16_t kind, std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  cues_.push_back({client, kind, std::move(bytes)});
}

std::deque<TransportRelayServer::Cue> TransportRelayServer::takeCues() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<Cue> taken;
  taken.swap(cues_);
  return taken;
}

void TransportRelayServer::sendNotification(size_t client, uint32_t code) {
  rtc::KemServerNotification notification;
  notification.code = code;
  cue(client, kMessageKind, packed(notification));
}

void TransportRelayServer::sendTokenWillExpire(size_t client, uint32_t code,
                                               const std::string& token) {
  rtc::KemTokenWillExpireNotification notice;
  notice.noticeCode = code;
  notice.token = token;
  cue(client, kMessageKind, packed(notice));
}

void TransportRelayServer::sendCommand(size_t client, const std::string& json) {
  rtc::KemCommandNotification command;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Login& login : logins_) {
      if (login.client == client) {
        command.cid = login.facts.cid;
        command.uid = login.facts.uid;
      }
    }
  }
  command.payload = json;
  cue(client, kMessageKind, packed(command));
}

void TransportRelayServer::sendRaw(size_t client, uint16_t kind,
                                   const std::vector<uint8_t>& bytes) {
  cue(client, kind, std::string(bytes.begin(), bytes.end()));
}

void TransportRelayServer::recordPriority(size_t client, uint16_t kind, uint8_t priority) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    media_priorities_[{client, kind}] = priority;
  }
  changed_.notify_all();
}

int TransportRelayServer::mediaPriority(size_t client, uint16_t kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = media_priorities_.find({client, kind});
  return it == media_priorities_.end() ? -1 : it->second;
}

size_t TransportRelayServer::newClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_++;
}

void TransportRelayServer::record(Received received) {
  if (received.kind == 2) audio_received_.fetch_add(1, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::move(received));
  }
  changed_.notify_all();
}

void TransportRelayServer::recordLogin(Login login) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    logins_.push_back(std::move(login));
  }
  changed_.notify_all();
}

void TransportRelayServer::refuse(size_t client, uint16_t kind, uint16_t uri, const uint8_t* data,
                                  size_t size, const std::string& fault) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Received record;
    record.client = client;
    record.kind = kind;
    record.uri = uri;
    if (data != nullptr) record.bytes.assign(data, data + size);
    received_.push_back(std::move(record));
    ++refusals_;
    last_refusal_ = fault;
    std::fprintf(stderr, "[transport relay stand-in] client %zu refused: %s\n", client,
                 fault.c_str());
  }
  changed_.notify_all();
}

void TransportRelayServer::countPeerReport(uint32_t uid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++peer_reports_[uid];
  }
  changed_.notify_all();
}

void TransportRelayServer::countRelayed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++relayed_;
  }
  changed_.notify_all();
}

int TransportRelayServer::count(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(received_.begin(), received_.end(),
                                        [uri](const Received& r) { return r.uri == uri; }));
}

std::vector<TransportRelayServer::Received> TransportRelayServer::received(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Received> out;
  for (const Received& r : received_) {
    if (r.uri == uri) out.push_back(r);
  }
  return out;
}

std::vector<TransportRelayServer::Login> TransportRelayServer::logins() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logins_;
}

size_t TransportRelayServer::clientCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_;
}

int TransportRelayServer::refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

std::string TransportRelayServer::lastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_refusal_;
}

int TransportRelayServer::peerReports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int total = 0;
  for (const auto& entry : peer_reports_) total += entry.second;
  return total;
}

int TransportRelayServer::peerReportsFrom(uint32_t uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = peer_reports_.find(uid);
  return found != peer_reports_.end() ? found->second : 0;
}

int TransportRelayServer::relayed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return relayed_;
}

bool TransportRelayServer::waitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] {
    lock.unlock();
    const bool result = done();
    lock.lock();
    return result;
  });
}

}  // namespace testing
}  // namespace qovix
