#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_ERROR_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_ERROR_H_

// Result codes of the RTMP protocol code: 0 success; 1000 to 1099 socket,
// connection, read buffer and message handling; 2000 to 2099 handshake, chunk
// stream and AMF0; 3000 to 3099 byte stream and frame parsing.

namespace qovix {
namespace rtmp {

constexpr int kSrsSuccess = 0;
constexpr int kSrsErrorSocketCreate = 1000;
// The peer closed or reset the connection under a gathered write.
constexpr int kSrsErrorSocketClosed = 1004;
constexpr int kSrsErrorSocketRead = 1007;
constexpr int kSrsErrorSocketWrite = 1009;
constexpr int kSrsErrorSocketTimeout = 1011;
constexpr int kSrsErrorSocketConnect = 1012;
constexpr int kSrsErrorPacketNotSupported = 1019;
constexpr int kSrsErrorPayloadSetTwice = 1021;
constexpr int kSrsErrorReadBufferFull = 1022;
constexpr int kSrsErrorChunkFmt = 2001;
constexpr int kSrsErrorAmf0Decode = 2003;
constexpr int kSrsErrorAmf0Invalid = 2004;
constexpr int kSrsErrorProtocolDecode = 2007;
constexpr int kSrsErrorUserControlDecode = 2008;
constexpr int kSrsErrorAmf0Encode = 2009;
constexpr int kSrsErrorChunkSize = 2010;
constexpr int kSrsErrorPayloadLengthChanged = 2013;
// An answer ("_result", "_error") to a request never sent.
constexpr int kSrsErrorRequestNotFound = 2017;
// A peer asked for more than the chunk stream holds for it: a message above
// 8 MiB, more than 64 chunk streams or 32 MiB in partial messages.
constexpr int kSrsErrorChunkCap = 2020;
// A message asked to go out on a chunk stream id a one-byte header cannot carry.
constexpr int kSrsErrorChunkStreamId = 2021;
constexpr int kSrsErrorStreamInit = 3038;

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_ERROR_H_
