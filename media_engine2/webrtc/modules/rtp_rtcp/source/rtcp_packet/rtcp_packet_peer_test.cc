// Every RTCP kind written here, alone and in compound packets, dissected by
// tshark: the fields it reads must be the ones we wrote, and it must find
// nothing malformed (our own FMT 16, 17 and 20 it knows only as opaque
// feedback). A missing tshark fails (scripts/install-deps.sh installs it).
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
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
#include "testing/pcap/pcap_writer.h"
#include "testing/peer_process/peer_process.h"

namespace webrtc {
namespace rtcp {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr auto kPeerTimeout = std::chrono::seconds(60);
constexpr uint16_t kRtcpPort = 5005;

// The fields read back, in the order of the tshark columns.
const char* const kFields[] = {
    "rtcp.pt",
    "rtcp.senderssrc",
    "rtcp.mediassrc",
    "rtcp.rtpfb.fmt",
    "rtcp.psfb.fmt",
    "rtcp.timestamp.ntp.msw",
    "rtcp.timestamp.ntp.lsw",
    "rtcp.timestamp.rtp",
    "rtcp.sender.packetcount",
    "rtcp.sender.octetcount",
    "rtcp.ssrc.identifier",
    "rtcp.ssrc.fraction",
    "rtcp.ssrc.cum_nr",
    "rtcp.ssrc.ext_high",
    "rtcp.ssrc.jitter",
    "rtcp.ssrc.lsr",
    "rtcp.ssrc.dlsr",
    "rtcp.sdes.text",
    "rtcp.app.subtype",
    "rtcp.app.name",
    "rtcp.app.data",
    "rtcp.xr.bt",
    "rtcp.xr.timestamp",
    "rtcp.xr.lrr",
    "rtcp.xr.dlrr",
    "rtcp.ssrc.discarded",
    "rtcp.xr.voipmetrics.burstdensity",
    "rtcp.xr.voipmetrics.gapdensity",
    "rtcp.xr.voipmetrics.burstduration",
    "rtcp.xr.voipmetrics.gapduration",
    "rtcp.xr.voipmetrics.rtdelay",
    "rtcp.xr.voipmetrics.esdelay",
    "rtcp.xr.voipmetrics.signallevel",
    "rtcp.xr.voipmetrics.noiselevel",
    "rtcp.xr.voipmetrics.rerl",
    "rtcp.xr.voipmetrics.gmin",
    "rtcp.xr.voipmetrics.rfactor",
    "rtcp.xr.voipmetrics.extrfactor",
    "rtcp.xr.voipmetrics.moslq",
    "rtcp.xr.voipmetrics.moscq",
    "rtcp.xr.voipmetrics.jbnominal",
    "rtcp.xr.voipmetrics.jbmax",
    "rtcp.xr.voipmetrics.jbabsmax",
    "rtcp.rtpfb.nack_pid",
    "rtcp.rtpfb.nack_blp",
    "rtcp.psfb.fir.fci.ssrc",
    "rtcp.psfb.fir.fci.csn",
    "rtcp.psfb.remb.fci.number_ssrcs",
    "rtcp.psfb.remb.fci.ssrc",
    "rtcp.psfb.remb.fci.br_exp",
    "rtcp.psfb.remb.fci.br_mantissa",
    "rtcp.rtpfb.tmmbr.fci.ssrc",
    "rtcp.rtpfb.tmmbr.fci.exp",
    "rtcp.rtpfb.tmmbr.fci.mantissa",
    "rtcp.rtpfb.tmmbr.fci.measuredoverhead",
    "rtcp.rtpfb.transportcc.baseseq",
    "rtcp.rtpfb.transportcc.statuscount",
    "rtcp.rtpfb.transportcc.reftime",
    "rtcp.rtpfb.transportcc.pktcount",
    "rtcp.rtpfb.transportcc.recv_delta",
    "rtcp.fci",
    "_ws.malformed",
};

std::string Hex32(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08x", value);
  return text;
}

std::string HexBytesText(const uint8_t* data, size_t size) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < size; ++i) {
    snprintf(byte, sizeof(byte), "%02x", data[i]);
    text += byte;
  }
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

// What tshark should read from one datagram: per field, the values in
// dissection order. REMB and TMMB bitrates are compared as products of the
// exponent and mantissa tshark reads, under the names "remb.bitrate" and
// "tmmb.bitrate".
class Expected {
 public:
  void Add(const std::string& field, const std::string& value) { fields_[field].push_back(value); }
  void Add(const std::string& field, uint64_t value) { Add(field, std::to_string(value)); }
  const std::map<std::string, std::vector<std::string>>& fields() const { return fields_; }

