#ifndef TESTING_TRANSPORT_ECHO_SESSION_OWNER_H_
#define TESTING_TRANSPORT_ECHO_SESSION_OWNER_H_

// Our stand-in of a session's owner (the media-relay client over the
// transport, or its server): takes the sessions its builder makes, opens
// two-way streams of kinds 0 to 5, records every stream, message and close
// it hears of, and - when echoing - writes each message it receives back on
// the same pair (or, for a plain stream, on an outgoing stream of the same
// kind it opens for it).
//
//   EchoSessionOwner server(true);     // echoes
//   EchoSessionOwner client(false);
//   ... builders with &server / &client as visitors ...
//   client.openHandles();              // kinds 0..5
//   client.handles[5]->Write(message, kWriteEndOfBatch, 0);
//   clock.runUntilCondition([&] { return client.received[5].size() == 1; }, 5000);
//
// Used on the transport's thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/session/session_builder.h"
#include "qovix_universal_transport/zorvat/core/session/transport_session.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"

namespace qovix {
namespace testing {

// Meta the media kinds (2 to 4) need; empty for the others.
inline std::vector<uint8_t> metaForKind(uint16_t kind) {
  std::vector<uint8_t> meta;
  if (kind >= 2 && kind <= 4) zorvat::BuildStreamMeta(1000 + kind, 77, &meta);
  return meta;
}

inline std::string sliceText(const zorvat::RefBufferSlice& slice) {
  return std::string(reinterpret_cast<const char*>(slice.data()), slice.length());
}

class EchoSessionOwner : public zorvat::SessionBuilderVisitor, public zorvat::SessionVisitor {
 public:
  struct Closed {
    int32_t source;
    uint16_t error;
    std::string detail;
  };

  explicit EchoSessionOwner(bool echo) : echo_(echo) {}
  ~EchoSessionOwner() override { releaseSession(); }

  void releaseSession() {
    handles.clear();
    if (session != nullptr) {
      zorvat::TransportSession* old = session;
      session = nullptr;
      old->Release();
    }
  }

  // SessionBuilderVisitor.
  void OnSessionCreated(zorvat::SessionHolder* holder,
                        const std::vector<uint8_t>& peer_data) override {
    ++sessions_created;
    this->peer_data.assign(peer_data.begin(), peer_data.end());
    if (!take_sessions) return;
    releaseSession();
    session = holder->Take();
    session->SetVisitor(this);
    if (on_session) on_session();
  }
  void OnConnectFailed(const commons::SocketAddress&, uint16_t kind) override {
    connect_failures.push_back(kind);
  }

  // Opens one two-way pair of each kind 0 to 5.
  void openHandles() {
    for (uint16_t kind = 0; kind <= 5; ++kind) {
      zorvat::StreamHandle* handle = session->CreateOutgoingStreamHandle(kind, metaForKind(kind));
      if (handle == nullptr) continue;
      handles[kind] = handle;
      listen(handle, kind);
    }
  }

  // SessionVisitor.
  void OnStreamHandleCreated(zorvat::StreamHandle* handle) override {
    const uint16_t kind = handle->GetKind();
    peer_handles[kind] = handle;
    listen(handle, kind);
  }
  void OnStreamHandleClosed(zorvat::StreamHandle* handle, uint16_t error,
                            const std::string&) override {
    handle_closes.push_back(error);
    for (auto* map : {&handles, &peer_handles}) {
      for (auto it = map->begin(); it != map->end();) {
        it = it->second == handle ? map->erase(it) : std::next(it);
      }
    }
  }
  void OnIncomingStreamCreated(zorvat::TransportStream* stream) override {
    const uint16_t kind = stream->GetKind();
    ++incoming_streams;
    if (stream_visitor != nullptr) stream->SetVisitor(stream_visitor);
    zorvat::TransportStream* reply = nullptr;
    if (echo_) reply = session->CreateOutgoingStream(kind, stream->GetMeta());
    // A reply the stream refuses for want of room waits here, in order, and
    // goes when the stream has room again: an echo server never drops.
    auto backlog = std::make_shared<std::deque<zorvat::RefBufferSlice>>();
    if (reply != nullptr) {
      reply->SetWritableCallback([reply, backlog](uint32_t) { flushBacklog(reply, backlog.get()); },
                                 0);
    }
    stream->SetReadableCallback(
        [this, kind, reply, backlog](const zorvat::RefBufferSlice& message) {
          if (keep_messages) received[kind].push_back(sliceText(message));
          if (reply != nullptr) {
            backlog->push_back(message);
            flushBacklog(reply, backlog.get());
          }
          return true;
        },
        0);
  }
  void OnIncomingStreamClosed(zorvat::TransportStream*, uint16_t error,
                              const std::string&) override {
    incoming_closes.push_back(error);
  }
  void OnOutgoingStreamClosed(zorvat::TransportStream*, uint16_t error,
                              const std::string&) override {
    outgoing_closes.push_back(error);
  }
  void OnMaxStreamPayloadChanged(int32_t bytes) override { max_payload = bytes; }
  void OnBufferedBytesChanged(int32_t) override {}
  void OnWriteBlocked() override { ++write_blocked; }
  void OnCanWrite() override {}
  void OnSessionClosed(zorvat::TransportSession*, int32_t source, uint16_t error,
                       const std::string& detail) override {
    session_closes.push_back({source, error, detail});
  }
  void OnConnectionMigration(const commons::SocketAddress&,
                             const commons::SocketAddress&) override {}

  // Everything the visitor heard, to see that nothing more arrives.
  size_t eventCount() const {
    size_t messages = 0;
    for (const auto& entry : received) messages += entry.second.size();
    return messages + handle_closes.size() + incoming_closes.size() + outgoing_closes.size() +
           session_closes.size() + peer_handles.size() + static_cast<size_t>(incoming_streams);
  }

  zorvat::TransportSession* session = nullptr;
  bool take_sessions = true;
  // False: messages are echoed but not kept in `received` (a long-running
  // echo server would otherwise grow without end).
  bool keep_messages = true;
  std::function<void()> on_session;
  // Set on every plain incoming stream.
  zorvat::StreamVisitor* stream_visitor = nullptr;
  int sessions_created = 0;
  std::string peer_data;
  std::vector<uint16_t> connect_failures;
  std::map<uint16_t, zorvat::StreamHandle*> handles;
  std::map<uint16_t, zorvat::StreamHandle*> peer_handles;
  std::map<uint16_t, std::vector<std::string>> received;
  std::vector<uint16_t> handle_closes;
  std::vector<uint16_t> incoming_closes;
  std::vector<uint16_t> outgoing_closes;
  std::vector<Closed> session_closes;
  int incoming_streams = 0;
  int write_blocked = 0;
  int32_t max_payload = 0;

 private:
  void listen(zorvat::StreamHandle* handle, uint16_t kind) {
    handle->SetReadableCallback(
        [this, handle, kind](const zorvat::RefBufferSlice& message) {
          if (keep_messages) received[kind].push_back(sliceText(message));
          if (echo_) handle->Write(message, zorvat::kWriteEndOfBatch, 0);
          return true;
        },
        0);
  }

  static void flushBacklog(zorvat::TransportStream* reply,
                           std::deque<zorvat::RefBufferSlice>* backlog) {
    while (!backlog->empty()) {
      if (reply->Write(backlog->front(), zorvat::kWriteEndOfBatch, 0) == zorvat::kStreamWriteNoRoom)
        return;
      backlog->pop_front();
    }
  }

  bool echo_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_ECHO_SESSION_OWNER_H_
