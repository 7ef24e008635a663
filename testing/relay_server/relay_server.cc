#include "testing/relay_server/relay_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "testing/loopback/loopback.h"
#include "testing/relay_server/relay_request_check.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

using rtc::KemDetails;

namespace {

// What the relay's socket asks of the system for each direction.
constexpr int kSocketBufferBytes = 4 << 20;

// The leave, which a client sends twice with identical bytes.
constexpr uint16_t kLeaveUri = 3;
// A client's role change (plain and with its token scrambled) and the
// answer.
constexpr uint16_t kChangeRoleUri = 123;
constexpr uint16_t kEncryptedChangeRoleUri = 155;
constexpr uint16_t kChangeRoleResponseUri = 124;
// Both requests: length, server type, uri, cid, uid, 64-bit time, then the
// sequence and the role (16 bits each).
constexpr size_t kChangeRoleSequenceAt = 22;
constexpr size_t kChangeRoleHead = 26;

// The acceptance of a role change: length, server type 1, uri 124, cid,
// uid, the request's sequence and role, code 0.
std::string roleChangeAccepted(const uint8_t* request) {
  std::string out(22, '\0');
  auto put = [&out](size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(0, out.size(), 2);
  put(2, 1, 2);
  put(4, kChangeRoleResponseUri, 2);
  std::memcpy(&out[6], request + 6, 8);                       // cid, uid
  std::memcpy(&out[14], request + kChangeRoleSequenceAt, 4);  // sequence, role
  return out;
}

std::string packed(const commons::PackableMessage& message) {
  commons::Packer packer;
  if (message.pack(packer) != 0) return std::string();
  return packer.packed();
}

uint64_t steadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool isRelayed(uint16_t uri) {
  switch (uri) {
    case rtc::kKemAudioPacketUri:
    case rtc::kKemAudioBundleUri:
    case rtc::kKemVideoHeaderPacketUri:
    case rtc::kKemDataStreamNegativePacketUri:
    case rtc::kKemDataStreamPacketUri:
    case rtc::kKemPeerPacketUri:
    case rtc::kKemPeerTimedPacketUri:
      return true;
    default:
      return false;
  }
}

// The quit notice's payload: a packed header-only message of server type 5
// and uri 0, the last bytes of the peer packet that carries it.
bool isQuitNotice(const uint8_t* data, size_t length) {
  static const uint8_t kQuit[] = {6, 0, 5, 0, 0, 0};
  return length >= sizeof(kQuit) + 6 &&
         std::memcmp(data + length - sizeof(kQuit), kQuit, sizeof(kQuit)) == 0;
}

}  // namespace

RelayServer::~RelayServer() { stop(); }

bool RelayServer::start() {
  fd_ = bindLoopback(SOCK_DGRAM, &port_);
  second_fd_ = bindLoopback(SOCK_DGRAM, nullptr);
  if (fd_ < 0 || second_fd_ < 0 || pipe(wake_) != 0) return false;
  // A relay takes every sender of a channel on one socket: the system's
  // default (about 200 KiB) held less than the key frames of a full
  // channel's first second and dropped them, each a loss for every
  // receiver. The system caps what it grants at its own maximum.
  for (int option : {SO_RCVBUF, SO_SNDBUF}) {
    (void)setsockopt(fd_, SOL_SOCKET, option, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
  }
  thread_ = std::thread([this] { loop(); });
  return true;
}

void RelayServer::stop() {
  if (thread_.joinable()) {
    stopping_.store(true);
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int* fd : {&fd_, &second_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void RelayServer::setLoginResult(uint32_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_result_ = result;
}

void RelayServer::setWanAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  wan_address_ = address;
}

void RelayServer::setPong(uint32_t sync_version, std::map<uint8_t, uint32_t> first,
                          std::map<uint8_t, uint32_t> second, std::map<uint32_t, uint16_t> peers) {
  std::lock_guard<std::mutex> lock(mutex_);
  pong_sync_ = sync_version;
  pong_first_ = std::move(first);
  pong_second_ = std::move(second);
  pong_peers_ = std::move(peers);
}

void RelayServer::holdLogins(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_logins_ = hold;
}

void RelayServer::releaseLogins() {
  std::vector<std::pair<sockaddr_in, std::string>> answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_logins_ = false;
    answers.swap(held_answers_);
  }
  for (const auto& answer : answers) sendBytes(fd_, answer.first, answer.second);
}

void RelayServer::holdDataStream(uint32_t uid, uint16_t stream_word) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_stream_ = true;
  held_stream_uid_ = uid;
  held_stream_word_ = stream_word;
}

void RelayServer::releaseDataStream() {
  // The held messages go out under the lock, as onDatagram relays under it,
  // so that no newer message overtakes them.
  std::lock_guard<std::mutex> lock(mutex_);
  hold_stream_ = false;
  for (const auto& held : held_stream_) {
    for (const sockaddr_in& client : relayTargets(held.first)) sendBytes(fd_, client, held.second);
  }
  held_stream_.clear();
}

uint32_t RelayServer::readU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

int RelayServer::countFrom(uint16_t uri, uint32_t uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Received& r : received_) {
    if (r.uri == uri && r.bytes.size() >= 14 && readU32(r.bytes.data() + 10) == uid) ++n;
  }
  return n;
}

void RelayServer::dropVideoFeedback(uint32_t uid, uint16_t type, int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_feedback_uid_ = uid;
  drop_feedback_type_ = type;
  drop_feedback_left_ = n;
}

int RelayServer::droppedVideoFeedback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_feedback_;
}