  void Feedback(uint8_t type, uint8_t fmt, const CommonFeedback& packet) {
    Add("rtcp.pt", type);
    Add(type == Rtpfb::kPacketType ? "rtcp.rtpfb.fmt" : "rtcp.psfb.fmt", fmt);
    Add("rtcp.senderssrc", Hex32(packet.sender_ssrc()));
    Add("rtcp.mediassrc", Hex32(packet.media_ssrc()));
  }
  void Opaque(uint8_t fmt, const CommonFeedback& packet, const Bytes& wire) {
    Feedback(Psfb::kPacketType, fmt, packet);
    // Everything after header and SSRCs.
    Add("rtcp.fci", HexBytesText(wire.data() + 12, wire.size() - 12));
  }
  void Block(const ReportBlock& block) {
    Add("rtcp.ssrc.identifier", Hex32(block.source_ssrc()));
    Add("rtcp.ssrc.fraction", block.fraction_lost());
    Add("rtcp.ssrc.cum_nr", std::to_string(block.cumulative_lost()));
    Add("rtcp.ssrc.ext_high", block.extended_high_seq_num());
    Add("rtcp.ssrc.jitter", block.jitter());
    Add("rtcp.ssrc.lsr", block.last_sr());
    Add("rtcp.ssrc.dlsr", block.delay_since_last_sr());
  }
  void Items(const TmmbItemList& list) {
    for (const TmmbItem& item : list.requests()) {
      Add("rtcp.rtpfb.tmmbr.fci.ssrc", Hex32(item.ssrc()));
      Add("tmmb.bitrate", item.bitrate_bps());
      Add("rtcp.rtpfb.tmmbr.fci.measuredoverhead", item.packet_overhead());
    }
  }

 private:
  std::map<std::string, std::vector<std::string>> fields_;
};

// NTP time as tshark prints an absolute UTC time (whole seconds and a
// fraction of exactly one half).
std::string NtpText(uint32_t seconds) {
  const time_t unix_seconds = static_cast<time_t>(seconds - 2208988800u);
  tm parts;
  gmtime_r(&unix_seconds, &parts);
  char text[64];
  strftime(text, sizeof(text), "%b %d, %Y %H:%M:%S.500000000 UTC", &parts);
  return text;
}

// The packets of the test, each able to state what tshark should read.
struct Kind {
  std::unique_ptr<RtcpPacket> packet;
  std::function<void(const Bytes& wire, Expected*)> describe;
};

class Catalog {
 public:
  Catalog();
  std::vector<Kind>& kinds() { return kinds_; }
  // The packets of the compound packets, by index into kinds().
  std::vector<std::vector<size_t>> compounds() const {
    return {{0, 2, 6, 10, 14}, {1, 2, 5, 7, 8, 11}, {1, 15, 16, 17, 3}, {13, 12, 9, 4}};
  }

 private:
  template <typename T>
  T* Make(std::function<void(const T&, const Bytes&, Expected*)> describe) {
    auto packet = std::make_unique<T>();
    T* raw = packet.get();
    kinds_.push_back(Kind{std::move(packet), [raw, describe](const Bytes& wire, Expected* e) {
                            describe(*raw, wire, e);
                          }});
    return raw;
  }

