#include "rtmp_streaming_kit/src/rtmp_sender/srs_rtmp_client.h"

#include <utility>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_io.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr int kWindowAckSize = 2500000;
constexpr int kClientChunkSize = 60000;
constexpr int kPlayBufferMs = 1000;

// A number of the server's facts as a 32-bit integer, cut toward zero;
// values outside the range leave the output alone.
void copyNumber(SrsAmf0Any* value, int* out) {
  if (value == nullptr) return;
  const double number = value->toNumber();
  if (number > -2147483649.0 && number < 2147483648.0) *out = static_cast<int>(number);
}

void copyString(SrsAmf0Any* value, std::string* out) {
  if (value != nullptr) *out = value->toStr();
}

int streamIdOf(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
  return static_cast<int>(value);
}

std::unique_ptr<SrsPacket> setChunkSize(int size) {
  auto packet = std::make_unique<SrsSetChunkSizePacket>();
  packet->chunk_size = size;
  return packet;
}

std::unique_ptr<SrsPacket> publishPacket(const std::string& stream) {
  auto packet = std::make_unique<SrsPublishPacket>();
  packet->stream_name = stream;
  packet->type = "live";
  return packet;
}

}  // namespace

SrsRtmpClient::SrsRtmpClient(ISrsProtocolReaderWriter* io)
    : hs_bytes_(std::make_unique<SrsHandshakeBytes>()),
      protocol_(std::make_unique<SrsProtocol>(io)),
      io_(io) {}

SrsRtmpClient::~SrsRtmpClient() {
  protocol_.reset();
  hs_bytes_.reset();
}

void SrsRtmpClient::setRecvTimeout(int64_t timeout_us) { protocol_->setRecvTimeout(timeout_us); }
void SrsRtmpClient::setSendTimeout(int64_t timeout_us) { protocol_->setSendTimeout(timeout_us); }
int64_t SrsRtmpClient::getRecvBytes() { return protocol_->getRecvBytes(); }
int64_t SrsRtmpClient::getSendBytes() { return protocol_->getSendBytes(); }

int SrsRtmpClient::recvMessage(std::unique_ptr<SrsCommonMessage>* msg) {
  return protocol_->recvMessage(msg);
}

int SrsRtmpClient::decodeMessage(SrsCommonMessage* msg, std::unique_ptr<SrsPacket>* packet) {
  return protocol_->decodeMessage(msg, packet);
}

int SrsRtmpClient::sendAndFreeMessage(std::unique_ptr<SrsSharedPtrMessage> msg, int stream_id) {
  return protocol_->sendAndFreeMessage(std::move(msg), stream_id);
}

int SrsRtmpClient::sendBorrowed(const SrsMessageHeader& header, const char* payload, int size,
                                int stream_id) {
  return protocol_->sendBorrowed(header, payload, size, stream_id);
}

int SrsRtmpClient::sendAndFreeMessages(std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs,
                                       int stream_id) {
  return protocol_->sendAndFreeMessages(std::move(msgs), stream_id);
}

int SrsRtmpClient::sendAndFreePacket(std::unique_ptr<SrsPacket> packet, int stream_id) {
  return protocol_->sendAndFreePacket(std::move(packet), stream_id);
}

int SrsRtmpClient::simpleHandshake() {
  if (!hs_bytes_) return 1;
  SrsSimpleHandshake handshake;
  return handshake.clientHandshake(hs_bytes_.get(), io_);
}

int SrsRtmpClient::handshake() {
  if (!hs_bytes_) return 1;
  SrsSimpleHandshake simple;
  const int ret = simple.clientHandshake(hs_bytes_.get(), io_);
  if (ret == kSrsSuccess) hs_bytes_.reset();
  return ret;
}

int SrsRtmpClient::connectApp(const std::string& app, const std::string& tc_url,
                              SrsRequest* request, bool debug) {
  std::string server_ip, server, primary, authors, version;
  int id = 0;
  int pid = 0;
  return connectAppServerInfo(app, tc_url, request, debug, &server_ip, &server, &primary, &authors,
                              &version, &id, &pid);
}

