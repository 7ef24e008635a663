// The RTMP chunk stream against plain copies of the same bytes, side by side:
//   - sending a 50 KB message in 128-byte chunks over a local socket pair
//     against one write of the same bytes already chunked
//     (goal: at least 0.7 of its rate, and no allocation per message once
//     warm: the header cache and vector array are reused, payloads shared);
//   - reassembling a 50 KB message from 4096-byte chunks held in memory
//     against memcpy of the payload pieces (goal: at least 0.5 of its rate).
// Allocations are counted in unsanitized builds only.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_io.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_message.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_protocol.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_socket_stream.h"

namespace {

using qovix::rtmp::SimpleSocketStream;
using qovix::rtmp::SrsCommonMessage;
using qovix::rtmp::SrsMessageHeader;
using qovix::rtmp::SrsProtocol;
using qovix::rtmp::SrsSharedPtrMessage;

constexpr int kMessageSize = 50 * 1024;
constexpr int kRecvChunk = 4096;

// Exposes the batched send so a benchmark can keep reusing one message list.
class BenchProtocol : public SrsProtocol {
 public:
  using SrsProtocol::sendMessagesBatched;
  using SrsProtocol::SrsProtocol;
};

std::unique_ptr<SrsSharedPtrMessage> mediaMessage(int size) {
  SrsMessageHeader header;
  header.messageType = qovix::rtmp::kRtmpMsgVideo;
  header.preferredCid = 6;
  header.streamId = 1;
  std::unique_ptr<char[]> payload(new char[static_cast<size_t>(size)]);
  for (int i = 0; i < size; ++i) payload[static_cast<size_t>(i)] = static_cast<char>(i * 7);
  auto msg = std::make_unique<SrsSharedPtrMessage>();
  msg->create(&header, std::move(payload), size);
  return msg;
}

// A local socket pair whose far end is drained by a thread.
class DrainedPair {
 public:
  DrainedPair() {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    stream.attach(fds[0]);
    far_ = fds[1];
    drain_ = std::thread([this] {
      std::vector<char> sink(1 << 20);
      while (recv(far_, sink.data(), sink.size(), 0) > 0) {
      }
    });
  }
  ~DrainedPair() {
    shutdown(stream.getSocket()->fd, SHUT_RDWR);
    drain_.join();
    close(far_);
  }
  int fd() { return stream.getSocket()->fd; }

  SimpleSocketStream stream;