  std::vector<Kind> kinds_;
};

ReportBlock MakeBlock(uint32_t i) {
  ReportBlock block;
  block.SetSourceSsrc(0x50000000 + i);
  block.SetFractionLost(static_cast<uint8_t>(10 * i + 3));
  block.SetCumulativeLost(i == 1 ? -5 : static_cast<int32_t>(1000 * i));
  block.SetExtHighestSeqNum(0x00020000 + i);
  block.SetJitter(17 * i);
  block.SetLastSr(0x12345678 + i);
  block.SetDelayLastSr(65536 * i + 1);
  return block;
}

Catalog::Catalog() {
  // 0: sender report with three blocks.
  SenderReport* sr = Make<SenderReport>([](const SenderReport& p, const Bytes&, Expected* e) {
    e->Add("rtcp.pt", 200);
    e->Add("rtcp.senderssrc", Hex32(p.sender_ssrc()));
    e->Add("rtcp.timestamp.ntp.msw", p.ntp().seconds);
    e->Add("rtcp.timestamp.ntp.lsw", p.ntp().fractions);
    e->Add("rtcp.timestamp.rtp", p.rtp_timestamp());
    e->Add("rtcp.sender.packetcount", p.sender_packet_count());
    e->Add("rtcp.sender.octetcount", p.sender_octet_count());
    for (const ReportBlock& block : p.report_blocks()) e->Block(block);
  });
  sr->SetSenderSsrc(0x11223344);
  sr->SetNtp(NtpTime{0xe8fe3a80, 0x80000000});
  sr->SetRtpTimestamp(0x9abcdef0);
  sr->SetPacketCount(12345);
  sr->SetOctetCount(0xfedcba98);
  sr->SetReportBlocks({MakeBlock(0), MakeBlock(1), MakeBlock(2)});

  // 1: receiver report with two blocks.
  ReceiverReport* rr = Make<ReceiverReport>([](const ReceiverReport& p, const Bytes&, Expected* e) {
    e->Add("rtcp.pt", 201);
    e->Add("rtcp.senderssrc", Hex32(p.sender_ssrc()));
    for (const ReportBlock& block : p.report_blocks()) e->Block(block);
  });
  rr->SetSenderSsrc(0x22334455);
  rr->SetReportBlocks({MakeBlock(3), MakeBlock(4)});

  // 2: SDES with two chunks.
  Sdes* sdes = Make<Sdes>([](const Sdes& p, const Bytes&, Expected* e) {
    e->Add("rtcp.pt", 202);
    for (const Sdes::Chunk& chunk : p.chunks()) {
      e->Add("rtcp.ssrc.identifier", Hex32(chunk.ssrc));
      e->Add("rtcp.sdes.text", chunk.cname);
    }
  });
  sdes->AddCName(0x11223344, "qovix-user@host");
  sdes->AddCName(0x33445566, "abc");

  // 3: BYE with CSRCs and a reason.
  Bye* bye = Make<Bye>([](const Bye& p, const Bytes&, Expected* e) {
    e->Add("rtcp.pt", 203);
    e->Add("rtcp.ssrc.identifier", Hex32(p.sender_ssrc()));
    for (uint32_t csrc : p.csrcs()) e->Add("rtcp.ssrc.identifier", Hex32(csrc));
    e->Add("rtcp.sdes.text", p.reason());
  });
  bye->SetSenderSsrc(0x11223344);
  bye->SetCsrcs({0x66, 0x77});
  bye->SetReason("leaving now");

  // 4: APP.
  App* app = Make<App>([](const App& p, const Bytes&, Expected* e) {
    e->Add("rtcp.pt", 204);
    e->Add("rtcp.ssrc.identifier", Hex32(p.ssrc()));
    e->Add("rtcp.app.subtype", p.sub_type());
    e->Add("rtcp.app.name", "qovx");
    e->Add("rtcp.app.data", HexBytesText(p.data(), p.data_size()));
  });
  app->SetSubType(9);
  app->SetSsrc(0x11223344);
  app->SetName('q' << 24 | 'o' << 16 | 'v' << 8 | 'x');
  const uint8_t app_data[] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4};
  app->SetData(app_data, sizeof(app_data));

