#include "rtmp_streaming_kit/src/rtmp_sender/srs_raw_codec.h"

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr int kAdtsHeader = 7;
constexpr int kAdtsCrc = 2;

void appendBigEndian(std::string* out, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint8_t byteAt(const char* p, int i) { return static_cast<uint8_t>(p[i]); }

// Whether a start code (two or more zeros, then 0x01) begins at `pos`. When
// it does not, `*resume` is the first position where one still could.
bool startCodeAt(const char* p, int size, int pos, int* resume) {
  *resume = pos + 1;
  if (size - pos < 3 || p[pos] != 0 || p[pos + 1] != 0) return false;
  int q = pos + 2;
  while (q < size && p[q] == 0) ++q;
  if (q < size && p[q] == 1) return true;
  // No start code begins anywhere inside this run of zeros.
  *resume = q;
  return false;
}

}  // namespace

uint8_t flvSoundHeader(uint8_t format, uint8_t rate, uint8_t size, uint8_t type) {
  return static_cast<uint8_t>((format << 4) | ((rate & 3) << 2) | ((size & 1) << 1) | (type & 1));
}

int SrsRawH264Stream::nextAnnexBUnit(SrsStream* stream, char** unit, int* size) {
  *unit = nullptr;
  *size = 0;
  if (stream->empty()) return kSrsSuccess;
  char* p = stream->data();
  const int end = stream->size();
  int pos = stream->pos();
  // The opening start code: zeros, at least two, then 0x01.
  for (;;) {
    if (end - pos < 3 || p[pos] != 0 || p[pos + 1] != 0) {
      srsError("h264 annexb start code missing. ret=%d", kSrsErrorH264NoStartCode);
      return kSrsErrorH264NoStartCode;
    }
    if (p[pos + 2] == 1) break;
    ++pos;
  }
  pos += 3;
  const int begin = pos;
  while (pos < end) {
    int resume = pos + 1;
    if (startCodeAt(p, end, pos, &resume)) break;
    pos = resume < end ? resume : end;
  }
  stream->skip(pos - stream->pos());
  *unit = p + begin;
  *size = pos - begin;
  return kSrsSuccess;
}

int SrsRawH264Stream::takeSps(const char* unit, int size, std::string* sps) {
  if (size < 4) return kSrsSuccess;
  sps->assign(unit, static_cast<size_t>(size));
  if (sps->empty()) return kSrsErrorH264EmptySps;
  return kSrsSuccess;
}

int SrsRawH264Stream::takePps(const char* unit, int size, std::string* pps) {
  if (size > 0) pps->assign(unit, static_cast<size_t>(size));
  if (pps->empty()) return kSrsErrorH264EmptyPps;
  return kSrsSuccess;
}

int SrsRawH264Stream::buildAvcConfigRecord(const std::string& sps, const std::string& pps,
                                           std::string* record) {
  // Profile and level come from SPS bytes 1 and 3; a record without both
  // sets cannot be decoded, so none is made.
  if (sps.size() < 4 || pps.empty()) {
    srsError("h264 sequence header needs sps and pps. ret=%d", kSrsErrorH264FrameBeforeSpsPps);
    return kSrsErrorH264FrameBeforeSpsPps;
  }
  if (sps.size() > 0xFFFF || pps.size() > 0xFFFF) {
    srsError("stream param size must be positive. ret=%d", kSrsErrorStreamInit);
    return kSrsErrorStreamInit;
  }
  record->clear();
  record->reserve(11 + sps.size() + pps.size());
  record->push_back(0x01);
  record->push_back(sps[1]);
  record->push_back(0x00);
  record->push_back(sps[3]);
  record->push_back(0x03);
  record->push_back(0x01);
  appendBigEndian(record, static_cast<uint32_t>(sps.size()), 2);
  record->append(sps);
  record->push_back(0x01);
  appendBigEndian(record, static_cast<uint32_t>(pps.size()), 2);
  record->append(pps);
  return kSrsSuccess;
}

int SrsRawH264Stream::lengthPrefixUnit(const char* unit, int size, std::string* out) {
  if (size < 0) {
    srsError("stream param size must be positive. ret=%d", kSrsErrorStreamInit);
    return kSrsErrorStreamInit;
  }
  out->clear();
  out->reserve(4 + static_cast<size_t>(size));
  appendBigEndian(out, static_cast<uint32_t>(size), 4);
  out->append(unit, static_cast<size_t>(size));
  return kSrsSuccess;
}

int SrsRawH264Stream::buildVideoTag(const std::string& data, uint8_t frame_type,
                                    uint8_t avc_packet_type, uint32_t dts, uint32_t pts,
                                    std::string* tag) {
  tag->clear();
  tag->reserve(5 + data.size());
  tag->push_back(static_cast<char>(frame_type * 16 + kFlvCodecAvc));
  tag->push_back(static_cast<char>(avc_packet_type));
  appendBigEndian(tag, (pts - dts) & 0xFFFFFF, 3);
  tag->append(data);
  return kSrsSuccess;
}

