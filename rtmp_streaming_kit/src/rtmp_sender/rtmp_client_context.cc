#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_client_context.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_message.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_url.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr int64_t kDefaultTimeoutUs = 30 * 1000 * 1000;
constexpr int kPublishWaitMs = 5000;
// How long after confirming a publish a server's hang-up still counts as
// its refusal.
constexpr int kHangUpGraceMs = 100;
// How long a close waits for the server to finish reading.
constexpr int kCloseLingerMs = 1000;
constexpr int kIncomingPerCall = 8;
constexpr int kAudioCid = 7;
constexpr int kVideoCid = 6;
constexpr int kMetaDataCid = 4;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// getaddrinfo has no time-out of its own: it runs on a thread of its own and
// the caller waits at most `timeout_ms`; a late answer is dropped by that
// thread.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> lengths;
};

int resolve(const std::string& host, const std::string& port, int64_t timeout_ms,
            std::vector<sockaddr_storage>* addresses, std::vector<socklen_t>* lengths) {
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* result = nullptr;
    std::vector<sockaddr_storage> found;
    std::vector<socklen_t> lengths;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &result) == 0) {
      for (const addrinfo* it = result; it != nullptr; it = it->ai_next) {
        if (it->ai_addr == nullptr || it->ai_addrlen > sizeof(sockaddr_storage)) continue;
        if (it->ai_family != AF_INET && it->ai_family != AF_INET6) continue;
        sockaddr_storage address{};
        memcpy(&address, it->ai_addr, it->ai_addrlen);
        found.push_back(address);
        lengths.push_back(it->ai_addrlen);
      }
      freeaddrinfo(result);
    }
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->addresses = std::move(found);
    lookup->lengths = std::move(lengths);
    lookup->done = true;
    lookup->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->done_cv.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(timeout_ms, 0)),
                                [&] { return lookup->done; })) {
    return kSrsErrorHostUnresolved;
  }
  *addresses = lookup->addresses;
  *lengths = lookup->lengths;
  return addresses->empty() ? kSrsErrorHostUnresolved : kSrsSuccess;
}

std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
              sizeof(text));
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
              sizeof(text));
  }
  return text;
}

// A connected blocking descriptor, or -1 when the connect failed or did not
// finish within `timeout_ms`.
int connectWithin(const sockaddr_storage& address, socklen_t length, int64_t timeout_ms) {
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  if (result < 0 && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    do {
      result = poll(&waiting, 1, static_cast<int>(std::max<int64_t>(timeout_ms, 0)));
    } while (result < 0 && errno == EINTR);
    int error = 0;
    socklen_t error_length = sizeof(error);
    if (result == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) == 0 &&
        error == 0) {
      result = 0;
    } else {
      result = -1;
    }
  }
  if (result != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return fd;
}

bool isParameterSetError(int ret) {
  return ret == kSrsErrorH264FrameBeforeSpsPps || ret == kSrsErrorH264RepeatedSps ||
         ret == kSrsErrorH264RepeatedPps;
}

}  // namespace

// ---- SrsDeadlineStream ----

bool SrsDeadlineStream::bound(bool receive) {
  const int64_t configured = receive ? recv_timeout_us_ : send_timeout_us_;
  int64_t effective = configured;
  if (deadline_ms_ != 0) {
    const int64_t left_us = (deadline_ms_ - nowMs()) * 1000;
    if (left_us <= 0) return false;
    if (effective < 0 || effective > left_us) effective = left_us;
  }
  if (receive) {
    if (socket_->getRecvTimeout() != effective) socket_->setRecvTimeout(effective);
  } else {
    if (socket_->getSendTimeout() != effective) socket_->setSendTimeout(effective);
  }
  return true;
}

int SrsDeadlineStream::read(void* buffer, int size, int* nread) {
  if (!bound(true)) return kSrsErrorSocketTimeout;
  return socket_->read(buffer, size, nread);
}

int SrsDeadlineStream::readVector(const iovec* pieces, int count, int* nread) {
  if (!bound(true)) return kSrsErrorSocketTimeout;
  return socket_->readVector(pieces, count, nread);
}

int SrsDeadlineStream::readFully(void* buffer, int size, int* nread) {
  int total = 0;
  while (total < size) {
    int n = 0;
    const int ret = read(static_cast<char*>(buffer) + total, size - total, &n);
    if (ret != kSrsSuccess) return ret;
    total += n;
  }
  *nread = total;
  return kSrsSuccess;
}

