#ifndef TESTING_TRANSPORT_SERVER_LOOPBACK_DATAGRAM_SOCKET_H_
#define TESTING_TRANSPORT_SERVER_LOOPBACK_DATAGRAM_SOCKET_H_

// The UDP socket of the loopback transport stand-ins: bound to 127.0.0.1,
// non-blocking, reading datagrams in batches and sending a datagram from
// its slices as they are. The last peer heard from and the last one written
// to are kept in both address forms, so that a steady exchange turns no
// address into text and back.
//
//   LoopbackDatagramSocket socket;
//   if (!socket.open(0)) return false;
//   do { socket.receiveBatch(deliver); } while (socket.lastReadFull());
//   socket.send(peer, std::move(datagram));
//   socket.beginBatch(); ...sends... socket.endBatch();   // one call for all
//
// Used on the test's thread.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "testing/transport/virtual_clock_services.h"

namespace qovix {
namespace testing {

class LoopbackDatagramSocket {
 public:
  // Messages one receive call reads at most. Where the kernel takes the
  // receive offload (UDP_GRO) a message may be several datagrams of one
  // sender, which are cut apart again and delivered one by one.
  static constexpr int kBatch = 16;
  // Each datagram read is in a buffer of its own: the receiver may keep it.
  // Answers false to stop before the rest of the batch.
  using Deliver = std::function<bool(const commons::SocketAddress& peer,
                                     const zorvat::RefBufferSlice& datagram)>;

  LoopbackDatagramSocket() = default;
  ~LoopbackDatagramSocket();
  LoopbackDatagramSocket(const LoopbackDatagramSocket&) = delete;
  LoopbackDatagramSocket& operator=(const LoopbackDatagramSocket&) = delete;

  // Binds to `ip` (IPv4 text; 127.0.0.1 unless a test runs between network
  // namespaces) on `port` (0: a free one).
  bool open(uint16_t port, const char* ip = "127.0.0.1");
  // Serves on `fd`, a bound UDP socket it takes over (one a stopped
  // stand-in kept, ParkedUdpSocket).
  bool adopt(int fd);
  // Reads what is waiting, at most kBatch messages, and hands each datagram
  // to `deliver`; the number of datagrams read (0 when none was waiting).
  int receiveBatch(const Deliver& deliver);
  // The last read filled all kBatch messages: more may be waiting.
  bool lastReadFull() const { return filled_ == kBatch; }
  // Inside a batch the datagram is held (true) and leaves at its end.
  bool send(const commons::SocketAddress& peer, zorvat::BufferSliceList&& datagram);
  // Datagrams sent from here to the matching endBatch() leave together at
  // its end, several per system call (runs of equal ones as one message the
  // kernel cuts apart, where it can); batches nest.
  void beginBatch() { ++batch_depth_; }
  void endBatch();
  size_t heldDatagrams() const { return held_.size(); }

  int fd() const { return fd_; }
  const commons::SocketAddress& address() const { return address_; }
  bool receiveOffload() const { return receive_offload_; }

 private:
  // The options and address of a bound socket.
  bool setUp();

  int fd_ = -1;
  commons::SocketAddress address_;
  // The overflow of each datagram of a batch beyond its slot.
  std::vector<uint8_t> receive_buffer_;
  // The buffer each datagram of a batch is read into, and the receive
  // call's lists, made once and pointed at a slot's new buffer only when
  // the slot gets one.
  zorvat::RefBufferSlice slots_[kBatch];
  mmsghdr messages_[kBatch] = {};
  iovec vectors_[kBatch][2] = {};
  sockaddr_in from_[kBatch] = {};
  alignas(cmsghdr) uint8_t controls_[kBatch][64] = {};
  // The kernel may coalesce datagrams of one sender (found at open()).
  bool receive_offload_ = false;
  // The slots the last read filled: only they can have been kept or had
  // their address length changed (all of them before the first read).
  int filled_ = kBatch;
  std::vector<uint8_t> send_scratch_;
  // A held datagram: its bytes are held_bytes_[offset, offset + length).
  // They are copied there, not held by reference: the transport writes its
  // next packet into the buffer of the last one when nothing else holds it.
  struct Held {
    sockaddr_in to;
    size_t offset;
    uint32_t length;
  };
  int batch_depth_ = 0;
  // Runs of equal datagrams go as one message the kernel cuts apart, where
  // it can (found at open(); off once it refuses a run).
  bool segment_offload_ = false;
  std::vector<Held> held_;
  std::vector<uint8_t> held_bytes_;
  void sendHeld();
  // Sends held_[from, end); the first one of a run the kernel refused to
  // cut apart, or held_.size() when all went.
  size_t sendHeldFrom(size_t from);
  bool have_last_peer_ = false;
  sockaddr_in last_peer_{};
  commons::SocketAddress last_peer_address_;
  bool have_send_peer_ = false;
  sockaddr_in send_peer_{};
  commons::SocketAddress send_peer_address_;
};

// Pumps sockets until `done` holds (true) or `limit_ms` of real time passed
// (false): each round `drain` hands every waiting datagram on and answers
// how many there were, then the virtual clock moves on with real time. Only
// a round that found nothing waits on `fds`: for a datagram, or until the
// clock's next alarm, timer or event is due (at most 5 ms).
bool pumpDatagrams(VirtualClockServices* clock, const std::vector<int>& fds,
                   const std::function<int()>& drain, const std::function<bool()>& done,
                   int64_t limit_ms);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SERVER_LOOPBACK_DATAGRAM_SOCKET_H_