uint16_t RelayServer::videoFeedbackType(const std::vector<uint8_t>& bytes) {
  // Frame head (6 bytes), then cid, uid and peer uid, then the type word.
  if (bytes.size() < 20) return 0;
  return static_cast<uint16_t>(bytes[18] | bytes[19] << 8);
}

int RelayServer::heldDataStreamMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_stream_count_;
}

bool RelayServer::hasDeparted(const sockaddr_in& client) const {
  return std::any_of(departed_.begin(), departed_.end(),
                     [&](const sockaddr_in& c) { return sameAddress(c, client); });
}

std::vector<sockaddr_in> RelayServer::relayTargets(const sockaddr_in& from) const {
  std::vector<sockaddr_in> targets;
  for (const sockaddr_in& client : clients_) {
    // A client that left is no longer in the channel until it logs in
    // again.
    if (sameAddress(client, from) || hasDeparted(client)) continue;
    targets.push_back(client);
  }
  return targets;
}

void RelayServer::askForResend(const uint8_t* data, size_t length, const sockaddr_in& from,
                               std::vector<std::pair<sockaddr_in, std::string>>* replies) {
  AudioResendRequest request;
  // Read as checked on arrival.
  if (!readAudioResendRequest(data, length, &request).empty()) return;
  ++resend_counts_.requests;
  auto peer = uids_.find(request.peerUid);
  if (request.sequences.empty() || peer == uids_.end() || sameAddress(peer->second, from) ||
      hasDeparted(peer->second)) {
    return;
  }
  std::deque<OpenResend>& open = open_resends_[request.peerUid];
  if (open.size() >= kMaxOpenResends) open.pop_front();
  open.push_back({from, request.sequences, steadyMs()});
  const std::vector<uint8_t> notification =
      audioResendNotificationBytes(request.cid, request.uid, request.peerUid, request.sequences);
  replies->emplace_back(peer->second, std::string(notification.begin(), notification.end()));
  ++resend_counts_.notifications;
}

