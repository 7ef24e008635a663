#ifndef MEDIA_ENGINE2_WEBRTC_CALL_RTP_DEMUXER_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_RTP_DEMUXER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace webrtc {

class RtpPacketReceived;

// Where the demuxer hands a packet.
class RtpPacketSinkInterface {
 public:
  virtual ~RtpPacketSinkInterface() = default;
  virtual void OnRtpPacket(const RtpPacketReceived& packet) = 0;
};

// Told when a packet binds its SSRC to a sink found by another route.
class SsrcBindingObserver {
 public:
  virtual ~SsrcBindingObserver() = default;
  virtual void OnSsrcBoundToRsid(const std::string& rsid, uint32_t ssrc) = 0;
  virtual void OnSsrcBoundToMid(const std::string& mid, uint32_t ssrc) = 0;
  virtual void OnSsrcBoundToMidRsid(const std::string& mid, const std::string& rsid,
                                    uint32_t ssrc) = 0;
  virtual void OnSsrcBoundToPayloadType(uint8_t payload_type, uint32_t ssrc) = 0;
};

struct RtpDemuxerCriteria {
  std::string mid;
  std::string rsid;
  std::set<uint32_t> ssrcs;
  std::set<uint8_t> payload_types;
};

// Picks the sink of each received packet by MID, RSID, SSRC or payload type.
// No lock: its owner serialises every call.
class RtpDemuxer {
 public:
  static constexpr size_t kMaxSsrcBindings = 1000;

  RtpDemuxer();
  ~RtpDemuxer();
  RtpDemuxer(const RtpDemuxer&) = delete;
  RtpDemuxer& operator=(const RtpDemuxer&) = delete;

  // False, changing nothing, when the criteria clash with a registration.
  bool AddSink(const RtpDemuxerCriteria& criteria, RtpPacketSinkInterface* sink);
  // Whether anything was registered for the sink.
  bool RemoveSink(const RtpPacketSinkInterface* sink);
  // Whether a sink took the packet.
  bool OnRtpPacket(const RtpPacketReceived& packet);

  void AddSsrcBindingObserver(SsrcBindingObserver* observer);
  void set_use_mid(bool use_mid) { use_mid_ = use_mid; }

  size_t ssrc_binding_count() const { return sinks_by_ssrc_.size(); }

 private:
  RtpPacketSinkInterface* ResolveSink(const RtpPacketReceived& packet);
  void RefreshKnownMids();
  enum class BindRoute { kMid, kMidRsid, kRsid, kPayloadType };
  void BindSsrc(uint32_t ssrc, RtpPacketSinkInterface* sink, BindRoute route,
                const std::string& mid, const std::string& rsid, uint8_t payload_type);

  std::map<std::string, RtpPacketSinkInterface*> sinks_by_mid_;
  std::map<uint32_t, RtpPacketSinkInterface*> sinks_by_ssrc_;
  std::multimap<uint8_t, RtpPacketSinkInterface*> sinks_by_pt_;
  std::map<std::pair<std::string, std::string>, RtpPacketSinkInterface*> sinks_by_mid_rsid_;
  std::map<std::string, RtpPacketSinkInterface*> sinks_by_rsid_;
  std::set<std::string> known_mids_;
  std::map<uint32_t, std::string> mid_by_ssrc_;
  std::map<uint32_t, std::string> rsid_by_ssrc_;
  std::vector<SsrcBindingObserver*> observers_;
  bool use_mid_ = true;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_RTP_DEMUXER_H_