int SrsRtmpClient::connectAppServerInfo(const std::string& app, const std::string& tc_url,
                                        SrsRequest* request, bool debug, std::string* server_ip,
                                        std::string* server, std::string* primary,
                                        std::string* authors, std::string* version, int* id,
                                        int* pid) {
  auto connect = std::make_unique<SrsConnectAppPacket>();
  SrsAmf0Object* object = connect->command_object.get();
  object->set("app", SrsAmf0Any::str(app));
  object->set("flashVer", SrsAmf0Any::str("WIN 15,0,0,239"));
  object->set("swfUrl", SrsAmf0Any::str(request ? request->swfUrl : ""));
  object->set("tcUrl",
              SrsAmf0Any::str(request && !request->tcUrl.empty() ? request->tcUrl : tc_url));
  object->set("fpad", SrsAmf0Any::boolean(false));
  object->set("capabilities", SrsAmf0Any::number(239));
  object->set("audioCodecs", SrsAmf0Any::number(3575));
  object->set("videoCodecs", SrsAmf0Any::number(252));
  object->set("videoFunction", SrsAmf0Any::number(1));
  object->set("pageUrl", SrsAmf0Any::str(request ? request->pageUrl : ""));
  object->set("objectEncoding", SrsAmf0Any::number(0));
  if (request != nullptr && debug && request->args) {
    std::unique_ptr<SrsAmf0Any> copied = request->args->copy();
    connect->args.reset(static_cast<SrsAmf0Object*>(copied.release()));
  }
  int ret = protocol_->sendAndFreePacket(std::move(connect), 0);
  if (ret != kSrsSuccess) return ret;

  auto window = std::make_unique<SrsSetWindowAckSizePacket>();
  window->ack_window_size = kWindowAckSize;
  ret = protocol_->sendAndFreePacket(std::move(window), 0);
  if (ret != kSrsSuccess) return ret;

  std::unique_ptr<SrsCommonMessage> msg;
  std::unique_ptr<SrsConnectAppResPacket> result;
  ret = protocol_->expectMessage(&msg, &result);
  if (ret != kSrsSuccess) {
    srsError("expect connect app response message failed. ret=%d", ret);
    return ret;
  }
  SrsAmf0Any* data = result->info->getProperty("data");
  if (data != nullptr && data->isEcmaArray()) {
    SrsAmf0EcmaArray* facts = data->toEcmaArray();
    copyString(facts->ensurePropertyString("srs_primary"), primary);
    copyString(facts->ensurePropertyString("srs_authors"), authors);
    copyString(facts->ensurePropertyString("srs_version"), version);
    copyString(facts->ensurePropertyString("srs_server_ip"), server_ip);
    copyString(facts->ensurePropertyString("srs_server"), server);
    copyNumber(facts->ensurePropertyNumber("srs_id"), id);
    copyNumber(facts->ensurePropertyNumber("srs_pid"), pid);
  }
  srsTrace("connected, version=%s, ip=%s, pid=%d, id=%d, dsu=%d", version->c_str(),
           server_ip->c_str(), *pid, *id, debug ? 1 : 0);
  return kSrsSuccess;
}

int SrsRtmpClient::createStream(int* stream_id) {
  auto create = std::make_unique<SrsCreateStreamPacket>();
  create->transaction_id = 2;
  int ret = protocol_->sendAndFreePacket(std::move(create), 0);
  if (ret != kSrsSuccess) return ret;
  std::unique_ptr<SrsCommonMessage> msg;
  std::unique_ptr<SrsCreateStreamResPacket> result;
  ret = protocol_->expectMessage(&msg, &result);
  if (ret != kSrsSuccess) {
    srsError("expect create stream response message failed. ret=%d", ret);
    return ret;
  }
  *stream_id = streamIdOf(result->stream_id);
  return kSrsSuccess;
}

int SrsRtmpClient::play(const std::string& stream, int stream_id) {
  auto play = std::make_unique<SrsPlayPacket>();
  play->stream_name = stream;
  int ret = protocol_->sendAndFreePacket(std::move(play), stream_id);
  if (ret != kSrsSuccess) {
    srsError("send play stream failed. stream=%s, stream_id=%d, ret=%d", "****", stream_id, ret);
    return ret;
  }
  auto buffer = std::make_unique<SrsUserControlPacket>();
  buffer->event_type = kRtmpUserSetBufferLength;
  buffer->event_data = stream_id;
  buffer->extra_data = kPlayBufferMs;
  ret = protocol_->sendAndFreePacket(std::move(buffer), 0);
  if (ret != kSrsSuccess) {
    srsError("send set buffer length failed. stream=%s, stream_id=%d, bufferLength=%d, ret=%d",
             "****", stream_id, kPlayBufferMs, ret);
    return ret;
  }
  ret = protocol_->sendAndFreePacket(setChunkSize(kClientChunkSize), 0);
  if (ret != kSrsSuccess) {
    srsError("send set chunk size failed. stream=%s, chunk_size=%d, ret=%d", "****",
             kClientChunkSize, ret);
    return ret;
  }
  return kSrsSuccess;
}