void RelayServer::relayResend(const uint8_t* data, size_t length, const sockaddr_in& from,
                              std::vector<std::pair<sockaddr_in, std::string>>* replies) {
  AudioBundle answer;
  if (!readAudioBundle(data, length, &answer).empty()) return;
  ++resend_counts_.answers;
  auto open = open_resends_.find(uidAt(from));
  if (open == open_resends_.end()) {
    ++resend_counts_.unasked;
    return;
  }
  std::deque<OpenResend>& requests = open->second;
  const uint64_t now = steadyMs();
  while (!requests.empty() && requests.front().atMs + kResendAnswerMs < now) requests.pop_front();
  std::vector<uint16_t> carried = answer.sequences;
  std::sort(carried.begin(), carried.end());
  // Each client that asked for one of the packets gets the answer once; what
  // it carries is no longer open for anyone who asked.
  std::vector<sockaddr_in> to;
  for (OpenResend& request : requests) {
    std::vector<uint16_t> left;
    std::set_difference(request.sequences.begin(), request.sequences.end(), carried.begin(),
                        carried.end(), std::back_inserter(left));
    if (left.size() == request.sequences.size()) continue;
    request.sequences.swap(left);
    if (!hasDeparted(request.requester) &&
        std::none_of(to.begin(), to.end(),
                     [&](const sockaddr_in& c) { return sameAddress(c, request.requester); })) {
      to.push_back(request.requester);
    }
  }
  requests.erase(std::remove_if(requests.begin(), requests.end(),
                                [](const OpenResend& r) { return r.sequences.empty(); }),
                 requests.end());
  if (requests.empty()) open_resends_.erase(open);
  if (to.empty()) {
    ++resend_counts_.unasked;
    return;
  }
  const std::string bytes(reinterpret_cast<const char*>(data), length);
  for (const sockaddr_in& client : to)
    relay(rtc::kKemAudioResendPacketUri, from, client, bytes, replies);
  resend_counts_.relayed += static_cast<int>(to.size());
}

RelayServer::AudioResendCounts RelayServer::audioResends() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resend_counts_;
}

void RelayServer::watchRelayed(RelayWatch watch) {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_ = std::move(watch);
}

uint32_t RelayServer::uidAt(const sockaddr_in& client) const {
  for (const auto& entry : uids_) {
    if (sameAddress(entry.second, client)) return entry.first;
  }
  return 0;
}

void RelayServer::relay(uint16_t uri, const sockaddr_in& from, const sockaddr_in& to,
                        const std::string& bytes,
                        std::vector<std::pair<sockaddr_in, std::string>>* replies) const {
  if (watch_) watch_(uri, uidAt(from), uidAt(to), bytes);
  replies->emplace_back(to, bytes);
}

bool RelayServer::heldStreamMessage(uint16_t uri, const uint8_t* data, size_t length) const {
  // uri 135: length, server type, uri, cid, uid (offset 10), stream word
  // (offset 14).
  if (!hold_stream_ || uri != rtc::kKemDataStreamPacketUri || length < 16) return false;
  const auto word = static_cast<uint16_t>(data[14] | data[15] << 8);
  return readU32(data + 10) == held_stream_uid_ && word == held_stream_word_;
}

bool RelayServer::clientAddress(size_t client, sockaddr_in& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (client >= clients_.size()) return false;
  out = clients_[client];
  return true;
}

void RelayServer::sendBytes(int fd, const sockaddr_in& to, const std::string& bytes) {
  (void)!sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof(to));
}

void RelayServer::sendAll(const std::vector<std::pair<sockaddr_in, std::string>>& replies) {
  // A relayed message goes to every other client: one system call for a
  // batch of them, as a busy channel's fan-out otherwise costs the thread
  // a call per copy.
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  size_t next = 0;
  while (next < replies.size()) {
    const size_t count = std::min(kBatch, replies.size() - next);
    for (size_t i = 0; i < count; ++i) {
      const auto& reply = replies[next + i];
      vectors[i].iov_base = const_cast<char*>(reply.second.data());
      vectors[i].iov_len = reply.second.size();
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&reply.first);
      messages[i].msg_hdr.msg_namelen = sizeof(reply.first);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = sendmmsg(fd_, messages, static_cast<unsigned>(count), 0);
    // A datagram the system refuses is lost, as on a network; the rest of
    // the batch still goes.
    next += sent > 0 ? static_cast<size_t>(sent) : 1;
  }
}

void RelayServer::sendToClient(size_t client, const commons::PackableMessage& message) {
  sockaddr_in to{};
  if (clientAddress(client, to)) sendBytes(fd_, to, packed(message));
}