  // 5: XR with every block.
  ExtendedReports* xr = Make<ExtendedReports>([](const ExtendedReports& p, const Bytes&,
                                                 Expected* e) {
    e->Add("rtcp.pt", 207);
    e->Add("rtcp.senderssrc", Hex32(p.sender_ssrc()));
    e->Add("rtcp.xr.bt", Rrtr::kBlockType);
    e->Add("rtcp.xr.timestamp", NtpText(p.rrtr()->ntp_seconds()));
    e->Add("rtcp.xr.bt", Dlrr::kBlockType);
    for (const ReceiveTimeInfo& item : p.dlrr().sub_blocks()) {
      e->Add("rtcp.ssrc.identifier", Hex32(item.ssrc));
      e->Add("rtcp.xr.lrr", item.last_rr);
      e->Add("rtcp.xr.dlrr", item.delay_since_last_rr);
    }
    e->Add("rtcp.xr.bt", VoipMetric::kBlockType);
    const RTCPVoIPMetric& m = p.voip_metric()->voip_metric();
    e->Add("rtcp.ssrc.identifier", Hex32(p.voip_metric()->ssrc()));
    e->Add("rtcp.ssrc.fraction", m.lossRate);
    e->Add("rtcp.ssrc.discarded", m.discardRate);
    e->Add("rtcp.xr.voipmetrics.burstdensity", m.burstDensity);
    e->Add("rtcp.xr.voipmetrics.gapdensity", m.gapDensity);
    e->Add("rtcp.xr.voipmetrics.burstduration", m.burstDuration);
    e->Add("rtcp.xr.voipmetrics.gapduration", m.gapDuration);
    e->Add("rtcp.xr.voipmetrics.rtdelay", m.roundTripDelay);
    e->Add("rtcp.xr.voipmetrics.esdelay", m.endSystemDelay);
    e->Add("rtcp.xr.voipmetrics.signallevel", std::to_string(static_cast<int8_t>(m.signalLevel)));
    e->Add("rtcp.xr.voipmetrics.noiselevel", std::to_string(static_cast<int8_t>(m.noiseLevel)));
    e->Add("rtcp.xr.voipmetrics.rerl", m.RERL);
    e->Add("rtcp.xr.voipmetrics.gmin", m.Gmin);
    e->Add("rtcp.xr.voipmetrics.rfactor", m.Rfactor);
    e->Add("rtcp.xr.voipmetrics.extrfactor", m.extRfactor);
    // MOS values travel in tenths.
    e->Add("rtcp.xr.voipmetrics.moslq",
           std::to_string(m.MOSLQ / 10) + "." + std::to_string(m.MOSLQ % 10));
    e->Add("rtcp.xr.voipmetrics.moscq",
           std::to_string(m.MOSCQ / 10) + "." + std::to_string(m.MOSCQ % 10));
    e->Add("rtcp.xr.voipmetrics.jbnominal", m.JBnominal);
    e->Add("rtcp.xr.voipmetrics.jbmax", m.JBmax);
    e->Add("rtcp.xr.voipmetrics.jbabsmax", m.JBabsMax);
    e->Add("rtcp.xr.bt", TargetBitrate::kBlockType);
  });
  xr->SetSenderSsrc(0x22334455);
  Rrtr rrtr;
  rrtr.SetNtp(0xe8fe3a80, 0x80000000);
  xr->SetRrtr(rrtr);
  xr->AddDlrrItem(ReceiveTimeInfo(0x70000001, 0x11112222, 0x3333));
  xr->AddDlrrItem(ReceiveTimeInfo(0x70000002, 0x44445555, 0x6666));
  VoipMetric voip;
  voip.SetMediaSsrc(0x70000003);
  RTCPVoIPMetric metric;
  metric.lossRate = 12;
  metric.discardRate = 34;
  metric.burstDensity = 56;
  metric.gapDensity = 78;
  metric.burstDuration = 1000;
  metric.gapDuration = 2000;
  metric.roundTripDelay = 150;
  metric.endSystemDelay = 60;
  metric.signalLevel = static_cast<uint8_t>(-20);
  metric.noiseLevel = static_cast<uint8_t>(-70);
  metric.RERL = 30;
  metric.Gmin = 16;
  metric.Rfactor = 80;
  metric.extRfactor = 127;
  metric.MOSLQ = 41;
  metric.MOSCQ = 39;
  metric.RXconfig = 0;
  metric.JBnominal = 40;
  metric.JBmax = 80;
  metric.JBabsMax = 200;
  voip.SetVoipMetric(metric);
  xr->SetVoipMetric(voip);
  TargetBitrate target;
  target.AddTargetBitrate(0, 0, 300);
  target.AddTargetBitrate(1, 2, 1200);
  xr->SetTargetBitrate(target);