int SrsRtmpClient::publish(const std::string& stream, int stream_id) {
  int ret = protocol_->sendAndFreePacket(setChunkSize(kClientChunkSize), 0);
  if (ret != kSrsSuccess) {
    srsError("send set chunk size failed. stream=%s, chunk_size=%d, ret=%d", "****",
             kClientChunkSize, ret);
    return ret;
  }
  ret = protocol_->sendAndFreePacket(publishPacket(stream), stream_id);
  if (ret != kSrsSuccess) {
    srsError("send publish message failed. stream=%s, stream_id=%d, ret=%d", "****", stream_id,
             ret);
    return ret;
  }
  return kSrsSuccess;
}

// Stream names are the publisher's secret key at most services: the lines
// below name the step, never the stream.
int SrsRtmpClient::fmlePublish(const std::string& stream, int* stream_id) {
  *stream_id = 0;
  int ret = protocol_->sendAndFreePacket(SrsFMLEStartPacket::createReleaseStream(stream), 0);
  if (ret != kSrsSuccess) {
    srsError("send FMLE publish release stream failed. stream=%s, ret=%d", "****", ret);
    return ret;
  }
  ret = protocol_->sendAndFreePacket(SrsFMLEStartPacket::createFCPublish(stream), 0);
  if (ret != kSrsSuccess) {
    srsError("send FMLE publish FCPublish failed. stream=%s, ret=%d", "****", ret);
    return ret;
  }
  auto create = std::make_unique<SrsCreateStreamPacket>();
  create->transaction_id = 4;
  ret = protocol_->sendAndFreePacket(std::move(create), 0);
  if (ret != kSrsSuccess) {
    srsError("send FMLE publish createStream failed. stream=%s, ret=%d", "****", ret);
    return ret;
  }
  std::unique_ptr<SrsCommonMessage> msg;
  std::unique_ptr<SrsCreateStreamResPacket> result;
  ret = protocol_->expectMessage(&msg, &result);
  if (ret != kSrsSuccess) {
    srsError("expect create stream response message failed. ret=%d", ret);
    return ret;
  }
  *stream_id = streamIdOf(result->stream_id);
  ret = protocol_->sendAndFreePacket(publishPacket(stream), *stream_id);
  if (ret != kSrsSuccess) {
    srsError("send FMLE publish publish failed. stream=%s, stream_id=%d, ret=%d", "****",
             *stream_id, ret);
    return ret;
  }
  return kSrsSuccess;
}

int SrsRtmpClient::waitPublishStart() {
  for (;;) {
    std::unique_ptr<SrsCommonMessage> msg;
    std::unique_ptr<SrsCallPacket> call;
    const int ret = protocol_->expectMessage(&msg, &call);
    if (ret != kSrsSuccess) {
      srsError("expect publish status failed. ret=%d", ret);
      return ret;
    }
    if (call->command_name != "onStatus" || !call->arguments || !call->arguments->isObject()) {
      continue;
    }
    SrsAmf0Object* status = call->arguments->toObject();
    SrsAmf0Any* code = status->ensurePropertyString("code");
    SrsAmf0Any* level = status->ensurePropertyString("level");
    const std::string code_text = code ? code->toStr() : "";
    srsTrace("publish status, level=%s, code=%s", level ? level->toStr().c_str() : "",
             code_text.c_str());
    if (code_text == "NetStream.Publish.Start") return kSrsSuccess;
    if ((level != nullptr && level->toStr() == "error") ||
        code_text.rfind("NetStream.Publish.", 0) == 0) {
      srsError("publish refused, code=%s. ret=%d", code_text.c_str(), kSrsErrorPublishRefused);
      return kSrsErrorPublishRefused;
    }
  }
}

}  // namespace rtmp
}  // namespace qovix
