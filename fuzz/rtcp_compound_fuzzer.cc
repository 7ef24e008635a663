// Walks arbitrary bytes as a compound RTCP packet, hands every packet to the
// class of its type and feedback message type, and for each packet a class
// accepts and that fits 1500 bytes, builds it, parses the result again and
// checks that building that gives the same bytes. The read-in-place view of
// a transport-wide feedback must accept exactly what the class accepts and
// read the same packets. No step may read or write past a buffer.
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
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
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

void require(bool condition) {
  if (!condition) abort();
}

// Builds into one buffer of at most 1500 bytes; false when it does not fit.
bool build(const webrtc::rtcp::RtcpPacket& packet, Bytes* bytes) {
  bytes->clear();
  int buffers = 0;
  const bool built = packet.Build(1500, [&](rtc::ArrayView<const uint8_t> buffer) {
    bytes->assign(buffer.begin(), buffer.end());
    ++buffers;
  });
  require(!built || buffers == 1);
  return built;
}

template <typename T>
void check(const CommonHeader& header, std::vector<Bytes>* rebuilt) {
  T packet;
  if (!packet.Parse(header)) return;
  Bytes first;
  if (packet.BlockLength() > 1500 || !build(packet, &first)) return;
  require(first.size() == packet.BlockLength());
  CommonHeader again;
  require(again.Parse(first.data(), first.size()));
  require(again.packet_size() == first.size());
  T reparsed;
  require(reparsed.Parse(again));
  Bytes second;
  require(build(reparsed, &second));
  require(second == first);
  rebuilt->push_back(std::move(first));
}

void checkFeedbackView(const CommonHeader& header) {
  webrtc::rtcp::TransportFeedback feedback;
  webrtc::rtcp::TransportFeedbackView view;
  const bool parsed = feedback.Parse(header);
  require(view.Parse(header) == parsed);
  if (!parsed) return;
  require(view.GetBaseSequence() == feedback.GetBaseSequence() &&
          view.GetPacketStatusCount() == feedback.GetPacketStatusCount() &&
          view.GetBaseTimeUs() == feedback.GetBaseTimeUs() &&
          view.GetFeedbackSequenceNumber() == feedback.GetFeedbackSequenceNumber() &&
          view.sender_ssrc() == feedback.sender_ssrc() &&
          view.media_ssrc() == feedback.media_ssrc());
  const auto& packets = feedback.GetReceivedPackets();
  require(view.received_count() == packets.size());
  size_t i = 0;
  view.ForEachReceivedPacket([&](uint16_t sequence, int16_t delta_ticks, uint8_t delta_size) {
    require(i < packets.size() && packets[i].sequence_number() == sequence &&
            packets[i].delta_ticks() == delta_ticks && packets[i].delta_size() == delta_size);
    ++i;
  });
  require(i == packets.size());
}

void dispatch(const CommonHeader& header, std::vector<Bytes>* rebuilt) {
  using namespace webrtc::rtcp;  // NOLINT: every class of the dispatch
  switch (header.type()) {
    case SenderReport::kPacketType:
      return check<SenderReport>(header, rebuilt);
    case ReceiverReport::kPacketType:
      return check<ReceiverReport>(header, rebuilt);
    case Sdes::kPacketType:
      return check<Sdes>(header, rebuilt);
    case Bye::kPacketType:
      return check<Bye>(header, rebuilt);
    case App::kPacketType:
      return check<App>(header, rebuilt);
    case ExtendedReports::kPacketType:
      return check<ExtendedReports>(header, rebuilt);
    case Rtpfb::kPacketType:
      switch (header.fmt()) {
        case Nack::kFeedbackMessageType:
          return check<Nack>(header, rebuilt);
        case Tmmbr::kFeedbackMessageType:
          return check<Tmmbr>(header, rebuilt);
        case Tmmbn::kFeedbackMessageType:
          return check<Tmmbn>(header, rebuilt);
        case RapidResyncRequest::kFeedbackMessageType:
          return check<RapidResyncRequest>(header, rebuilt);
        case TransportFeedback::kFeedbackMessageType:
          checkFeedbackView(header);
          return check<TransportFeedback>(header, rebuilt);
      }
      return;
    case Psfb::kPacketType:
      switch (header.fmt()) {
        case Pli::kFeedbackMessageType:
          return check<Pli>(header, rebuilt);
        case Fir::kFeedbackMessageType:
          return check<Fir>(header, rebuilt);
        case Remb::kFeedbackMessageType:
          return check<Remb>(header, rebuilt);
        case Rembc::kFeedbackMessageType:
          return check<Rembc>(header, rebuilt);
        case RemoteFeedbackMessage::kFeedbackMessageType:
          return check<RemoteFeedbackMessage>(header, rebuilt);
        case QovixFeedbackMessage::kFeedbackMessageType:
          return check<QovixFeedbackMessage>(header, rebuilt);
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
    require(header.NextPacket() <= end);
    dispatch(header, &rebuilt);
  }

  // The rebuilt packets, walked back as one stream, keep their boundaries.
  Bytes stream;
  for (const Bytes& packet : rebuilt) stream.insert(stream.end(), packet.begin(), packet.end());
  size_t walked = 0;
  for (const uint8_t* p = stream.data(); walked < rebuilt.size(); p = header.NextPacket()) {
    require(header.Parse(p, stream.data() + stream.size() - p));
    require(header.packet_size() == rebuilt[walked].size());
    ++walked;
  }
  return 0;
}