void SrsDeadlineStream::setRecvTimeout(int64_t timeout_us) {
  recv_timeout_us_ = timeout_us;
  socket_->setRecvTimeout(timeout_us);
}

void SrsDeadlineStream::setSendTimeout(int64_t timeout_us) {
  send_timeout_us_ = timeout_us;
  socket_->setSendTimeout(timeout_us);
}

int SrsDeadlineStream::write(const void* buffer, int size, int* nwrite) {
  if (!bound(false)) return kSrsErrorSocketTimeout;
  return socket_->write(buffer, size, nwrite);
}

int SrsDeadlineStream::writev(const iovec* iov, int iovcnt, int* nwrite) {
  if (!bound(false)) return kSrsErrorSocketTimeout;
  return socket_->writev(iov, iovcnt, nwrite);
}

// ---- Context ----

Context::~Context() {
  closeGracefully();
  client.reset();
  request.reset();
  io.reset();
  socket.reset();
}

Context* Context::create(const std::string& url) {
  // The socket is made when the host's address family is known.
  auto* context = new Context();
  context->url = url;
  context->socket = std::make_unique<SimpleSocketStream>();
  context->io = std::make_unique<SrsDeadlineStream>(context->socket.get());
  return context;
}

int Context::setTimeout(Context* context, int recv_timeout_ms, int send_timeout_ms) {
  if (context == nullptr) return kSrsSuccess;
  context->recvTimeoutUs = static_cast<int64_t>(recv_timeout_ms) * 1000;
  context->sendTimeoutUs = static_cast<int64_t>(send_timeout_ms) * 1000;
  context->io->setRecvTimeout(context->recvTimeoutUs);
  context->io->setSendTimeout(context->sendTimeoutUs);
  return kSrsSuccess;
}

void Context::destroy(Context* context) { delete context; }

void Context::beginOpen(Context* context, int timeout_ms) {
  if (context != nullptr) context->io->setDeadline(nowMs() + timeout_ms);
}

void Context::endOpen(Context* context) {
  if (context != nullptr) context->io->setDeadline(0);
}

int Context::resolveAndConnect() {
  const int64_t deadline = io->deadline();
  const auto left = [deadline] {
    return deadline == 0 ? kDefaultTimeoutUs / 1000 : deadline - nowMs();
  };
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> lengths;
  if (host.empty() || resolve(host, port, left(), &addresses, &lengths) != kSrsSuccess) {
    srsError("resolve host failed. ret=%d", kSrsErrorHostUnresolved);
    return kSrsErrorHostUnresolved;
  }
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (left() <= 0) break;
    const int fd = connectWithin(addresses[i], lengths[i], left());
    if (fd < 0) continue;
    socket->attach(fd);
    ip = addressText(addresses[i]);
    // The descriptor is new: the stream's time-outs go onto it.
    socket->setRecvTimeout(recvTimeoutUs);
    socket->setSendTimeout(sendTimeoutUs);
    return kSrsSuccess;
  }
  srsError("connect to server failed. ret=%d", kSrsErrorSocketConnect);
  return kSrsErrorSocketConnect;
}

int Context::handshake(Context* context) {
  const size_t slash = context->url.rfind('/');
  if (slash != std::string::npos) {
    context->stream = context->url.substr(slash + 1);
    context->tcUrl = context->url.substr(0, slash);
  }
  std::string schema;
  discoverTcUrl(context->tcUrl, &schema, &context->host, &context->vhost, &context->app,
                &context->stream, &context->port, &context->param);
  if (context->port.empty()) context->port = "1935";
  const bool port_ok = !context->port.empty() && context->port.size() <= 5 &&
                       context->port.find_first_not_of("0123456789") == std::string::npos &&
                       std::stoi(context->port) <= 65535;
  if (!port_ok) {
    srsError("rtmp url port invalid. ret=%d", kSrsErrorHostUnresolved);
    return kSrsErrorHostUnresolved;
  }
  if (context->sendTimeoutUs == -1) {
    context->sendTimeoutUs = kDefaultTimeoutUs;
    context->io->setSendTimeout(context->sendTimeoutUs);
  }
  if (context->recvTimeoutUs == -1) {
    context->recvTimeoutUs = kDefaultTimeoutUs;
    context->io->setRecvTimeout(context->recvTimeoutUs);
  }
  int ret = context->resolveAndConnect();
  if (ret != kSrsSuccess) return ret;
  context->client = std::make_unique<SrsRtmpClient>(context->io.get());
  return context->client->handshake();
}

