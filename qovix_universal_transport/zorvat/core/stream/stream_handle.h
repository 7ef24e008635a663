#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_HANDLE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_HANDLE_H_

// A two-way stream as the application sees it: the outgoing stream this side
// writes and, once the peer's matching stream (same pair key in tag 3) has
// arrived, the incoming stream it reads. Settings made before the read side
// exists wait here and are applied when it arrives. Destroying the handle
// closes the write side towards the peer with code 2, "destroyed by peer".
//
//   StreamHandle handle(owner, key, outgoing, nullptr);
//   handle.SetReadableCallback(on_message, 0);   // kept until the peer's side
//   handle.AttachReadStream(incoming);           // now applied
//
// The session creates handles and keeps them by key; once the pair is
// closed every forwarding call answers failure.
// Thread: the session's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/stream/transport_stream.h"

namespace qovix {
namespace zorvat {

class StreamHandle {
 public:
  StreamHandle(StreamOwner* session, uint16_t key, TransportStream* write_stream,
               TransportStream* read_stream);
  ~StreamHandle();
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;

  int Write(const RefBufferSlice& data, uint8_t flags, uint8_t reserved);
  bool Read(std::vector<RefBufferSlice>* out, uint32_t max_bytes);
  void SetVisitor(StreamVisitor* visitor);
  void SetReadableCallback(ReadableCallback callback, int32_t mode);
  void SetWritableCallback(WritableCallback callback, int32_t mode);
  void SetWritableThreshold(uint32_t threshold);
  std::vector<uint8_t> GetMeta() const;
  uint16_t GetId() const { return key_; }
  uint16_t GetKind() const;
  void SetUserValue(int32_t value);
  int32_t GetUserValue() const;
  void SetPriority(uint8_t priority);
  uint8_t GetPriority() const;
  bool SetRedundancy(uint8_t group, uint8_t repeated);
  bool GetRedundancy(uint8_t* group, uint8_t* repeated) const;
  void SetFlushInterval(TimeDelta interval);
  void SetMaxRetransmissions(uint16_t count, bool local);
  bool Open();
  void ClearSendBuffer();
  uint32_t GetWritableBytes();

  void AttachReadStream(TransportStream* stream);
  // The pair closed: closes the write side towards the peer and detaches
  // the read side.
  void OnStreamClosed(uint16_t code, const std::string& detail);

  TransportStream* write_stream() const { return write_stream_; }
  TransportStream* read_stream() const { return read_stream_; }

 private:
  StreamOwner* const session_;
  const uint16_t key_;
  TransportStream* write_stream_;
  TransportStream* read_stream_;
  ReadableCallback pending_readable_callback_;
  int32_t pending_readable_mode_ = 0;
  StreamVisitor* pending_visitor_ = nullptr;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_HANDLE_H_