  // 6: NACK.
  Nack* nack = Make<Nack>([](const Nack& p, const Bytes& wire, Expected* e) {
    e->Feedback(205, 1, p);
    // Every lost number is a PID field to tshark; one bitmask per item.
    for (uint16_t id : p.packet_ids()) e->Add("rtcp.rtpfb.nack_pid", id);
    for (size_t at = 12; at < wire.size(); at += 4) {
      char text[8];
      snprintf(text, sizeof(text), "0x%04x", wire[at + 2] << 8 | wire[at + 3]);
      e->Add("rtcp.rtpfb.nack_blp", text);
    }
  });
  nack->SetSenderSsrc(0x22334455);
  nack->SetMediaSsrc(0x11223344);
  nack->SetPacketIds({100, 101, 116, 117, 65535, 0, 3, 500});

  // 7: PLI.
  Pli* pli = Make<Pli>([](const Pli& p, const Bytes&, Expected* e) { e->Feedback(206, 1, p); });
  pli->SetSenderSsrc(0x22334455);
  pli->SetMediaSsrc(0x11223344);

  // 8: FIR with two requests.
  Fir* fir = Make<Fir>([](const Fir& p, const Bytes&, Expected* e) {
    e->Feedback(206, 4, p);
    for (const Fir::Request& request : p.requests()) {
      e->Add("rtcp.psfb.fir.fci.ssrc", Hex32(request.ssrc));
      e->Add("rtcp.psfb.fir.fci.csn", request.seq_nr);
    }
  });
  fir->SetSenderSsrc(0x22334455);
  fir->AddRequestTo(0x11223344, 7);
  fir->AddRequestTo(0x11223345, 255);

  // 9: RRR.
  RapidResyncRequest* rrr = Make<RapidResyncRequest>(
      [](const RapidResyncRequest& p, const Bytes&, Expected* e) { e->Feedback(205, 5, p); });
  rrr->SetSenderSsrc(0x22334455);
  rrr->SetMediaSsrc(0x11223344);

  // 10: REMB with two SSRCs.
  Remb* remb = Make<Remb>([](const Remb& p, const Bytes&, Expected* e) {
    e->Feedback(206, 15, p);
    e->Add("rtcp.psfb.remb.fci.number_ssrcs", p.ssrcs().size());
    e->Add("remb.bitrate", p.bitrate_bps());
    for (uint32_t ssrc : p.ssrcs()) e->Add("rtcp.psfb.remb.fci.ssrc", Hex32(ssrc));
  });
  remb->SetSenderSsrc(0x22334455);
  remb->SetBitrateBps(1000000);
  remb->SetSsrcs({0x11223344, 0x11223345});

  // 11: TMMBR.
  Tmmbr* tmmbr = Make<Tmmbr>([](const Tmmbr& p, const Bytes&, Expected* e) {
    e->Feedback(205, 3, p);
    e->Items(p);
  });
  tmmbr->SetSenderSsrc(0x22334455);
  tmmbr->AddTmmbr(TmmbItem(0x11223344, 2050560, 40));

  // 12: TMMBN with two items; 13: an empty one.
  for (size_t items : {2, 0}) {
    Tmmbn* tmmbn = Make<Tmmbn>([](const Tmmbn& p, const Bytes&, Expected* e) {
      e->Feedback(205, 4, p);
      e->Items(p);
    });
    tmmbn->SetSenderSsrc(0x11223344);
    if (items == 2) {
      tmmbn->AddTmmbr(TmmbItem(0x22334455, 300000, 0));
      // tshark 4.0 shows only the low 8 bits of the 9-bit overhead.
      tmmbn->AddTmmbr(TmmbItem(0x22334456, 131072, 255));
    }
  }

