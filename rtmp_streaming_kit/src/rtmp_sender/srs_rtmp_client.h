#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_RTMP_CLIENT_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_RTMP_CLIENT_H_

// The client side of RTMP over one connection: handshake, "connect",
// createStream, publish or play, then the conduit for media and metadata.
//
//   SrsRtmpClient client(&socket_stream);          // the stream stays the caller's
//   client.handshake();
//   client.connectApp("live", "rtmp://host/live", nullptr, true);
//   int stream_id = 0;
//   client.fmlePublish("cam1", &stream_id);
//   client.waitPublishStart();                    // the server's "NetStream.Publish.Start"
//   client.sendAndFreeMessage(std::move(video), stream_id);
//
// Every operation blocks until its sends are written and its answer has
// arrived or the reader-writer's time-out fires; the first failure is
// returned, nothing is retried.
// Thread: one (the RTMP send worker).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_amf0.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_handshake.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_message.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_protocol.h"

namespace qovix {
namespace rtmp {

class ISrsProtocolReaderWriter;

constexpr int kSrsErrorReservedOperation = 2011;
// The server answered the publish with an error status (or another status
// than the start of publishing).
constexpr int kSrsErrorPublishRefused = 2030;

// What a caller may add to the connect command; the publisher never makes one.
struct SrsRequest {
  std::string pageUrl;
  std::string swfUrl;
  std::string tcUrl;
  std::unique_ptr<SrsAmf0Object> args;  // extra connect arguments, optional
};

class SrsRtmpClient {
 public:
  explicit SrsRtmpClient(ISrsProtocolReaderWriter* io);
  virtual ~SrsRtmpClient();
  SrsRtmpClient(const SrsRtmpClient&) = delete;
  SrsRtmpClient& operator=(const SrsRtmpClient&) = delete;

  virtual void setRecvTimeout(int64_t timeout_us);
  virtual void setSendTimeout(int64_t timeout_us);
  virtual int64_t getRecvBytes();
  virtual int64_t getSendBytes();
  virtual int recvMessage(std::unique_ptr<SrsCommonMessage>* msg);
  virtual int decodeMessage(SrsCommonMessage* msg, std::unique_ptr<SrsPacket>* packet);
  virtual int sendAndFreeMessage(std::unique_ptr<SrsSharedPtrMessage> msg, int stream_id);
  // The payload stays the caller's (see SrsProtocol::sendBorrowed).
  virtual int sendBorrowed(const SrsMessageHeader& header, const char* payload, int size,
                           int stream_id);
  virtual int sendAndFreeMessages(std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs,
                                  int stream_id);
  virtual int sendAndFreePacket(std::unique_ptr<SrsPacket> packet, int stream_id);

  // The handshake with bytes kept until the client goes.
  virtual int simpleHandshake();
  // The handshake; its bytes are freed on success, after which neither
  // handshake may run again (1 is returned).
  virtual int handshake();
  virtual int reservedOperation() { return kSrsErrorReservedOperation; }
  virtual int connectApp(const std::string& app, const std::string& tc_url, SrsRequest* request,
                         bool debug);
  // Also copies the server's "data" facts when the answer carries them;
  // outputs not found keep their values.
  virtual int connectAppServerInfo(const std::string& app, const std::string& tc_url,
                                   SrsRequest* request, bool debug, std::string* server_ip,
                                   std::string* server, std::string* primary, std::string* authors,
                                   std::string* version, int* id, int* pid);
  virtual int createStream(int* stream_id);
  virtual int play(const std::string& stream, int stream_id);
  virtual int publish(const std::string& stream, int stream_id);
  // releaseStream, FCPublish, createStream, then publish on the new stream.
  virtual int fmlePublish(const std::string& stream, int* stream_id);
  // Reads until the server's onStatus about publishing: 0 for
  // "NetStream.Publish.Start", 2030 for an error level or any other
  // publish status; the reader's code when the connection fails or its
  // time-out fires first.
  virtual int waitPublishStart();

  SrsProtocol* protocol() { return protocol_.get(); }

 private:
  std::unique_ptr<SrsHandshakeBytes> hs_bytes_;
  std::unique_ptr<SrsProtocol> protocol_;
  ISrsProtocolReaderWriter* io_;  // not owned
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_RTMP_CLIENT_H_