int Context::connectApp(Context* context) {
  if (!context->client) return kSrsErrorSocketConnect;
  std::string tc_url = "rtmp://";
  const std::string& server = context->vhost == "__defaultVhost__" ? context->ip : context->vhost;
  tc_url += server.find(':') != std::string::npos ? "[" + server + "]" : server;
  if (context->port != "1935") tc_url += ":" + context->port;
  tc_url += "/" + context->app;
  return context->client->connectApp(context->app, tc_url, context->request.get(), true);
}

int Context::publishStream(Context* context) {
  if (!context->client) return kSrsErrorSocketConnect;
  std::string name = context->stream;
  if (!context->param.empty()) name += context->param;
  int ret = context->client->fmlePublish(name, &context->streamId);
  if (ret != kSrsSuccess) return ret;
  // Publishing is on only once the server says so; its silence is a failure.
  const int64_t open_deadline = context->io->deadline();
  int64_t wait_deadline = nowMs() + kPublishWaitMs;
  if (open_deadline != 0 && open_deadline < wait_deadline) wait_deadline = open_deadline;
  context->io->setDeadline(wait_deadline);
  ret = context->client->waitPublishStart();
  context->io->setDeadline(open_deadline);
  if (ret != kSrsSuccess) return ret;
  // Some servers confirm a publish they then refuse by hanging up at once.
  if (context->closedRightAway()) {
    srsError("publish closed by server. ret=%d", kSrsErrorPublishRefused);
    return kSrsErrorPublishRefused;
  }
  return kSrsSuccess;
}

void Context::closeGracefully() {
  const int fd = socket ? socket->getSocket()->fd : -1;
  if (fd < 0) return;
  // Closing with the server's unread messages (acknowledgements) still
  // queued would reset the connection and lose what the server has not yet
  // read: the end of the stream. So: finish sending, then read until the
  // server closes too, for a bounded moment.
  if (shutdown(fd, SHUT_WR) != 0) return;
  const int64_t deadline = nowMs() + kCloseLingerMs;
  char discard[4096];
  for (;;) {
    const int64_t left = deadline - nowMs();
    if (left <= 0) return;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = recv(fd, discard, sizeof(discard), MSG_DONTWAIT);
    if (n == 0) return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
  }
}

