#include "testing/transport_server/transport_frame_server.h"

#include <map>
#include <utility>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/session/transport_session.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "testing/loopback/loopback.h"
#include "testing/transport_server/loopback_session_endpoint.h"

namespace qovix {
namespace testing {
namespace {

// Cuts each incoming stream's bytes into frames (u16 length first) and
// hands them to the handler; its answers go back on one stream.
class FrameRelay : public zorvat::SessionVisitor {
 public:
  FrameRelay(const TransportFrameServer::Handler& handler, std::atomic<int>* frames)
      : handler_(handler), frames_(frames) {}

  // `first` is what the client sent with its handshake: its first request.
  void attach(zorvat::TransportSession* session, const std::string& first) {
    session_ = session;
    reply_ = nullptr;
    pending_.clear();
    session_->SetVisitor(this);
    std::vector<uint8_t> bytes(first.begin(), first.end());
    serve(&bytes);
  }

  void OnIncomingStreamCreated(zorvat::TransportStream* stream) override {
    const uint16_t id = stream->GetId();
    stream->SetReadableCallback(
        [this, id](const zorvat::RefBufferSlice& slice) {
          std::vector<uint8_t>& pending = pending_[id];
          pending.insert(pending.end(), slice.data(), slice.data() + slice.length());
          serve(&pending);
          return true;
        },
        0);
  }
  void OnOutgoingStreamClosed(zorvat::TransportStream* stream, uint16_t,
                              const std::string&) override {
    if (stream == reply_) reply_ = nullptr;
  }
  void OnStreamHandleCreated(zorvat::StreamHandle*) override {}
  void OnStreamHandleClosed(zorvat::StreamHandle*, uint16_t, const std::string&) override {}
  void OnIncomingStreamClosed(zorvat::TransportStream*, uint16_t, const std::string&) override {}
  void OnMaxStreamPayloadChanged(int32_t) override {}
  void OnBufferedBytesChanged(int32_t) override {}
  void OnWriteBlocked() override {}
  void OnCanWrite() override {}
  void OnSessionClosed(zorvat::TransportSession*, int32_t, uint16_t, const std::string&) override {}
  void OnConnectionMigration(const commons::SocketAddress&,
                             const commons::SocketAddress&) override {}

 private:
  void serve(std::vector<uint8_t>* pending) {
    while (pending->size() >= 2) {
      const size_t length = (*pending)[0] | ((*pending)[1] << 8);
      // A server of frames closes nothing: it drops what cannot be a frame.
      if (length < 2) {
        pending->clear();
        return;
      }
      if (pending->size() < length) return;
      frames_->fetch_add(1);
      for (const std::vector<uint8_t>& answer : handler_(pending->data(), length)) send(answer);
      pending->erase(pending->begin(), pending->begin() + static_cast<long>(length));
    }
  }
  void send(const std::vector<uint8_t>& bytes) {
    if (session_ == nullptr || bytes.empty()) return;
    if (reply_ == nullptr) reply_ = session_->CreateOutgoingStream(2, {});
    if (reply_ == nullptr) return;
    reply_->Write(zorvat::RefBufferSlice(zorvat::RefBuffer::CreateCopy(
                      bytes.data(), static_cast<uint32_t>(bytes.size()))),
                  zorvat::kWriteEndOfBatch, 0);
  }

  const TransportFrameServer::Handler& handler_;
  std::atomic<int>* frames_;
  zorvat::TransportSession* session_ = nullptr;
  zorvat::TransportStream* reply_ = nullptr;
  std::map<uint16_t, std::vector<uint8_t>> pending_;
};

}  // namespace

TransportFrameServer::TransportFrameServer(Handler handler) : handler_(std::move(handler)) {}

TransportFrameServer::~TransportFrameServer() { stop(); }

void TransportFrameServer::setProofSource(std::shared_ptr<zorvat::ProofSource> source) {
  proof_source_ = std::move(source);
}

bool TransportFrameServer::start(uint16_t port, const std::string& ip) {
  if (thread_.joinable()) return state_.load() == 1;
  stop_ = false;
  state_ = 0;
  thread_ = std::thread([this, port, ip] { run(port, ip); });
  while (state_.load() == 0) std::this_thread::yield();
  return state_.load() == 1;
}

void TransportFrameServer::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<uint16_t> TransportFrameServer::handshakeFailures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

bool TransportFrameServer::waitForHandshakeFailure(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return failed_.wait_for(lock, limit, [this] { return !failures_.empty(); });
}

void TransportFrameServer::run(uint16_t port, const std::string& ip) {
  nameStandInThread("Frames");
  VirtualClockServices clock(31);
  zorvat::LinkStreamFactory streams;
  zorvat::ZorvatConnectionOptions options;
  options.crypto = zorvat::ZorvatOptionGroup();
  options.cc_type = zorvat::kCubicBytes;
  FrameRelay relay(handler_, &frames_);
  LoopbackSessionEndpoint endpoint(&clock, options, false, &streams);
  zorvat::HandshakeSecurity security;
  security.proof_source = proof_source_;
  endpoint.setSecurity(security);
  if (!endpoint.open(port, ip.c_str())) {
    state_ = -1;
    return;
  }
  endpoint.owner().on_session = [this, &endpoint, &relay] {
    sessions_.fetch_add(1);
    relay.attach(endpoint.owner().session, endpoint.owner().peer_data);
  };
  port_ = endpoint.address().port();
  state_ = 1;
  size_t failures_seen = 0;
  // Serves until stopped; an hour is far past any test.
  pumpSessions(
      &clock, {&endpoint},
      [this, &endpoint, &failures_seen] {
        const std::vector<uint16_t>& failures = endpoint.owner().connect_failures;
        if (failures.size() != failures_seen) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            failures_.assign(failures.begin(), failures.end());
          }
          failed_.notify_all();
          failures_seen = failures.size();
        }
        return stop_.load();
      },
      3600 * 1000);
}

}  // namespace testing
}  // namespace qovix