void RelayServer::sendFromSecondSocket(size_t client, const commons::PackableMessage& message) {
  sockaddr_in to{};
  if (clientAddress(client, to)) sendBytes(second_fd_, to, packed(message));
}

void RelayServer::sendRawToClient(size_t client, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  if (clientAddress(client, to)) {
    sendBytes(fd_, to, std::string(bytes.begin(), bytes.end()));
  }
}

namespace {

// Little-endian writers of the relay wire format.
void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value));
  put16(out, static_cast<uint16_t>(value >> 16));
}

// Length word (the whole message), server type 1, uri.
std::vector<uint8_t> frameHead(uint16_t uri) {
  std::vector<uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, uri);
  return out;
}

void setLength(std::vector<uint8_t>& out) {
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = static_cast<uint8_t>(out.size() >> 8);
}

}  // namespace

std::vector<uint8_t> RelayServer::videoResendRequestBytes(uint32_t cid, uint32_t uid,
                                                          uint32_t peer_uid,
                                                          const std::vector<uint16_t>& sequences,
                                                          uint32_t request_word, uint8_t kind) {
  std::vector<uint8_t> out = frameHead(107);
  put32(out, cid);
  put32(out, uid);
  put32(out, peer_uid);
  put16(out, static_cast<uint16_t>(sequences.size()));
  for (uint16_t sequence : sequences) put16(out, sequence);
  put32(out, request_word);
  out.push_back(kind);
  setLength(out);
  return out;
}

std::vector<uint8_t> RelayServer::bandwidthReportBytes(
    uint32_t cid, uint32_t uid, const std::vector<BandwidthSample>& samples) {
  std::vector<uint8_t> out = frameHead(102);
  put32(out, cid);
  put32(out, uid);
  out.push_back(0);  // flag
  put16(out, static_cast<uint16_t>(samples.size()));
  for (const BandwidthSample& sample : samples) {
    for (uint16_t value : sample.values) put16(out, value);
    out.push_back(sample.lossLevel);
    put16(out, sample.raiseKbps);
    put16(out, sample.lowerKbps);
  }
  setLength(out);
  return out;
}

std::vector<uint8_t> RelayServer::audioResendNotificationBytes(
    uint32_t cid, uint32_t uid, uint32_t peer_uid, const std::vector<uint16_t>& sequences) {
  std::vector<uint8_t> out = frameHead(rtc::kKemAudioResendNotificationUri);
  put32(out, cid);
  put32(out, uid);
  put32(out, peer_uid);
  put16(out, static_cast<uint16_t>(sequences.size()));
  for (uint16_t sequence : sequences) put16(out, sequence);
  setLength(out);
  return out;
}

void RelayServer::sendVideoResendRequest(size_t client, uint32_t cid, uint32_t uid,
                                         uint32_t peer_uid, const std::vector<uint16_t>& sequences,
                                         uint32_t request_word, uint8_t kind) {
  sendRawToClient(client,
                  videoResendRequestBytes(cid, uid, peer_uid, sequences, request_word, kind));
}

void RelayServer::sendBandwidthReport(size_t client, uint32_t cid, uint32_t uid,
                                      const std::vector<BandwidthSample>& samples) {
  sendRawToClient(client, bandwidthReportBytes(cid, uid, samples));
}

int RelayServer::count(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(received_.begin(), received_.end(),
                                        [uri](const Received& r) { return r.uri == uri; }));
}

std::vector<RelayServer::Received> RelayServer::received(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Received> out;
  for (const Received& r : received_) {
    if (r.uri == uri) out.push_back(r);
  }
  return out;
}

void RelayServer::clearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  clients_.clear();
  uids_.clear();
  pending_leaves_.clear();
  live_.clear();
  departed_.clear();
  open_resends_.clear();
}

void RelayServer::forgetMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  received_.shrink_to_fit();
}

size_t RelayServer::clientCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_.size();
}

size_t RelayServer::liveClientCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

bool RelayServer::waitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] {
    lock.unlock();
    bool result = done();
    lock.lock();
    return result;
  });
}