bool Context::closedRightAway() {
  const int fd = socket->getSocket()->fd;
  if (fd < 0) return true;
  // Only a hang-up counts: bytes waiting (the server talking on) do not.
  pollfd waiting{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&waiting, 1, kHangUpGraceMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char byte = 0;
  const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

int Context::onMetaData(Context* context,
                        std::vector<std::pair<std::string, std::unique_ptr<SrsAmf0Any>>> props) {
  if (!context->client) return kSrsErrorSocketConnect;
  SrsOnMetaDataPacket packet;
  packet.name = "onMetaData";
  for (auto& prop : props) packet.metadata->set(prop.first, std::move(prop.second));
  int size = 0;
  std::unique_ptr<char[]> payload;
  const int ret = packet.encode(&size, &payload);
  if (ret != kSrsSuccess) {
    srsError("encode metadata packet to bytes oriented RTMP message failed. ret=%d", ret);
    return ret;
  }
  if (size == 0 || !payload) {
    srsWarn("metadata packet is empty, ignore empty message.");
    return kSrsSuccess;
  }
  SrsMessageHeader header;
  header.messageType = kRtmpMsgAmf0Data;
  header.payloadLength = size;
  header.preferredCid = kMetaDataCid;
  header.streamId = context->streamId;
  header.timestamp = 0;
  auto msg = std::make_unique<SrsSharedPtrMessage>();
  msg->create(&header, std::move(payload), size);
  return context->client->sendAndFreeMessage(std::move(msg), context->streamId);
}

int Context::sendTag(uint8_t type, const std::string& body, uint32_t timestamp) {
  if (!client) return kSrsErrorSocketConnect;
  SrsMessageHeader header;
  header.messageType = type;
  header.payloadLength = static_cast<int32_t>(body.size());
  header.preferredCid = type == kRtmpMsgAudio ? kAudioCid : kVideoCid;
  header.streamId = streamId;
  header.timestamp = timestamp;
  // Written out before the call returns: the tag is lent, not copied.
  return client->sendBorrowed(header, body.data(), static_cast<int>(body.size()), streamId);
}

int Context::writeAacFrame(char* frame, int size, const AacFrameInfo& info, uint32_t timestamp) {
  // One tag buffer for the stream: its capacity stays from frame to frame.
  std::string& tag = audioTag;
  if (aacConfig.empty()) {
    std::string config;
    int ret = aac.buildAudioSpecificConfig(info, &config);
    if (ret != kSrsSuccess) return ret;
    AacFrameInfo header_info = info;
    header_info.aacPacketType = kFlvAacSequenceHeader;
    aac.buildAudioTag(config.data(), static_cast<int>(config.size()), header_info, &tag);
    ret = sendTag(kRtmpMsgAudio, tag, timestamp);
    if (ret != kSrsSuccess) return ret;
    aacConfig = config;
  }
  AacFrameInfo raw_info = info;
  raw_info.aacPacketType = kFlvAacRaw;
  aac.buildAudioTag(frame, size, raw_info, &tag);
  return sendTag(kRtmpMsgAudio, tag, timestamp);
}

int Context::writeAudioFrame(Context* context, uint8_t sound_format, uint8_t sound_rate,
                             uint8_t sound_size, uint8_t sound_type, const char* data, int size,
                             uint32_t timestamp) {
  if (sound_format == kFlvSoundFormatAac) {
    if (data == nullptr) {
      srsError("stream param bytes must not be NULL. ret=%d", kSrsErrorStreamInit);
      return kSrsErrorAacNotAdts;
    }
    if (size <= 0) {
      srsError("stream param size must be positive. ret=%d", kSrsErrorStreamInit);
      return kSrsErrorAacNotAdts;
    }
    if (size == 1 || static_cast<uint8_t>(data[0]) != 0xFF ||
        static_cast<uint8_t>(data[1]) < 0xF0) {
      return kSrsErrorAacNotAdts;
    }
    // The cursor only reads; the parser hands out pointers into `data`.
    int ret = context->aacInput.initialize(const_cast<char*>(data), size);
    if (ret != kSrsSuccess) return ret;
    while (!context->aacInput.empty()) {
      char* frame = nullptr;
      int frame_size = 0;
      AacFrameInfo info;
      ret = context->aac.nextAdtsFrame(&context->aacInput, &frame, &frame_size, &info);
      if (ret != kSrsSuccess) return ret;
      info.soundRate = sound_rate;
      info.soundSize = sound_size;
      info.soundType = sound_type;
      ret = context->writeAacFrame(frame, frame_size, info, timestamp);
      if (ret != kSrsSuccess) return ret;
    }
    return kSrsSuccess;
  }
  if (data == nullptr || size <= 0) {
    srsError("stream param size must be positive. ret=%d", kSrsErrorStreamInit);
    return kSrsErrorStreamInit;
  }
  std::string tag(
      1, static_cast<char>(flvSoundHeader(sound_format, sound_rate, sound_size, sound_type)));
  tag.append(data, static_cast<size_t>(size));
  return context->sendTag(kRtmpMsgAudio, tag, timestamp);
}

int Context::handleNalUnit(char* unit, int size, uint32_t dts, uint32_t pts) {
  const int type = static_cast<uint8_t>(unit[0]) & 0x1F;
  if (type == kH264NalSps) {
    if (size < 4) return kSrsSuccess;  // too short to name profile and level
    if (sps.size() == static_cast<size_t>(size) && memcmp(sps.data(), unit, sps.size()) == 0) {
      return kSrsErrorH264RepeatedSps;
    }
    const int ret = h264.takeSps(unit, size, &sps);
    if (ret != kSrsSuccess) return ret;
    spsChanged = true;
    return kSrsSuccess;
  }
  if (type == kH264NalPps) {
    if (pps.size() == static_cast<size_t>(size) && memcmp(pps.data(), unit, pps.size()) == 0) {
      return kSrsErrorH264RepeatedPps;
    }
    const int ret = h264.takePps(unit, size, &pps);
    if (ret != kSrsSuccess) return ret;
    ppsChanged = true;
    return kSrsSuccess;
  }
  if (type != kH264NalSlice && type != kH264NalIdr && type != kH264NalAud) return kSrsSuccess;
  if (spsChanged || ppsChanged) {
    // Units gathered under the old parameter sets go out before the new
    // sequence header.
    int ret = flushPicture(dts);
    if (ret != kSrsSuccess) return ret;
    std::string record;
    ret = h264.buildAvcConfigRecord(sps, pps, &record);
    // Without both sets no header goes out; the slices wait for them.
    if (ret != kSrsSuccess) return ret;
    h264.buildVideoTag(record, kFlvFrameKey, kFlvAvcSequenceHeader, dts, pts, &videoTag);
    ret = sendTag(kRtmpMsgVideo, videoTag, dts);
    if (ret != kSrsSuccess) return ret;
    spsChanged = false;
    ppsChanged = false;
    spsPpsSent = true;
  }
  if (!spsPpsSent) return kSrsErrorH264FrameBeforeSpsPps;
  if (type == kH264NalAud) return kSrsSuccess;
  return h264.appendNaluToTag(unit, size, type == kH264NalIdr ? kFlvFrameKey : kFlvFrameInter, dts,
                              pts, &pictureTag);
}

int Context::flushPicture(uint32_t dts) {
  if (pictureTag.empty()) return kSrsSuccess;
  const int ret = sendTag(kRtmpMsgVideo, pictureTag, dts);
  // One tag buffer for the stream, as for audio: no allocation per picture
  // once it has held the largest.
  pictureTag.clear();
  return ret;
}

int Context::writeH264Frames(Context* context, const char* data, int size, uint32_t dts,
                             uint32_t pts) {
  if (data == nullptr) {
    srsError("stream param bytes must not be NULL. ret=%d", kSrsErrorStreamInit);
    return kSrsErrorStreamInit;
  }
  if (size <= 0) {
    srsError("stream param size must be positive. ret=%d", kSrsErrorStreamInit);
    return kSrsErrorStreamInit;
  }
  // The input is one access unit: its slices become one NALU tag.
  context->pictureTag.clear();
  int ret = context->h264Input.initialize(const_cast<char*>(data), size);
  if (ret != kSrsSuccess) return ret;
  int remembered = kSrsSuccess;
  while (!context->h264Input.empty()) {
    char* unit = nullptr;
    int unit_size = 0;
    ret = context->h264.nextAnnexBUnit(&context->h264Input, &unit, &unit_size);
    if (ret != kSrsSuccess) return ret;
    if (unit_size <= 0) continue;
    ret = context->handleNalUnit(unit, unit_size, dts, pts);
    if (isParameterSetError(ret)) {
      remembered = ret;
      continue;
    }
    if (ret != kSrsSuccess) return ret;
  }
  ret = context->flushPicture(dts);
  return ret != kSrsSuccess ? ret : remembered;
}

int Context::serviceIncoming(Context* context) {
  if (context == nullptr || !context->client) return kSrsSuccess;
  const int fd = context->socket->getSocket()->fd;
  // A bounded number of messages per call, so that a chatty server cannot
  // hold the frames back.
  for (int i = 0; i < kIncomingPerCall; ++i) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 0) <= 0) return kSrsSuccess;
    std::unique_ptr<SrsCommonMessage> msg;
    const int ret = context->client->recvMessage(&msg);
    if (ret != kSrsSuccess) return ret;
    // Answers nobody waits for may not decode; they are dropped.
    std::unique_ptr<SrsPacket> packet;
    context->client->decodeMessage(msg.get(), &packet);
  }
  return kSrsSuccess;
}