 private:
  int far_ = -1;
  std::thread drain_;
};

void BM_Send_Rtmp(benchmark::State& state) {
  DrainedPair pair;
  BenchProtocol protocol(&pair.stream);
  std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs;
  msgs.push_back(mediaMessage(kMessageSize));
  msgs[0]->check(1);
  for (auto _ : state) {
    if (protocol.sendMessagesBatched(&msgs) != 0) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kMessageSize);
}
BENCHMARK(BM_Send_Rtmp)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The same bytes, chunked beforehand by the chunk stream itself.
std::string prechunked() {
  class Recorder : public qovix::rtmp::ISrsProtocolReaderWriter {
   public:
    int read(void*, int, int*) override { return 1007; }
    int readFully(void*, int, int*) override { return 1007; }
    void setRecvTimeout(int64_t) override {}
    int64_t getRecvTimeout() override { return -1; }
    void setSendTimeout(int64_t) override {}
    int64_t getSendTimeout() override { return -1; }
    int64_t getRecvBytes() override { return 0; }
    int64_t getSendBytes() override { return static_cast<int64_t>(bytes.size()); }
    int write(const void* data, int size, int* nwrite) override {
      bytes.append(static_cast<const char*>(data), static_cast<size_t>(size));
      *nwrite = size;
      return 0;
    }
    int writev(const iovec* iov, int count, int* nwrite) override {
      for (int i = 0; i < count; ++i) {
        bytes.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
      }
      *nwrite = 0;
      return 0;
    }
    std::string bytes;
  } recorder;
  BenchProtocol protocol(&recorder);
  std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs;
  msgs.push_back(mediaMessage(kMessageSize));
  msgs[0]->check(1);
  protocol.sendMessagesBatched(&msgs);
  return recorder.bytes;
}

void BM_Send_PrechunkedWrite(benchmark::State& state) {
  DrainedPair pair;
  const std::string bytes = prechunked();
  for (auto _ : state) {
    int written = 0;
    if (pair.stream.write(bytes.data(), static_cast<int>(bytes.size()), &written) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kMessageSize);
}
BENCHMARK(BM_Send_PrechunkedWrite)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Hands out a set chunk size message once, then the chunks of one message
// over and over, as large reads.
class LoopingReader : public qovix::rtmp::ISrsProtocolReaderWriter {
 public:
  LoopingReader(std::string preface, std::string loop)
      : preface_(std::move(preface)), loop_(std::move(loop)) {}
  int read(void* buffer, int size, int* nread) override {
    const std::string& source = in_preface_ ? preface_ : loop_;
    const size_t n = std::min(static_cast<size_t>(size), source.size() - offset_);
    memcpy(buffer, source.data() + offset_, n);
    offset_ += n;
    received_ += static_cast<int64_t>(n);
    if (offset_ == source.size()) {
      offset_ = 0;
      in_preface_ = false;
    }
    *nread = static_cast<int>(n);
    return 0;
  }
  // As a socket's readv: each piece filled before the next, and no read
  // goes past the end of what was handed out.
  int readVector(const iovec* pieces, int count, int* nread) override {
    *nread = 0;
    for (int i = 0; i < count; ++i) {
      if (pieces[i].iov_len == 0) continue;
      if (*nread > 0 && offset_ == 0) break;
      int n = 0;
      if (read(pieces[i].iov_base, static_cast<int>(pieces[i].iov_len), &n) != 0) return 1007;
      *nread += n;
      if (static_cast<size_t>(n) < pieces[i].iov_len) break;
    }
    return 0;
  }
  int readFully(void*, int, int*) override { return 1007; }
  void setRecvTimeout(int64_t) override {}
  int64_t getRecvTimeout() override { return -1; }
  void setSendTimeout(int64_t) override {}
  int64_t getSendTimeout() override { return -1; }
  int64_t getRecvBytes() override { return received_; }
  int64_t getSendBytes() override { return 0; }
  int write(const void*, int size, int* nwrite) override {
    *nwrite = size;
    return 0;
  }
  int writev(const iovec*, int, int* nwrite) override {
    *nwrite = 0;
    return 0;
  }

 private:
  std::string preface_;
  std::string loop_;
  bool in_preface_ = true;
  size_t offset_ = 0;
  int64_t received_ = 0;
};

std::string be(uint32_t value, int width) {
  std::string out(static_cast<size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i, value >>= 8)
    out[static_cast<size_t>(i)] = static_cast<char>(value);
  return out;
}

// A fmt 0 chunk then fmt 3 chunks of `chunk` bytes on chunk stream 6.
std::string chunked(uint8_t type, const std::string& payload, int chunk) {
  std::string out = std::string(1, '\x06') + be(0, 3) +
                    be(static_cast<uint32_t>(payload.size()), 3) +
                    std::string(1, static_cast<char>(type)) + std::string("\x01\0\0\0", 4);
  for (size_t offset = 0; offset < payload.size(); offset += static_cast<size_t>(chunk)) {
    if (offset > 0) out.push_back('\xC6');
    out.append(payload, offset, static_cast<size_t>(chunk));
  }
  return out;
}

void BM_Recv_Rtmp(benchmark::State& state) {
  const std::string payload(kMessageSize, 'v');
  LoopingReader reader(chunked(qovix::rtmp::kRtmpMsgSetChunkSize, be(kRecvChunk, 4), 128),
                       chunked(qovix::rtmp::kRtmpMsgVideo, payload, kRecvChunk));
  SrsProtocol protocol(&reader);
  std::unique_ptr<SrsCommonMessage> msg;
  if (protocol.recvMessage(&msg) != 0) std::abort();  // the chunk size
  for (auto _ : state) {
    if (protocol.recvMessage(&msg) != 0 || msg->size != kMessageSize) {
      state.SkipWithError("receive failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kMessageSize);
}
BENCHMARK(BM_Recv_Rtmp)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

void BM_Recv_Memcpy(benchmark::State& state) {
  const std::string wire =
      chunked(qovix::rtmp::kRtmpMsgVideo, std::string(kMessageSize, 'v'), kRecvChunk);
  std::vector<char> payload(kMessageSize);
  for (auto _ : state) {
    // The payload pieces, each after its chunk header (12 bytes, then 1).
    size_t from = 12;
    for (int offset = 0; offset < kMessageSize; offset += kRecvChunk) {
      const int n = std::min(kRecvChunk, kMessageSize - offset);
      memcpy(payload.data() + offset, wire.data() + from, static_cast<size_t>(n));
      from += static_cast<size_t>(n) + 1;
    }
    benchmark::DoNotOptimize(payload.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kMessageSize);
}
BENCHMARK(BM_Recv_Memcpy)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

// Allocations per message sent once the chunk stream is warm; -1 when the
// build counts none.
double sendAllocationsPerMessage() {
#ifdef QOVIX_BENCH_SANITIZED
  return -1;
#else
  DrainedPair pair;
  BenchProtocol protocol(&pair.stream);
  std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs;
  msgs.push_back(mediaMessage(kMessageSize));
  msgs[0]->check(1);
  for (int i = 0; i < 10; ++i) protocol.sendMessagesBatched(&msgs);
  constexpr int kCounted = 1000;
  const uint64_t before = qovix::bench::allocationCount();
  for (int i = 0; i < kCounted; ++i) protocol.sendMessagesBatched(&msgs);
  return static_cast<double>(qovix::bench::allocationCount() - before) / kCounted;
#endif
}

// The send line from pairs of rounds (qovix::bench::pairedStepsRatio): both
// sides write into one drained pair that lives across all rounds, a round is
// kSendSteps messages of one side on the sending thread's processor time,
// and the line is the median of kSendRounds pairs. The two benchmarks above
// run apart and on wall time, which follows the drain thread's scheduling:
// over three consecutive runs at load 6-10 their ratio ran 0.58-0.86.
constexpr int kSendSteps = 200;
constexpr int kSendRounds = 41;

double pairedSendRatio() {
  DrainedPair pair;
  BenchProtocol protocol(&pair.stream);
  std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs;
  msgs.push_back(mediaMessage(kMessageSize));
  msgs[0]->check(1);
  const std::string bytes = prechunked();
  bool failed = false;
  const double ratio = qovix::bench::pairedStepsRatio(
      kSendRounds, kSendSteps, [&] { failed |= protocol.sendMessagesBatched(&msgs) != 0; },
      [&] {
        int written = 0;
        failed |= pair.stream.write(bytes.data(), static_cast<int>(bytes.size()), &written) != 0;
      });
  return failed ? 0 : ratio;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\n");
  const double send = pairedSendRatio();
  if (send > 0) printf("ratio rtmp_send_vs_prechunked_write %.2f goal >= 0.70\n", send);
  qovix::bench::printRatios(reporter,
                            {{"rtmp_recv_vs_memcpy", "BM_Recv_Rtmp", "BM_Recv_Memcpy", 0.5}});
  const double allocations = sendAllocationsPerMessage();
  if (allocations >= 0)
    printf("ratio rtmp_send_allocations_per_message %.2f goal <= 0.00\n", allocations);
  return 0;
}