  // 14: transport-wide feedback of 100 packets: runs, losses, one- and
  // two-bit vectors, small, large and negative deltas.
  TransportFeedback* twcc =
      Make<TransportFeedback>([](const TransportFeedback& p, const Bytes&, Expected* e) {
        e->Feedback(205, 15, p);
        e->Add("rtcp.rtpfb.transportcc.baseseq", p.GetBaseSequence());
        e->Add("rtcp.rtpfb.transportcc.statuscount", p.GetPacketStatusCount());
        e->Add("rtcp.rtpfb.transportcc.reftime", std::to_string(p.GetBaseTimeTicks()));
        e->Add("rtcp.rtpfb.transportcc.pktcount", p.GetFeedbackSequenceNumber());
        for (const TransportFeedback::ReceivedPacket& packet : p.GetReceivedPackets()) {
          char text[8];
          if (packet.delta_size() == 1) {
            snprintf(text, sizeof(text), "0x%02x", static_cast<uint8_t>(packet.delta_ticks()));
          } else {
            snprintf(text, sizeof(text), "0x%04x", static_cast<uint16_t>(packet.delta_ticks()));
          }
          e->Add("rtcp.rtpfb.transportcc.recv_delta", text);
        }
      });
  twcc->SetSenderSsrc(0x22334455);
  twcc->SetMediaSsrc(0x11223344);
  const int64_t base_us = 123456 * TransportFeedback::kBaseScaleFactor;
  twcc->SetBase(65500, base_us);
  twcc->SetFeedbackSequenceNumber(200);
  int64_t time_us = base_us;
  uint16_t sequence = 65500;
  for (int i = 0; i < 100; ++i) {
    time_us += (i % 17 == 5) ? -3000 : (i % 23 == 7 ? 90000 : 5000 + 250 * (i % 3));
    sequence = static_cast<uint16_t>(sequence + (i % 11 == 4 ? 3 : 1));
    twcc->AddReceivedPacket(sequence, time_us);
  }

  // 15: REMB list; 16: typed remote feedback; 17: opaque feedback.
  Rembc* rembc =
      Make<Rembc>([](const Rembc& p, const Bytes& wire, Expected* e) { e->Opaque(16, p, wire); });
  rembc->SetSenderSsrc(0x22334455);
  rembc->SetBitrate(0x11223344, 800000);
  rembc->SetBitrate(0x11223345, 64000);
  RemoteFeedbackMessage* remote =
      Make<RemoteFeedbackMessage>([](const RemoteFeedbackMessage& p, const Bytes& wire,
                                     Expected* e) { e->Opaque(17, p, wire); });
  remote->SetMediaSsrc(0x11223344);
  remote->SetId(RemoteFeedbackMessage::kBackChannelId);
  remote->SetType(8);
  const uint8_t remote_data[] = {1, 2, 3, 4, 5};
  remote->SetData(remote_data);
  QovixFeedbackMessage* opaque =
      Make<QovixFeedbackMessage>([](const QovixFeedbackMessage& p, const Bytes& wire, Expected* e) {
        e->Opaque(20, p, wire);
      });
  opaque->SetSenderSsrc(0x22334455);
  opaque->SetMediaSsrc(0x11223344);
  opaque->SetData("opaque bytes");
}

struct Frame {
  Bytes bytes;
  Expected expected;
};

// Builds `packets` into datagrams of at most 1500 bytes and what tshark
// should read from each.
void AddFrames(const std::vector<Kind*>& packets, std::vector<Frame>* frames) {
  CompoundPacket compound;
  for (Kind* kind : packets) compound.Append(kind->packet.get());
  size_t next = 0;
  ASSERT_TRUE(compound.Build(1500, [&](rtc::ArrayView<const uint8_t> datagram) {
    Frame frame;
    frame.bytes.assign(datagram.begin(), datagram.end());
    // Packets are never split, so the datagram holds the next few whole.
    size_t at = 0;
    while (at < frame.bytes.size() && next < packets.size()) {
      const size_t length = packets[next]->packet->BlockLength();
      const Bytes wire(frame.bytes.begin() + at, frame.bytes.begin() + at + length);
      packets[next]->describe(wire, &frame.expected);
      at += length;
      ++next;
    }
    EXPECT_EQ(at, frame.bytes.size());
    frames->push_back(std::move(frame));
  }));
  EXPECT_EQ(next, packets.size());
}