bool errorIsFrameBeforeSpsPps(int ret) { return ret == kSrsErrorH264FrameBeforeSpsPps; }
bool errorIsRepeatedSps(int ret) { return ret == kSrsErrorH264RepeatedSps; }
bool errorIsRepeatedPps(int ret) { return ret == kSrsErrorH264RepeatedPps; }

std::unique_ptr<SrsAmf0Any> makeAmf0Number(double value) { return SrsAmf0Any::number(value); }
std::unique_ptr<SrsAmf0Any> makeAmf0Boolean(bool value) { return SrsAmf0Any::boolean(value); }

std::string rtmpUrlForLog(const std::string& url) {
  std::string text = url.substr(0, url.find_first_of("?#"));
  const size_t scheme_end = text.find("://");
  const size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const size_t path = text.find('/', authority);
  std::string host_part =
      text.substr(authority, path == std::string::npos ? std::string::npos : path - authority);
  const size_t at = host_part.rfind('@');
  if (at != std::string::npos) host_part = host_part.substr(at + 1);
  std::string shown = text.substr(0, authority) + host_part;
  if (path == std::string::npos) return shown;
  const size_t last = text.rfind('/');
  shown += text.substr(path, last + 1 - path);
  const std::string name = text.substr(last + 1);
  if (name.size() >= 2) {
    shown += name.front();
    shown += "****";
    shown += name.back();
  } else if (!name.empty()) {
    shown += "****";
  }
  return shown;
}

}  // namespace rtmp
}  // namespace qovix
