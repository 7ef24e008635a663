#include "testing/lastmile_server/lastmile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qovix {
namespace testing {
namespace {

constexpr uint16_t kServerType = 3;
constexpr uint16_t kRequest = 0;
constexpr uint16_t kResponse = 1;
constexpr uint16_t kData = 2;
constexpr uint16_t kStat = 3;
constexpr uint16_t kPing = 4;
constexpr uint16_t kPong = 5;
constexpr size_t kMaxPadding = 1400;
constexpr auto kDownlinkTick = std::chrono::milliseconds(10);
constexpr auto kStatPeriod = std::chrono::milliseconds(500);
// An uplink test whose client went quiet this long is over.
constexpr auto kUplinkIdle = std::chrono::milliseconds(3000);

uint64_t readLe(const uint8_t* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) value = (value << 8) | p[i - 1];
  return value;
}

// A bounded reader of one datagram's little-endian fields.
class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t take(size_t width) {
    if (!ok_ || size_ - at_ < width) {
      ok_ = false;
      return 0;
    }
    const uint64_t value = readLe(data_ + at_, width);
    at_ += width;
    return value;
  }
  std::string text() {
    const size_t n = static_cast<size_t>(take(2));
    if (!ok_ || size_ - at_ < n) {
      ok_ = false;
      return std::string();
    }
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  bool ok() const { return ok_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Writes one message: u16 length (filled by done()), server type, uri, body.
class Frame {
 public:
  explicit Frame(uint16_t uri) {
    put(0, 2);
    put(kServerType, 2);
    put(uri, 2);
  }
  Frame& put(uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Frame& zeros(size_t n) {
    put(n, 2);
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  Frame& map(const std::map<uint8_t, uint32_t>& entries) {
    put(entries.size(), 2);
    for (const auto& entry : entries) put(entry.first, 1).put(entry.second, 4);
    return *this;
  }
  std::vector<uint8_t> done() {
    bytes_[0] = static_cast<uint8_t>(bytes_.size());
    bytes_[1] = static_cast<uint8_t>(bytes_.size() >> 8);
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

uint64_t serverClockMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

LastmileServer::~LastmileServer() { stop(); }

bool LastmileServer::start(const std::string& ipv4) {
  stop();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) return false;
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof(address);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    stop();
    return false;
  }
  port_ = ntohs(address.sin_port);
  if (pipe(wake_) != 0) return false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void LastmileServer::stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void LastmileServer::setCode(Kind kind, uint32_t code, std::map<uint8_t, uint32_t> details) {
  std::lock_guard<std::mutex> lock(mutex_);
  codes_[kind] = code;
  details_ = std::move(details);
}

void LastmileServer::setSilence(const Silence& silence) {
  std::lock_guard<std::mutex> lock(mutex_);
  silence_ = silence;
}

void LastmileServer::setVersionOffset(uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  version_offset_ = offset;
}

void LastmileServer::setReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
}

std::vector<LastmileServer::Request> LastmileServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int LastmileServer::pings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pings_;
}

int LastmileServer::uplinkDatagrams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uplink_datagrams_;
}

int LastmileServer::malformed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return malformed_;
}

bool LastmileServer::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // `done` reads through the locking getters: check it unlocked.
  return changed_.wait_for(lock, limit, [&] {
    lock.unlock();
    const bool result = done();
    lock.lock();
    return result;
  });
}

void LastmileServer::queue(std::vector<uint8_t> bytes, Clock::time_point now) {
  outgoing_.push_back(Outgoing{now + delay_, std::move(bytes)});
}

void LastmileServer::flush(Clock::time_point now) {
  while (!outgoing_.empty() && outgoing_.front().due <= now && !peer_.empty()) {
    const std::vector<uint8_t>& bytes = outgoing_.front().bytes;
    (void)sendto(fd_, bytes.data(), bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(peer_.data()),
                 static_cast<socklen_t>(peer_.size()));
    outgoing_.pop_front();
  }
}

int LastmileServer::pollTimeoutMs(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  if (!outgoing_.empty()) next = std::min(next, outgoing_.front().due);
  if (downlink_on_) next = std::min(next, downlink_next_);
  if (uplink_on_) next = std::min(next, uplink_window_start_ + kStatPeriod);
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1);
}

void LastmileServer::loop() {
  std::vector<uint8_t> buffer(65536);
  while (true) {
    int timeout = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      timeout = pollTimeoutMs(Clock::now());
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0) continue;
    if (fds[1].revents != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    if ((fds[0].revents & POLLIN) != 0) {
      sockaddr_storage from{};
      socklen_t from_length = sizeof(from);
      const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n > 0) {
        const auto* raw = reinterpret_cast<const uint8_t*>(&from);
        peer_.assign(raw, raw + from_length);
        handle(buffer.data(), static_cast<size_t>(n), now);
      }
    }
    serveDownlink(now);
    serveStats(now);
    flush(now);
    changed_.notify_all();
  }
}

