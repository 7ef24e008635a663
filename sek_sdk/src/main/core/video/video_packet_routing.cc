#include "sek_sdk/src/main/core/video/video_packet_routing.h"

#include <algorithm>

namespace qovix {
namespace rtc {
namespace {

constexpr size_t kRtcpHeaderSize = 4;

uint16_t readBig16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
}

uint16_t readLittle16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

void appendBig32(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

}  // namespace

int readMediaFeedbackReport(const std::string& bytes, MediaFeedbackReport* report) {
  // Head: value (2 bytes), one byte not read here, length (2 bytes); all
  // little-endian. The data follows from byte 5.
  constexpr size_t kHead = 5;
  if (bytes.size() < kHead) return -1;
  const size_t length = readLittle16(bytes, 3);
  if (length > bytes.size() - kHead) return -1;
  report->value = readLittle16(bytes, 0);
  report->data.assign(bytes, kHead, length);
  return 0;
}

webrtc::BandwidthFeedbackRecord bandwidthFeedbackOf(const VideoFeedbackReport& report) {
  webrtc::BandwidthFeedbackRecord record;
  record.count = report.count;
  // A 16-bit fraction can say up to 2; more than everything lost is not a
  // loss the guard can smooth.
  record.loss_fraction = std::min(1.0f, static_cast<float>(report.lossQ15) / 32768.0f);
  record.total = report.total;
  record.c_sample = report.cSample;
  record.peak = report.peak;
  record.delay_sample_ms = report.delayMs;
  record.duration = report.duration;
  record.a_sample = report.aSample;
  record.b_sample = report.bSample;
  for (const VideoFeedbackEntry& entry : report.entries) {
    if (entry.kind == 1) record.state1 = entry.bytes[0];
    if (entry.kind == 2 || entry.kind == 3) record.state2 = entry.bytes[0];
  }
  return record;
}

std::vector<std::string> rebuildCompoundRtcp(const std::string& bytes, size_t max_length) {
  std::vector<std::string> out;
  std::string current;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kRtcpHeaderSize) return {};
    if ((static_cast<uint8_t>(bytes[at]) & 0xC0) != 0x80) return {};
    const size_t length = (static_cast<size_t>(readBig16(bytes, at + 2)) + 1) * 4;
    if (length > bytes.size() - at || length > max_length) return {};
    if (current.size() + length > max_length) {
      out.push_back(std::move(current));
      current.clear();
    }
    current.append(bytes, at, length);
    at += length;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string buildPictureLossIndication(uint32_t sender_ssrc, uint32_t media_ssrc) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | 1));  // version 2, format 1
  out.push_back(static_cast<char>(206));
  out.push_back(0);
  out.push_back(2);  // length in words minus one
  appendBig32(&out, sender_ssrc);
  appendBig32(&out, media_ssrc);
  return out;
}

}  // namespace rtc
}  // namespace qovix