void RelayServer::loop() {
  nameStandInThread("Relay");
  // Each slot holds the largest datagram.
  constexpr size_t kSlot = 65536;
  std::vector<uint8_t> buffer(kSlot * kBatch);
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  sockaddr_in from[kBatch];
  while (!stopping_.load()) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // Drained in batches before the next poll: a channel's senders keep
    // the socket busy, and one call a datagram fell behind them.
    int count = static_cast<int>(kBatch);
    while (count == static_cast<int>(kBatch) && !stopping_.load()) {
      for (size_t i = 0; i < kBatch; ++i) {
        vectors[i].iov_base = buffer.data() + i * kSlot;
        vectors[i].iov_len = kSlot;
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &from[i];
        messages[i].msg_hdr.msg_namelen = sizeof(from[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      count = recvmmsg(fd_, messages, static_cast<unsigned>(kBatch), MSG_DONTWAIT, nullptr);
      for (int i = 0; i < count; ++i) {
        if (messages[i].msg_len > 0 && messages[i].msg_hdr.msg_namelen == sizeof(from[i])) {
          onDatagram(static_cast<const uint8_t*>(vectors[i].iov_base), messages[i].msg_len,
                     from[i]);
        }
      }
    }
  }
}

void RelayServer::refuse(const std::string& fault) {
  ++refusals_;
  last_refusal_ = fault;
  std::fprintf(stderr, "[relay stand-in] message refused: %s\n", fault.c_str());
}

void RelayServer::pairLeave(uint16_t uri, const uint8_t* data, size_t length,
                            const sockaddr_in& from) {
  auto first = std::find_if(pending_leaves_.begin(), pending_leaves_.end(),
                            [&](const PendingLeave& p) { return sameAddress(p.from, from); });
  if (first == pending_leaves_.end()) {
    if (uri == kLeaveUri) {
      pending_leaves_.push_back({from, std::vector<uint8_t>(data, data + length)});
    }
    return;
  }
  const bool copy = uri == kLeaveUri && first->bytes == std::vector<uint8_t>(data, data + length);
  pending_leaves_.erase(first);
  if (copy) {
    ++leaves_;
  } else if (uri == kLeaveUri) {
    refuse("uri 3: the second copy differs from the first");
  } else {
    refuse("uri 3: sent once, then uri " + std::to_string(uri));
  }
}

int RelayServer::refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

std::string RelayServer::lastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_refusal_;
}

int RelayServer::leaves() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return leaves_;
}

int RelayServer::unpairedLeaves() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(pending_leaves_.size());
}

