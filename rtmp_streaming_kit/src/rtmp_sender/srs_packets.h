#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_PACKETS_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_PACKETS_H_

// The RTMP command and control packets: AMF0 commands and their results,
// the metadata data message, the bandwidth-check commands and the four
// control messages with integer bodies.
//
//   auto publish = std::make_unique<SrsPublishPacket>();
//   publish->stream_name = "live";
//   protocol.sendAndFreePacket(std::move(publish), stream_id);
//
// Each packet knows its message type, preferred chunk stream and encoded
// size; `decode` reads a received body (2003 for a wrong AMF0 value, 2007 or
// 2008 for a short control body). Packets that can only be received
// (close stream, pause) refuse to encode with 1019. Received packets keep
// their initial values for fields not on the wire.
//
// Not thread-safe: built and read on the thread that drives the connection.

#include <cstdint>
#include <memory>
#include <string>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_amf0.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_message.h"

namespace qovix {
namespace rtmp {

constexpr int kRtmpCidProtocolControl = 2;
constexpr int kRtmpCidOverConnection = 3;
constexpr int kRtmpCidOverConnection2 = 4;
constexpr int kRtmpCidOverStream = 5;

// User control event types.
constexpr int kRtmpUserStreamBegin = 0;
constexpr int kRtmpUserStreamEof = 1;
constexpr int kRtmpUserSetBufferLength = 3;
constexpr int kRtmpUserPingRequest = 6;
constexpr int kRtmpUserPingResponse = 7;
constexpr int kRtmpUserOneByteEvent = 26;  // one byte of data

class SrsConnectAppPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverConnection; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  int getSize() override;

  std::string command_name = "connect";
  double transaction_id = 1;
  std::unique_ptr<SrsAmf0Object> command_object = SrsAmf0Any::object();
  std::unique_ptr<SrsAmf0Object> args;  // absent unless set or received

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsConnectAppResPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverConnection; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  int getSize() override;

  std::string command_name = "_result";
  double transaction_id = 1;
  std::unique_ptr<SrsAmf0Object> props = SrsAmf0Any::object();
  std::unique_ptr<SrsAmf0Object> info = SrsAmf0Any::object();

 protected:
  int encodePacket(SrsStream* stream) override;
};

// Any other command: a name, a transaction id and up to two values.
class SrsCallPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverConnection; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  int getSize() override;

  std::string command_name;
  double transaction_id = 0;
  std::unique_ptr<SrsAmf0Any> command_object;
  std::unique_ptr<SrsAmf0Any> arguments;

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsCreateStreamPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverConnection; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  int getSize() override;

  std::string command_name = "createStream";
  double transaction_id = 2;
  std::unique_ptr<SrsAmf0Any> command_object = SrsAmf0Any::null();

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsCreateStreamResPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverConnection; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  int getSize() override;

  std::string command_name = "_result";
  double transaction_id = 0;
  std::unique_ptr<SrsAmf0Any> command_object = SrsAmf0Any::null();
  double stream_id = 0;

 protected:
  int encodePacket(SrsStream* stream) override;
};

// Received only.
class SrsCloseStreamPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;

  std::string command_name = "closeStream";
  double transaction_id = 0;
  std::unique_ptr<SrsAmf0Any> command_object = SrsAmf0Any::null();
};

// "releaseStream", "FCPublish" or "FCUnpublish".
class SrsFMLEStartPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverConnection; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  int getSize() override;

  static std::unique_ptr<SrsFMLEStartPacket> createReleaseStream(const std::string& stream);
  static std::unique_ptr<SrsFMLEStartPacket> createFCPublish(const std::string& stream);

  std::string command_name = "releaseStream";
  double transaction_id = 0;
  std::unique_ptr<SrsAmf0Any> command_object = SrsAmf0Any::null();
  std::string stream_name;

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsFMLEStartResPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverConnection; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  int getSize() override;

  std::string command_name = "_result";
  double transaction_id = 0;
  std::unique_ptr<SrsAmf0Any> command_object = SrsAmf0Any::null();
  std::unique_ptr<SrsAmf0Any> args = SrsAmf0Any::undefined();

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsPublishPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverStream; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  int getSize() override;

  std::string command_name = "publish";
  double transaction_id = 0;
  std::unique_ptr<SrsAmf0Any> command_object = SrsAmf0Any::null();
  std::string stream_name;
  std::string type = "live";

 protected:
  int encodePacket(SrsStream* stream) override;
};