void LastmileServer::handle(const uint8_t* data, size_t size, Clock::time_point now) {
  Fields in(data, size);
  const uint64_t length = in.take(2);
  const uint64_t server_type = in.take(2);
  const uint64_t uri = in.take(2);
  if (!in.ok() || length != size || server_type != kServerType) {
    ++malformed_;
    return;
  }
  if (uri == kPing) {
    const uint64_t seq = in.take(4);
    const uint64_t send_time = in.take(8);
    const std::string padding = in.text();
    if (!in.ok()) {
      ++malformed_;
      return;
    }
    ++pings_;
    if (silence_.pongs) return;
    queue(Frame(kPong)
              .put(seq, 4)
              .put(send_time, 8)
              .put(serverClockMs(), 8)
              .zeros(std::min(padding.size(), kMaxPadding))
              .done(),
          now);
    return;
  }
  if (uri == kData) {
    in.take(4);  // seq
    const uint64_t version = in.take(4);
    const std::string padding = in.text();
    if (!in.ok()) {
      ++malformed_;
      return;
    }
    ++uplink_datagrams_;
    if (uplink_on_ && version == uplink_version_) {
      uplink_window_bytes_ += padding.size();
      ++uplink_window_datagrams_;
      uplink_last_data_ = now;
    }
    return;
  }
  if (uri != kRequest) {
    ++malformed_;
    return;
  }
  Request request;
  request.version = static_cast<uint32_t>(in.take(4));
  request.downlinkKbps = static_cast<uint32_t>(in.take(4));
  request.downlinkDurationMs = static_cast<uint32_t>(in.take(4));
  request.ticket = in.text();
  request.uplinkValue = static_cast<uint32_t>(in.take(4));
  request.sendTimeMs = in.take(8);
  if (!in.ok()) {
    ++malformed_;
    return;
  }
  requests_.push_back(request);
  const bool uplink = request.uplinkValue > 0;
  const bool repeat = uplink ? (uplink_on_ && uplink_version_ == request.version)
                             : (downlink_on_ && downlink_version_ == request.version);
  if (repeat) return;  // a resend of the test already served
  const uint32_t version = request.version + version_offset_;
  const auto code_it = codes_.find(uplink ? kUplink : kDownlink);
  const uint32_t code = code_it != codes_.end() ? code_it->second : 0;
  if (!silence_.responses)
    queue(Frame(kResponse)
              .put(version, 4)
              .put(code, 4)
              .put(0, 8)
              .map(code == 4 ? details_ : std::map<uint8_t, uint32_t>())
              .done(),
          now);
  downlink_on_ = false;
  uplink_on_ = false;
  if (code != 0 && code != 3) return;
  if (uplink) {
    uplink_on_ = true;
    uplink_version_ = request.version;
    uplink_window_start_ = now;
    uplink_last_data_ = now;
    uplink_window_bytes_ = 0;
    uplink_window_datagrams_ = 0;
  } else if (request.downlinkKbps > 0) {
    downlink_on_ = true;
    downlink_version_ = request.version;
    downlink_kbps_ = request.downlinkKbps;
    downlink_end_ = now + std::chrono::milliseconds(request.downlinkDurationMs);
    downlink_next_ = now;
    downlink_seq_ = 0;
  }
}

void LastmileServer::serveDownlink(Clock::time_point now) {
  if (!downlink_on_) return;
  // Ticks missed while the thread was held up are made good at once.
  while (downlink_on_ && downlink_next_ <= now) {
    if (downlink_next_ >= downlink_end_) {
      downlink_on_ = false;
      break;
    }
    // The bits of one tick at the asked rate, in datagrams of at most
    // kMaxPadding padding bytes.
    size_t bytes = static_cast<size_t>(downlink_kbps_) * 10 / 8;
    while (bytes > 0) {
      const size_t chunk = std::min(bytes, kMaxPadding);
      bytes -= chunk;
      if (!silence_.downlinkData)
        queue(Frame(kData)
                  .put(downlink_seq_, 4)
                  .put(downlink_version_ + version_offset_, 4)
                  .zeros(chunk)
                  .done(),
              now);
      ++downlink_seq_;
    }
    downlink_next_ += kDownlinkTick;
  }
}

void LastmileServer::serveStats(Clock::time_point now) {
  if (!uplink_on_ || now < uplink_window_start_ + kStatPeriod) return;
  const auto window_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - uplink_window_start_).count();
  const uint32_t kbps =
      window_ms > 0
          ? static_cast<uint32_t>(uplink_window_bytes_ * 8 / static_cast<uint64_t>(window_ms))
          : 0;
  if (!silence_.stats)
    queue(Frame(kStat)
              .put(0, 4)
              .put(uplink_version_ + version_offset_, 4)
              .map({{0, uplink_window_datagrams_},
                    {1, static_cast<uint32_t>(uplink_window_bytes_)},
                    {2, kbps}})
              .done(),
          now);
  uplink_window_start_ = now;
  uplink_window_bytes_ = 0;
  uplink_window_datagrams_ = 0;
  if (now - uplink_last_data_ > kUplinkIdle) uplink_on_ = false;
}

}  // namespace testing
}  // namespace qovix
