#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STATISTICS_RECEIVER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STATISTICS_RECEIVER_H_

// What a stream reports to the one statistics receiver set on it: each frame
// it writes, each piece of data it accepts and one further stream event.
// Thread: the stream's thread (the connection's worker) calls the receiver.

#include <cstdint>

namespace qovix {
namespace zorvat {

class StreamStatisticsReceiver {
 public:
  virtual ~StreamStatisticsReceiver() = default;
  // A frame of `bytes` written; `first` and `retransferred` are the
  // stream's flags for it.
  virtual void OnFrameWritten(uint64_t bytes, bool first, bool retransferred) = 0;
  virtual void OnStreamEvent(uint64_t value) = 0;
  virtual void OnDataReceived(uint64_t bytes, bool flag) = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STATISTICS_RECEIVER_H_