// Received only.
class SrsPausePacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;

  std::string command_name = "pause";
  double transaction_id = 0;
  std::unique_ptr<SrsAmf0Any> command_object = SrsAmf0Any::null();
  bool is_pause = true;
  double time_ms = 0;
};

class SrsPlayPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverStream; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  // Trailing defaults (start -2, duration -1, reset true) are left out.
  int getSize() override;

  std::string command_name = "play";
  double transaction_id = 0;
  std::unique_ptr<SrsAmf0Any> command_object = SrsAmf0Any::null();
  std::string stream_name;
  double start = -2;
  double duration = -1;
  bool reset = true;

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsBandwidthPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverStream; }
  int getMessageType() override { return kRtmpMsgAmf0Command; }
  int getSize() override;

  bool isStartPlay() const { return command_name == "onSrsBandCheckStartPlayBytes"; }
  bool isStartingPlay() const { return command_name == "onSrsBandCheckStartingPlayBytes"; }
  bool isStopPlay() const { return command_name == "onSrsBandCheckStopPlayBytes"; }
  bool isStoppedPlay() const { return command_name == "onSrsBandCheckStoppedPlayBytes"; }
  bool isStartPublish() const { return command_name == "onSrsBandCheckStartPublishBytes"; }
  bool isStartingPublish() const { return command_name == "onSrsBandCheckStartingPublishBytes"; }
  bool isStopPublish() const { return command_name == "onSrsBandCheckStopPublishBytes"; }
  bool isStoppedPublish() const { return command_name == "onSrsBandCheckStoppedPublishBytes"; }
  bool isFinish() const { return command_name == "onSrsBandCheckFinished"; }
  bool isFinal() const { return command_name == "finalClientPacket"; }
  SrsBandwidthPacket* setCommand(const std::string& name) {
    command_name = name;
    return this;
  }

  std::string command_name = "onStatus";
  double transaction_id = 0;
  std::unique_ptr<SrsAmf0Any> command_object = SrsAmf0Any::null();
  std::unique_ptr<SrsAmf0Object> data = SrsAmf0Any::object();

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsOnMetaDataPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidOverConnection2; }
  int getMessageType() override { return kRtmpMsgAmf0Data; }
  int getSize() override;

  std::string name = "onMetaData";
  std::unique_ptr<SrsAmf0Object> metadata = SrsAmf0Any::object();

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsSetWindowAckSizePacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidProtocolControl; }
  int getMessageType() override { return kRtmpMsgWindowAckSize; }
  int getSize() override { return 4; }

  int32_t ack_window_size = 0;

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsAcknowledgementPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidProtocolControl; }
  int getMessageType() override { return kRtmpMsgAcknowledgement; }
  int getSize() override { return 4; }

  int32_t sequence_number = 0;

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsSetChunkSizePacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidProtocolControl; }
  int getMessageType() override { return kRtmpMsgSetChunkSize; }
  int getSize() override { return 4; }

  int32_t chunk_size = 128;

 protected:
  int encodePacket(SrsStream* stream) override;
};

class SrsUserControlPacket : public SrsPacket {
 public:
  int decode(SrsStream* stream) override;
  int getPreferCid() override { return kRtmpCidProtocolControl; }
  int getMessageType() override { return kRtmpMsgUserControl; }
  // 2, then 1 (event 26) or 4, then 4 more for set buffer length.
  int getSize() override;

  int16_t event_type = 0;
  int32_t event_data = 0;
  int32_t extra_data = 0;

 protected:
  int encodePacket(SrsStream* stream) override;
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_PACKETS_H_