// The products of tshark's exponent and mantissa columns.
std::vector<std::string> Products(const std::vector<std::string>& exponents,
                                  const std::vector<std::string>& mantissas) {
  std::vector<std::string> products;
  for (size_t i = 0; i < exponents.size() && i < mantissas.size(); ++i) {
    products.push_back(std::to_string(std::stoull(mantissas[i]) << std::stoi(exponents[i])));
  }
  return products;
}

TEST(RtcpPacketPeerTest, TsharkReadsWhatWeWrite) {
  const std::string tshark = qovix::testing::findPeerProgram("tshark");
  ASSERT_FALSE(tshark.empty()) << "tshark is not installed: run scripts/install-deps.sh";

  Catalog catalog;
  std::vector<Frame> frames;
  for (Kind& kind : catalog.kinds()) AddFrames({&kind}, &frames);
  for (const std::vector<size_t>& members : catalog.compounds()) {
    std::vector<Kind*> packets;
    for (size_t index : members) packets.push_back(&catalog.kinds()[index]);
    AddFrames(packets, &frames);
  }

  char folder[] = "/tmp/qovix_rtcp_pcap_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/rtcp.pcap";
  qovix::testing::PcapWriter pcap;
  ASSERT_TRUE(pcap.open(path));
  for (const Frame& frame : frames) {
    ASSERT_TRUE(pcap.writeUdp({0x7F000001, 40001}, {0x7F000001, kRtcpPort}, frame.bytes.data(),
                              frame.bytes.size()));
  }
  ASSERT_TRUE(pcap.close());

  std::vector<std::string> argv = {
      tshark,        "-n",          "-r",
      path,          "-d",          "udp.port==" + std::to_string(kRtcpPort) + ",rtcp",
      "-T",          "fields",      "-E",
      "separator=|", "-E",          "occurrence=a",
      "-E",          "aggregator=,"};
  for (const char* field : kFields) {
    argv.push_back("-e");
    argv.push_back(field);
  }
  const qovix::testing::PeerRun run = qovix::testing::runPeer(argv, kPeerTimeout);
  ASSERT_EQ(run.exit_code, 0) << run.error_output;
  std::vector<std::string> lines = Split(run.output, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), frames.size()) << run.output;

  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1) + ": " + lines[i]);
    const std::vector<std::string> cells = Split(lines[i], '|');
    ASSERT_EQ(cells.size(), std::size(kFields));
    std::map<std::string, std::vector<std::string>> got;
    for (size_t f = 0; f < cells.size(); ++f) {
      if (cells[f].empty()) continue;
      // A printed time holds a comma itself; each XR has one.
      got[kFields[f]] = std::string(kFields[f]) == "rtcp.xr.timestamp"
                            ? std::vector<std::string>{cells[f]}
                            : Split(cells[f], ',');
    }
    // tshark does not wrap the numbers it derives from a NACK bitmask.
    for (std::string& id : got["rtcp.rtpfb.nack_pid"]) id = std::to_string(std::stoul(id) % 65536);
    if (got["rtcp.rtpfb.nack_pid"].empty()) got.erase("rtcp.rtpfb.nack_pid");
    // Exponent and mantissa columns become bitrates.
    for (const char* kind : {"remb", "tmmb"}) {
      const bool remb = std::string(kind) == "remb";
      const std::string exponent = remb ? "rtcp.psfb.remb.fci.br_exp" : "rtcp.rtpfb.tmmbr.fci.exp";
      const std::string mantissa =
          remb ? "rtcp.psfb.remb.fci.br_mantissa" : "rtcp.rtpfb.tmmbr.fci.mantissa";
      if (got.count(exponent)) {
        got[std::string(kind) + ".bitrate"] = Products(got[exponent], got[mantissa]);
      }
      got.erase(exponent);
      got.erase(mantissa);
    }
    EXPECT_EQ(got, frames[i].expected.fields());
  }

  if (getenv("KEEP_RTCP_PCAP") == nullptr) {
    unlink(path.c_str());
    rmdir(folder);
  }
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
