#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_CLIENT_CONTEXT_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_CLIENT_CONTEXT_H_

// One RTMP publishing client bound to one URL: splits the URL, resolves the
// host (IPv4 or IPv6), connects, handshakes, connects to the application,
// publishes, then turns raw H.264 (Annex-B) and AAC (ADTS) into FLV-tagged
// audio and video messages.
//
//   Context* c = Context::create(url);
//   Context::setTimeout(c, 3000, 4500);
//   Context::beginOpen(c, 10000);            // one deadline for the whole open
//   int ret = Context::handshake(c);
//   if (ret == 0) ret = Context::connectApp(c);
//   if (ret == 0) ret = Context::publishStream(c);  // waits for the publish start
//   Context::endOpen(c);
//   Context::writeH264Frames(c, annexb, size, dts, pts);
//   Context::destroy(c);
//
// The operations block on the socket and return 0 or a positive error code.
// Thread: one at a time (the sender's send worker).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_amf0.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_io.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_raw_codec.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_rtmp_client.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_socket_stream.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace qovix {
namespace rtmp {

constexpr int kSrsErrorHostUnresolved = 1059;

// The socket stream seen through an optional deadline: while one is set,
// every read and write is bounded by what is left of it (1011 once it has
// passed), so a server that keeps talking cannot stretch an open.
class SrsDeadlineStream : public ISrsProtocolReaderWriter {
 public:
  explicit SrsDeadlineStream(SimpleSocketStream* socket) : socket_(socket) {}

  // Monotonic ms; 0 clears.
  void setDeadline(int64_t deadline_ms) { deadline_ms_ = deadline_ms; }
  int64_t deadline() const { return deadline_ms_; }

  int read(void* buffer, int size, int* nread) override;
  int readVector(const iovec* pieces, int count, int* nread) override;
  void setRecvTimeout(int64_t timeout_us) override;
  int64_t getRecvTimeout() override { return recv_timeout_us_; }
  int readFully(void* buffer, int size, int* nread) override;
  int64_t getRecvBytes() override { return socket_->getRecvBytes(); }
  int64_t getSendBytes() override { return socket_->getSendBytes(); }
  void setSendTimeout(int64_t timeout_us) override;
  int64_t getSendTimeout() override { return send_timeout_us_; }
  int write(const void* buffer, int size, int* nwrite) override;
  int writev(const iovec* iov, int iovcnt, int* nwrite) override;

 private:
  // Applies min(configured, left of the deadline); false when it has passed.
  bool bound(bool receive);

  SimpleSocketStream* socket_;  // not owned
  int64_t deadline_ms_ = 0;
  int64_t recv_timeout_us_ = -1;
  int64_t send_timeout_us_ = -1;
};

class Context {
 public:
  virtual ~Context();

  static Context* create(const std::string& url);
  static int setTimeout(Context* context, int recv_timeout_ms, int send_timeout_ms);
  static void destroy(Context* context);
  // Every step until endOpen() must finish within `timeout_ms`.
  static void beginOpen(Context* context, int timeout_ms);
  static void endOpen(Context* context);
  static int handshake(Context* context);
  static int connectApp(Context* context);
  // Publishes and waits (at most 5 s, within the open deadline) for the
  // server to confirm; a refusal or silence is an error.
  static int publishStream(Context* context);
  static int onMetaData(Context* context,
                        std::vector<std::pair<std::string, std::unique_ptr<SrsAmf0Any>>> props);
  static int writeAudioFrame(Context* context, uint8_t sound_format, uint8_t sound_rate,
                             uint8_t sound_size, uint8_t sound_type, const char* data, int size,
                             uint32_t timestamp);
  static int writeH264Frames(Context* context, const char* data, int size, uint32_t dts,
                             uint32_t pts);
  // Reads what the server has sent meanwhile, without waiting for more:
  // pings are answered and acknowledgements taken in. The reader's code when
  // the server closed or the connection failed.
  static int serviceIncoming(Context* context);

  std::string url;
  std::string tcUrl;
  std::string host;
  std::string ip;  // the address connected to, IPv4 or IPv6 text
  std::string port;
  std::string vhost;
  std::string app;
  std::string stream;
  std::string param;
  std::unique_ptr<SrsRequest> request;  // never set
  std::unique_ptr<SrsRtmpClient> client;
  std::unique_ptr<SimpleSocketStream> socket;
  std::unique_ptr<SrsDeadlineStream> io;
  int32_t streamId = 0;
  SrsRawH264Stream h264;
  SrsRawAacStream aac;
  SrsStream h264Input;
  std::string sps;
  std::string pps;
  bool spsPpsSent = false;
  bool spsChanged = false;
  bool ppsChanged = false;
  SrsStream aacInput;
  std::string aacConfig;
  std::string audioTag;  // the last audio tag sent; its capacity is reused
  std::string videoTag;  // the last video tag sent; its capacity is reused
  // The picture being gathered: one FLV video message carries every unit of
  // an access unit, so the slices of a writeH264Frames call go out together.
  std::string pictureTag;
  int64_t sendTimeoutUs = -1;
  int64_t recvTimeoutUs = -1;

 private:
  Context() = default;
  int resolveAndConnect();
  // Ends the connection without a reset, so that the server reads to the end.
  void closeGracefully();
  // The server hung up within a moment of confirming the publish.
  bool closedRightAway();
  int handleNalUnit(char* unit, int size, uint32_t dts, uint32_t pts);
  // Sends the gathered picture, if any.
  int flushPicture(uint32_t dts);
  int writeAacFrame(char* frame, int size, const AacFrameInfo& info, uint32_t timestamp);
  int sendTag(uint8_t type, const std::string& body, uint32_t timestamp);
};

bool errorIsFrameBeforeSpsPps(int ret);
bool errorIsRepeatedSps(int ret);
bool errorIsRepeatedPps(int ret);

std::unique_ptr<SrsAmf0Any> makeAmf0Number(double value);
std::unique_ptr<SrsAmf0Any> makeAmf0Boolean(bool value);

// The URL as logs show it: scheme, host, port and app, the stream name
// masked, no query.
std::string rtmpUrlForLog(const std::string& url);

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_CLIENT_CONTEXT_H_