int SrsRawH264Stream::appendNaluToTag(const char* unit, int size, uint8_t frame_type, uint32_t dts,
                                      uint32_t pts, std::string* tag) {
  if (size < 0) {
    srsError("stream param size must be positive. ret=%d", kSrsErrorStreamInit);
    return kSrsErrorStreamInit;
  }
  if (tag->empty()) {
    tag->push_back(static_cast<char>(frame_type * 16 + kFlvCodecAvc));
    tag->push_back(static_cast<char>(kFlvAvcNalu));
    appendBigEndian(tag, (pts - dts) & 0xFFFFFF, 3);
  } else if (frame_type == kFlvFrameKey) {
    (*tag)[0] = static_cast<char>(kFlvFrameKey * 16 + kFlvCodecAvc);
  }
  appendBigEndian(tag, static_cast<uint32_t>(size), 4);
  tag->append(unit, static_cast<size_t>(size));
  return kSrsSuccess;
}

int SrsRawAacStream::nextAdtsFrame(SrsStream* stream, char** frame, int* size, AacFrameInfo* info) {
  *frame = nullptr;
  *size = 0;
  if (stream->empty()) return kSrsSuccess;
  const int start = stream->pos();
  char* p = stream->data() + start;
  const int left = stream->size() - start;
  if (left < kAdtsHeader) {
    srsError("adts frame incomplete. ret=%d", kSrsErrorAdtsIncomplete);
    return kSrsErrorAdtsIncomplete;
  }
  if (byteAt(p, 0) != 0xFF || byteAt(p, 1) < 0xF0) {
    srsError("adts sync word missing. ret=%d", kSrsErrorAacNotAdts);
    return kSrsErrorAacNotAdts;
  }
  const uint8_t protection_absent = byteAt(p, 1) & 1;
  const uint32_t c = (byteAt(p, 2) << 8) | byteAt(p, 3);
  const uint32_t d = (byteAt(p, 4) << 16) | (byteAt(p, 5) << 8) | byteAt(p, 6);
  const int header = protection_absent ? kAdtsHeader : kAdtsHeader + kAdtsCrc;
  if (left < header) {
    srsError("adts frame incomplete. ret=%d", kSrsErrorAdtsIncomplete);
    return kSrsErrorAdtsIncomplete;
  }
  const int frame_length = static_cast<int>(((c & 3) << 11) | ((d >> 13) & 0x7FF));
  // A length below the header would make the raw size negative.
  if (frame_length < header || left < frame_length) {
    srsError("adts frame incomplete. ret=%d", kSrsErrorAdtsIncomplete);
    return kSrsErrorAdtsIncomplete;
  }
  const int profile = static_cast<int>(c >> 14);
  info->protectionAbsent = protection_absent;
  info->objectType = profile == 3 ? 0 : profile + 1;
  info->samplingIndex = static_cast<uint8_t>((c >> 10) & 0xF);
  info->channelConfig = static_cast<uint8_t>((c >> 6) & 7);
  info->frameLength = static_cast<uint16_t>(frame_length);
  info->soundFormat = kFlvSoundFormatAac;
  info->soundSize = 1;
  info->soundType = info->channelConfig > 1 ? 1 : 0;
  info->aacPacketType = kFlvAacRaw;
  switch (info->samplingIndex) {
    case 11:
    case 12:
      info->soundRate = 0;
      break;
    case 8:
    case 9:
    case 10:
      info->soundRate = 1;
      break;
    case 5:
    case 6:
    case 7:
      info->soundRate = 2;
      break;
    case 13:
    case 14:
    case 15:
      srsWarn("adts invalid sample rate for flv, rate=%#x", info->samplingIndex);
      info->soundRate = 3;
      break;
    default:
      info->soundRate = 3;
      break;
  }
  *frame = p + header;
  *size = frame_length - header;
  stream->skip(frame_length);
  return kSrsSuccess;
}

int SrsRawAacStream::buildAudioSpecificConfig(const AacFrameInfo& info, std::string* config) {
  if (info.objectType == 0) {
    srsError("aac object type reserved. ret=%d", kSrsErrorAacConfigImpossible);
    return kSrsErrorAacConfigImpossible;
  }
  // The frames' own rate, from their ADTS header: the FLV rate code names
  // only four rates (every rate from 32 kHz up is "44 kHz"), and a config
  // that took it would have 48 kHz audio, or the 22.05 kHz core of 44.1 kHz
  // HE-AAC, decoded at the wrong rate.
  const int index = info.samplingIndex;
  if (index == 15) {
    srsError("aac sampling index invalid. ret=%d", kSrsErrorAacConfigImpossible);
    return kSrsErrorAacConfigImpossible;
  }
  config->clear();
  config->push_back(static_cast<char>((info.objectType << 3) | ((index >> 1) & 7)));
  config->push_back(static_cast<char>(((index & 1) << 7) | ((info.channelConfig & 0xF) << 3)));
  return kSrsSuccess;
}

int SrsRawAacStream::buildAudioTag(const char* data, int size, const AacFrameInfo& info,
                                   std::string* tag) {
  if (size < 0 || (size > 0 && data == nullptr)) {
    srsError("stream param size must be positive. ret=%d", kSrsErrorStreamInit);
    return kSrsErrorStreamInit;
  }
  tag->clear();
  tag->reserve(2 + static_cast<size_t>(size));
  tag->push_back(static_cast<char>(
      flvSoundHeader(info.soundFormat, info.soundRate, info.soundSize, info.soundType)));
  if (info.soundFormat == kFlvSoundFormatAac) tag->push_back(static_cast<char>(info.aacPacketType));
  if (size > 0) tag->append(data, static_cast<size_t>(size));
  return kSrsSuccess;
}

}  // namespace rtmp
}  // namespace qovix
