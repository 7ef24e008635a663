// Walks arbitrary bytes as a compound RTCP packet, hands every packet to the
// class of its type and feedback message type, and for each packet a class
// accepts and that fits 1500 bytes, builds it, parses the result again and
// checks that building that gives the same bytes. No step may read or write
// past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/compound_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rapid_resync_request.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbn.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace {

using Bytes = std::vector<uint8_t>;
using webrtc::rtcp::CommonHeader;

void Require(bool condition) {
  if (!condition) abort();
}

// Builds into one buffer of at most 1500 bytes; false when it does not fit.
bool Build(const webrtc::rtcp::RtcpPacket& packet, Bytes* bytes) {
  bytes->clear();
  int buffers = 0;
  const bool built = packet.Build(1500, [&](rtc::ArrayView<const uint8_t> buffer) {
    bytes->assign(buffer.begin(), buffer.end());
    ++buffers;
  });
  Require(!built || buffers == 1);
  return built;
}

template <typename T>
void Check(const CommonHeader& header, std::vector<Bytes>* rebuilt) {
  T packet;
  if (!packet.Parse(header)) return;
  Bytes first;
  if (packet.BlockLength() > 1500 || !Build(packet, &first)) return;
  Require(first.size() == packet.BlockLength());
  CommonHeader again;
  Require(again.Parse(first.data(), first.size()));
  Require(again.packet_size() == first.size());
  T reparsed;
  Require(reparsed.Parse(again));
  Bytes second;
  Require(Build(reparsed, &second));
  Require(second == first);
  rebuilt->push_back(std::move(first));
}

void Dispatch(const CommonHeader& header, std::vector<Bytes>* rebuilt) {
  using namespace webrtc::rtcp;  // NOLINT: every class of the dispatch
  switch (header.type()) {
    case SenderReport::kPacketType:
      return Check<SenderReport>(header, rebuilt);
    case ReceiverReport::kPacketType:
      return Check<ReceiverReport>(header, rebuilt);
    case Sdes::kPacketType:
      return Check<Sdes>(header, rebuilt);
    case Bye::kPacketType:
      return Check<Bye>(header, rebuilt);
    case App::kPacketType:
      return Check<App>(header, rebuilt);
    case ExtendedReports::kPacketType:
      return Check<ExtendedReports>(header, rebuilt);
    case Rtpfb::kPacketType:
      switch (header.fmt()) {
        case Nack::kFeedbackMessageType:
          return Check<Nack>(header, rebuilt);
        case Tmmbr::kFeedbackMessageType:
          return Check<Tmmbr>(header, rebuilt);
        case Tmmbn::kFeedbackMessageType:
          return Check<Tmmbn>(header, rebuilt);
        case RapidResyncRequest::kFeedbackMessageType:
          return Check<RapidResyncRequest>(header, rebuilt);
        case TransportFeedback::kFeedbackMessageType:
          return Check<TransportFeedback>(header, rebuilt);
      }
      return;
    case Psfb::kPacketType:
      switch (header.fmt()) {
        case Pli::kFeedbackMessageType:
          return Check<Pli>(header, rebuilt);
        case Fir::kFeedbackMessageType:
          return Check<Fir>(header, rebuilt);
        case Remb::kFeedbackMessageType:
          return Check<Remb>(header, rebuilt);
        case Rembc::kFeedbackMessageType:
          return Check<Rembc>(header, rebuilt);
        case RemoteFeedbackMessage::kFeedbackMessageType:
          return Check<RemoteFeedbackMessage>(header, rebuilt);
        case QovixFeedbackMessage::kFeedbackMessageType:
          return Check<QovixFeedbackMessage>(header, rebuilt);
      }
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Bytes> rebuilt;
  const uint8_t* const end = data + size;
  CommonHeader header;
  for (const uint8_t* p = data; p < end; p = header.NextPacket()) {
    if (!header.Parse(p, end - p)) break;
    Require(header.NextPacket() <= end);
    Dispatch(header, &rebuilt);
  }

  // The rebuilt packets, walked back as one stream, keep their boundaries.
  Bytes stream;
  for (const Bytes& packet : rebuilt) stream.insert(stream.end(), packet.begin(), packet.end());
  size_t walked = 0;
  for (const uint8_t* p = stream.data(); walked < rebuilt.size(); p = header.NextPacket()) {
    Require(header.Parse(p, stream.data() + stream.size() - p));
    Require(header.packet_size() == rebuilt[walked].size());
    ++walked;
  }
  return 0;
}