void RelayServer::onDatagram(const uint8_t* data, size_t length, const sockaddr_in& from) {
  const uint16_t uri = length >= 6 ? static_cast<uint16_t>(data[4] | data[5] << 8) : 0;
  // Only the hidden login needs the scrambling byte (the settings are a copy).
  const uint8_t scramble = uri == rtc::kKemEncryptedLoginRequestUri
                               ? commons::DeploymentSettings::current().kemScrambleByte
                               : 0;
  const std::string fault = checkRelayMessage(data, length, scramble);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fault.empty()) {
      // The server drops what it cannot read (a refused login is not
      // answered); the test sees why.
      Received record;
      record.from = from;
      record.uri = uri;
      record.bytes.assign(data, data + length);
      received_.push_back(record);
      refuse(fault);
    } else {
      pairLeave(uri, data, length, from);
    }
  }
  if (!fault.empty()) {
    changed_.notify_all();
    return;
  }
  std::vector<std::pair<sockaddr_in, std::string>> replies;
  commons::readFrame(data, length, [&](commons::Unpacker& in, uint16_t, uint16_t uri) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep_messages_.load()) {
      Received record;
      record.from = from;
      record.uri = uri;
      record.bytes.assign(data, data + in.size());
      record.arrivalMs = steadyMs();
      received_.push_back(std::move(record));
    }
    bool silent = silent_.load();
    auto from_sender = [&](const sockaddr_in& c) { return sameAddress(c, from); };
    if (uri == rtc::kKemLeaveRequestUri ||
        (uri == rtc::kKemPeerTimedPacketUri && isQuitNotice(data, in.size()))) {
      live_.erase(std::remove_if(live_.begin(), live_.end(), from_sender), live_.end());
      if (std::none_of(departed_.begin(), departed_.end(), from_sender)) {
        departed_.push_back(from);
      }
    }
    if (uri == rtc::kKemLoginRequestUri || uri == rtc::kKemEncryptedLoginRequestUri) {
      if (std::none_of(clients_.begin(), clients_.end(),
                       [&](const sockaddr_in& c) { return sameAddress(c, from); })) {
        clients_.push_back(from);
      }
      departed_.erase(std::remove_if(departed_.begin(), departed_.end(), from_sender),
                      departed_.end());
      // Checked: the login's head (cid, uid) follows the frame's.
      uids_[readU32(data + 10)] = from;
      if (silent) return;
      if (drop_logins_.load() > 0) {
        drop_logins_.fetch_sub(1);
        return;
      }
      if (login_result_ == 0 && std::none_of(live_.begin(), live_.end(), from_sender)) {
        live_.push_back(from);
      }
      std::vector<std::pair<sockaddr_in, std::string>>& answers =
          hold_logins_ ? held_answers_ : replies;
      KemDetails details{{1, wan_address_}};
      if (uri == rtc::kKemLoginRequestUri) {
        rtc::KemLoginResponse answer;
        answer.result = login_result_;
        answer.serverTime = commons::nowMs();
        answer.details = details;
        answers.emplace_back(from, packed(answer));
      } else {
        rtc::KemEncryptedLoginResponse answer;
        answer.result = login_result_;
        answer.serverTime = commons::nowMs();
        answer.scrambledDetails =
            rtc::kemScramble(rtc::buildKemDetailsBlob(details),
                             commons::DeploymentSettings::current().kemScrambleByte);
        answers.emplace_back(from, packed(answer));
      }
    } else if (uri == rtc::kKemPing1RequestUri) {
      rtc::KemPing1Request ping;
      if (silent || !ping.unmarshal(in)) return;
      rtc::KemPing1Response pong;
      pong.cid = ping.cid;
      pong.uid = ping.uid;
      pong.syncVersion = pong_sync_;
      pong.firstCounters = pong_first_;
      pong.secondCounters = pong_second_;
      pong.peerValues = pong_peers_;
      pong.echoedPingTime = ping.sendTime;
      pong.serverTime = ++server_time_;
      replies.emplace_back(from, packed(pong));
    } else if (uri == kChangeRoleUri || uri == kEncryptedChangeRoleUri) {
      // Every role change is accepted.
      if (silent || in.size() < kChangeRoleHead) return;
      replies.emplace_back(from, roleChangeAccepted(data));
    } else if (uri == rtc::kKemVideoRtcpFeedbackUri) {
      // Checked: the peer uid and the type word follow cid and uid.
      auto target = uids_.find(readU32(data + 14));
      if (drop_feedback_left_ > 0 && readU32(data + 10) == drop_feedback_uid_ &&
          videoFeedbackType(std::vector<uint8_t>(data, data + in.size())) == drop_feedback_type_) {
        --drop_feedback_left_;
        ++dropped_feedback_;
        return;
      }
      if (!silent && relay_feedback_.load() && target != uids_.end() &&
          !sameAddress(target->second, from)) {
        relay(uri, from, target->second,
              std::string(reinterpret_cast<const char*>(data), in.size()), &replies);
      }
    } else if (uri == rtc::kKemAudioResendRequestUri) {
      if (!silent) askForResend(data, in.size(), from, &replies);
    } else if (uri == rtc::kKemAudioResendPacketUri) {
      if (!silent) relayResend(data, in.size(), from, &replies);
    } else if (isRelayed(uri) && !silent) {
      std::string bytes(reinterpret_cast<const char*>(data), in.size());
      if (heldStreamMessage(uri, data, in.size())) {
        ++held_stream_count_;
        held_stream_.emplace_back(from, std::move(bytes));
        return;
      }
      for (const sockaddr_in& client : relayTargets(from))
        relay(uri, from, client, bytes, &replies);
    }
  });
  sendAll(replies);
  changed_.notify_all();
}

}  // namespace testing
}  // namespace qovix
