#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"

#include <initializer_list>
#include <utility>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr int kNumberSize = 9;
constexpr int kNullSize = 1;

int stringSize(const std::string& s) { return 3 + static_cast<int>(s.size()); }
int valueSize(SrsAmf0Any* value) { return value != nullptr ? value->totalSize() : 0; }

// Reads the command name and, when `accepted` is not empty, checks it
// against those names. `what` names the packet in the log lines.
int readName(SrsStream* stream, std::string* name, const char* what,
             std::initializer_list<const char*> accepted) {
  int ret = srsAmf0ReadString(stream, name);
  if (ret != kSrsSuccess) {
    srsError("amf0 decode %s command_name failed. ret=%d", what, ret);
    return ret;
  }
  if (accepted.size() == 0) return kSrsSuccess;
  for (const char* wanted : accepted) {
    if (*name == wanted) return kSrsSuccess;
  }
  srsError("amf0 decode %s command_name failed. command_name=%s, ret=%d", what, name->c_str(),
           kSrsErrorAmf0Decode);
  return kSrsErrorAmf0Decode;
}

int readTransactionId(SrsStream* stream, double* id, const char* what) {
  const int ret = srsAmf0ReadNumber(stream, id);
  if (ret != kSrsSuccess) srsError("amf0 decode %s transaction_id failed. ret=%d", what, ret);
  return ret;
}

int readNullObject(SrsStream* stream, const char* what) {
  if (srsAmf0ReadNull(stream) != kSrsSuccess) {
    srsError("amf0 decode %s command_object failed. ret=%d", what, kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  return kSrsSuccess;
}

// One value of any kind.
int readAny(SrsStream* stream, std::unique_ptr<SrsAmf0Any>* value) {
  int ret = SrsAmf0Any::discovery(stream, value);
  if (ret != kSrsSuccess) {
    srsError("amf0 discovery any elem failed. ret=%d", ret);
    return ret;
  }
  ret = (*value)->read(stream);
  if (ret != kSrsSuccess) {
    srsError("amf0 parse elem failed. ret=%d", ret);
    value->reset();
  }
  return ret;
}

// The connect transaction id is 1; another one is only noted.
int readConnectTransactionId(SrsStream* stream, double* id) {
  const int ret = readTransactionId(stream, id, "connect");
  if (ret == kSrsSuccess && *id != 1.0) {
    srsWarn("amf0 decode connect transaction_id failed. required=%.1f, actual=%.1f, ret=%d", 1.0,
            *id, kSrsErrorAmf0Decode);
  }
  return ret;
}

int writeName(SrsStream* stream, const std::string& name) {
  const int ret = srsAmf0WriteString(stream, name);
  if (ret != kSrsSuccess) srsError("encode command_name failed. ret=%d", ret);
  return ret;
}

int writeTransactionId(SrsStream* stream, double id) {
  const int ret = srsAmf0WriteNumber(stream, id);
  if (ret != kSrsSuccess) srsError("encode transaction_id failed. ret=%d", ret);
  return ret;
}

int writeNull(SrsStream* stream, const char* text) {
  const int ret = srsAmf0WriteNull(stream);
  if (ret != kSrsSuccess) srsError(text, ret);
  return ret;
}

int writeValue(SrsStream* stream, SrsAmf0Any* value, const char* text) {
  const int ret = value->write(stream);
  if (ret != kSrsSuccess) srsError(text, ret);
  return ret;
}

int writeString(SrsStream* stream, const std::string& value, const char* text) {
  const int ret = srsAmf0WriteString(stream, value);
  if (ret != kSrsSuccess) srsError(text, ret);
  return ret;
}

// The three leading fields of most commands: name, id, null.
int writeCommandHead(SrsStream* stream, const std::string& name, double id) {
  int ret = writeName(stream, name);
  if (ret == kSrsSuccess) ret = writeTransactionId(stream, id);
  if (ret == kSrsSuccess) ret = writeNull(stream, "encode command_object failed. ret=%d");
  return ret;
}

int readInt32Body(SrsStream* stream, int32_t* value, const char* text) {
  if (!stream->require(4)) {
    srsError(text, kSrsErrorProtocolDecode);
    return kSrsErrorProtocolDecode;
  }
  *value = stream->readInt32();
  return kSrsSuccess;
}

int writeInt32Body(SrsStream* stream, int32_t value, const char* text) {
  if (!stream->require(4)) {
    srsError(text, kSrsErrorUserControlDecode);
    return kSrsErrorUserControlDecode;
  }
  stream->writeInt32(value);
  return kSrsSuccess;
}

}  // namespace

// ---- connect

int SrsConnectAppPacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "connect", {"connect"});
  if (ret == kSrsSuccess) ret = readConnectTransactionId(stream, &transaction_id);
  if (ret != kSrsSuccess) return ret;
  ret = command_object->read(stream);
  if (ret != kSrsSuccess) {
    srsError("amf0 decode connect command_object failed. ret=%d", ret);
    return ret;
  }
  if (stream->empty()) return kSrsSuccess;
  args.reset();
  std::unique_ptr<SrsAmf0Any> value;
  ret = SrsAmf0Any::discovery(stream, &value);
  if (ret != kSrsSuccess) {
    srsError("amf0 find connect args failed. ret=%d", ret);
    return ret;
  }
  ret = value->read(stream);
  if (ret != kSrsSuccess) {
    srsError("amf0 decode connect args failed. ret=%d", ret);
    return ret;
  }
  if (value->isObject()) {
    args.reset(static_cast<SrsAmf0Object*>(value.release()));
  } else {
    srsWarn("drop the args, see: '4.1.1. connect', marker=%#x", value->marker);
  }
  return kSrsSuccess;
}

int SrsConnectAppPacket::getSize() {
  return stringSize(command_name) + kNumberSize + valueSize(command_object.get()) +
         valueSize(args.get());
}

int SrsConnectAppPacket::encodePacket(SrsStream* stream) {
  int ret = writeName(stream, command_name);
  if (ret == kSrsSuccess) ret = writeTransactionId(stream, transaction_id);
  if (ret == kSrsSuccess && command_object) {
    ret = writeValue(stream, command_object.get(), "encode command_object failed. ret=%d");
  }
  if (ret == kSrsSuccess && args)
    ret = writeValue(stream, args.get(), "encode args failed. ret=%d");
  return ret;
}

int SrsConnectAppResPacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "connect", {"_result"});
  if (ret == kSrsSuccess) ret = readConnectTransactionId(stream, &transaction_id);
  if (ret != kSrsSuccess) return ret;
  if (!stream->empty()) {
    std::unique_ptr<SrsAmf0Any> value;
    ret = readAny(stream, &value);
    if (ret != kSrsSuccess) {
      srsError("amf0 decode connect props failed. ret=%d", ret);
      return ret;
    }
    if (value->isObject()) {
      props.reset(static_cast<SrsAmf0Object*>(value.release()));
    } else {
      srsWarn("ignore connect response props marker=%#x.", value->marker);
    }
  }
  ret = info->read(stream);
  if (ret != kSrsSuccess) srsError("amf0 decode connect info failed. ret=%d", ret);
  return ret;
}

int SrsConnectAppResPacket::getSize() {
  return stringSize(command_name) + kNumberSize + valueSize(props.get()) + valueSize(info.get());
}

int SrsConnectAppResPacket::encodePacket(SrsStream* stream) {
  int ret = writeName(stream, command_name);
  if (ret == kSrsSuccess) ret = writeTransactionId(stream, transaction_id);
  if (ret == kSrsSuccess && props) {
    ret = writeValue(stream, props.get(), "encode props failed. ret=%d");
  }
  if (ret == kSrsSuccess && info)
    ret = writeValue(stream, info.get(), "encode info failed. ret=%d");
  return ret;
}

// ---- call

int SrsCallPacket::decode(SrsStream* stream) {
  int ret = srsAmf0ReadString(stream, &command_name);
  if (ret != kSrsSuccess) {
    srsError("amf0 decode call command_name failed. ret=%d", ret);
    return ret;
  }
  if (command_name.empty()) {
    srsError("amf0 decode call command_name failed. command_name=%s, ret=%d", command_name.c_str(),
             kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  // A server's call may end after its name or its transaction id (ffmpeg's
  // onFCPublish carries nothing): what is left out is no failure.
  command_object.reset();
  arguments.reset();
  transaction_id = 0;
  if (stream->empty()) return kSrsSuccess;
  ret = readTransactionId(stream, &transaction_id, "call");
  if (ret != kSrsSuccess) return ret;
  if (stream->empty()) return kSrsSuccess;
  ret = SrsAmf0Any::discovery(stream, &command_object);
  if (ret != kSrsSuccess) {
    srsError("amf0 discovery call command_object failed. ret=%d", ret);
    return ret;
  }
  ret = command_object->read(stream);
  if (ret != kSrsSuccess) {
    srsError("amf0 decode call command_object failed. ret=%d", ret);
    return ret;
  }
  if (stream->empty()) return kSrsSuccess;
  ret = SrsAmf0Any::discovery(stream, &arguments);
  if (ret != kSrsSuccess) {
    srsError("amf0 discovery call arguments failed. ret=%d", ret);
    return ret;
  }
  ret = arguments->read(stream);
  if (ret != kSrsSuccess) srsError("amf0 decode call arguments failed. ret=%d", ret);
  return ret;
}

int SrsCallPacket::getSize() {
  return stringSize(command_name) + kNumberSize + valueSize(command_object.get()) +
         valueSize(arguments.get());
}

int SrsCallPacket::encodePacket(SrsStream* stream) {
  int ret = writeName(stream, command_name);
  if (ret == kSrsSuccess) ret = writeTransactionId(stream, transaction_id);
  if (ret == kSrsSuccess && command_object) {
    ret = writeValue(stream, command_object.get(), "encode command_object failed. ret=%d");
  }
  if (ret == kSrsSuccess && arguments) {
    ret = writeValue(stream, arguments.get(), "encode arguments failed. ret=%d");
  }
  return ret;
}

// ---- createStream

int SrsCreateStreamPacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "createStream", {"createStream"});
  if (ret == kSrsSuccess) ret = readTransactionId(stream, &transaction_id, "createStream");
  if (ret == kSrsSuccess) ret = readNullObject(stream, "createStream");
  return ret;
}

int SrsCreateStreamPacket::getSize() { return stringSize(command_name) + kNumberSize + kNullSize; }

int SrsCreateStreamPacket::encodePacket(SrsStream* stream) {
  return writeCommandHead(stream, command_name, transaction_id);
}

int SrsCreateStreamResPacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "createStream", {"_result"});
  if (ret == kSrsSuccess) ret = readTransactionId(stream, &transaction_id, "createStream");
  if (ret == kSrsSuccess) ret = readNullObject(stream, "createStream");
  if (ret != kSrsSuccess) return ret;
  ret = srsAmf0ReadNumber(stream, &stream_id);
  if (ret != kSrsSuccess) srsError("amf0 decode createStream stream_id failed. ret=%d", ret);
  return ret;
}

int SrsCreateStreamResPacket::getSize() {
  return stringSize(command_name) + kNumberSize + kNullSize + kNumberSize;
}

int SrsCreateStreamResPacket::encodePacket(SrsStream* stream) {
  int ret = writeCommandHead(stream, command_name, transaction_id);
  if (ret != kSrsSuccess) return ret;
  ret = srsAmf0WriteNumber(stream, stream_id);
  if (ret != kSrsSuccess) srsError("encode stream_id failed. ret=%d", ret);
  return ret;
}

int SrsCloseStreamPacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "closeStream", {});
  if (ret == kSrsSuccess) ret = readTransactionId(stream, &transaction_id, "closeStream");
  if (ret == kSrsSuccess) ret = readNullObject(stream, "closeStream");
  return ret;
}

// ---- FMLE start

std::unique_ptr<SrsFMLEStartPacket> SrsFMLEStartPacket::createReleaseStream(
    const std::string& stream) {
  auto packet = std::make_unique<SrsFMLEStartPacket>();
  packet->command_name = "releaseStream";
  packet->transaction_id = 2;
  packet->stream_name = stream;
  return packet;
}

std::unique_ptr<SrsFMLEStartPacket> SrsFMLEStartPacket::createFCPublish(const std::string& stream) {
  auto packet = std::make_unique<SrsFMLEStartPacket>();
  packet->command_name = "FCPublish";
  packet->transaction_id = 3;
  packet->stream_name = stream;
  return packet;
}

int SrsFMLEStartPacket::decode(SrsStream* stream) {
  int ret =
      readName(stream, &command_name, "FMLE start", {"FCPublish", "FCUnpublish", "releaseStream"});
  if (ret == kSrsSuccess) ret = readTransactionId(stream, &transaction_id, "FMLE start");
  if (ret == kSrsSuccess) ret = readNullObject(stream, "FMLE start");
  if (ret != kSrsSuccess) return ret;
  ret = srsAmf0ReadString(stream, &stream_name);
  if (ret != kSrsSuccess) srsError("amf0 decode FMLE start stream_name failed. ret=%d", ret);
  return ret;
}

int SrsFMLEStartPacket::getSize() {
  return stringSize(command_name) + kNumberSize + kNullSize + stringSize(stream_name);
}

int SrsFMLEStartPacket::encodePacket(SrsStream* stream) {
  const int ret = writeCommandHead(stream, command_name, transaction_id);
  return ret != kSrsSuccess ? ret
                            : writeString(stream, stream_name, "encode stream_name failed. ret=%d");
}

int SrsFMLEStartResPacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "FMLE start response", {"_result"});
  if (ret == kSrsSuccess) ret = readTransactionId(stream, &transaction_id, "FMLE start response");
  if (ret != kSrsSuccess) return ret;
  // Nothing the publish needs follows (its stream id comes with
  // createStream's answer), and servers differ here: a null and an
  // undefined, a null alone, or nothing. A value that is there must still
  // be whole.
  for (const char* what : {"command_object", "stream_id"}) {
    if (stream->empty()) break;
    std::unique_ptr<SrsAmf0Any> value;
    ret = SrsAmf0Any::discovery(stream, &value);
    if (ret == kSrsSuccess) ret = value->read(stream);
    if (ret != kSrsSuccess) {
      srsError("amf0 decode FMLE start response %s failed. ret=%d", what, kSrsErrorAmf0Decode);
      return kSrsErrorAmf0Decode;
    }
  }
  return kSrsSuccess;
}

int SrsFMLEStartResPacket::getSize() {
  return stringSize(command_name) + kNumberSize + kNullSize + 1;
}

int SrsFMLEStartResPacket::encodePacket(SrsStream* stream) {
  int ret = writeCommandHead(stream, command_name, transaction_id);
  if (ret != kSrsSuccess) return ret;
  ret = srsAmf0WriteUndefined(stream);
  if (ret != kSrsSuccess) srsError("encode args failed. ret=%d", ret);
  return ret;
}

// ---- publish, pause, play

int SrsPublishPacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "publish", {"publish"});
  if (ret == kSrsSuccess) ret = readTransactionId(stream, &transaction_id, "publish");
  if (ret == kSrsSuccess) ret = readNullObject(stream, "publish");
  if (ret != kSrsSuccess) return ret;
  ret = srsAmf0ReadString(stream, &stream_name);
  if (ret != kSrsSuccess) {
    srsError("amf0 decode publish stream_name failed. ret=%d", ret);
    return ret;
  }
  if (stream->empty()) return kSrsSuccess;
  ret = srsAmf0ReadString(stream, &type);
  if (ret != kSrsSuccess) srsError("amf0 decode publish type failed. ret=%d", ret);
  return ret;
}

int SrsPublishPacket::getSize() {
  return stringSize(command_name) + kNumberSize + kNullSize + stringSize(stream_name) +
         stringSize(type);
}

int SrsPublishPacket::encodePacket(SrsStream* stream) {
  int ret = writeCommandHead(stream, command_name, transaction_id);
  if (ret == kSrsSuccess) {
    ret = writeString(stream, stream_name, "encode stream_name failed. ret=%d");
  }
  if (ret == kSrsSuccess) ret = writeString(stream, type, "encode type failed. ret=%d");
  return ret;
}

int SrsPausePacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "pause", {"pause"});
  if (ret == kSrsSuccess) ret = readTransactionId(stream, &transaction_id, "pause");
  if (ret == kSrsSuccess) ret = readNullObject(stream, "pause");
  if (ret != kSrsSuccess) return ret;
  ret = srsAmf0ReadBoolean(stream, &is_pause);
  if (ret != kSrsSuccess) {
    srsError("amf0 decode pause is_pause failed. ret=%d", ret);
    return ret;
  }
  ret = srsAmf0ReadNumber(stream, &time_ms);
  if (ret != kSrsSuccess) srsError("amf0 decode pause time_ms failed. ret=%d", ret);
  return ret;
}

int SrsPlayPacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "play", {"play"});
  if (ret == kSrsSuccess) ret = readTransactionId(stream, &transaction_id, "play");
  if (ret == kSrsSuccess) ret = readNullObject(stream, "play");
  if (ret != kSrsSuccess) return ret;
  ret = srsAmf0ReadString(stream, &stream_name);
  if (ret != kSrsSuccess) {
    srsError("amf0 decode play stream_name failed. ret=%d", ret);
    return ret;
  }
  if (!stream->empty()) {
    ret = srsAmf0ReadNumber(stream, &start);
    if (ret != kSrsSuccess) {
      srsError("amf0 decode play start failed. ret=%d", ret);
      return ret;
    }
  }
  if (!stream->empty()) {
    ret = srsAmf0ReadNumber(stream, &duration);
    if (ret != kSrsSuccess) {
      srsError("amf0 decode play duration failed. ret=%d", ret);
      return ret;
    }
  }
  if (stream->empty()) return kSrsSuccess;
  std::unique_ptr<SrsAmf0Any> value;
  if (readAny(stream, &value) != kSrsSuccess) {
    srsError("amf0 read play reset marker failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  if (value->isBoolean()) {
    reset = value->toBoolean();
  } else if (value->isNumber()) {
    reset = value->toNumber() != 0;
  } else {
    srsError("amf0 invalid type=%#x, requires number or bool, ret=%d", value->marker,
             kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  return kSrsSuccess;
}

int SrsPlayPacket::getSize() {
  int size = stringSize(command_name) + kNumberSize + kNullSize + stringSize(stream_name);
  const bool write_start = start != -2 || duration != -1 || !reset;
  const bool write_duration = duration != -1 || !reset;
  if (write_start) size += kNumberSize;
  if (write_duration) size += kNumberSize;
  if (!reset) size += 2;
  return size;
}

int SrsPlayPacket::encodePacket(SrsStream* stream) {
  int ret = writeCommandHead(stream, command_name, transaction_id);
  if (ret == kSrsSuccess) {
    ret = writeString(stream, stream_name, "encode stream_name failed. ret=%d");
  }
  if (ret != kSrsSuccess) return ret;
  if (start != -2 || duration != -1 || !reset) {
    ret = srsAmf0WriteNumber(stream, start);
    if (ret != kSrsSuccess) {
      srsError("encode start failed. ret=%d", ret);
      return ret;
    }
  }
  if (duration != -1 || !reset) {
    ret = srsAmf0WriteNumber(stream, duration);
    if (ret != kSrsSuccess) {
      srsError("encode duration failed. ret=%d", ret);
      return ret;
    }
  }
  if (!reset) {
    ret = srsAmf0WriteBoolean(stream, reset);
    if (ret != kSrsSuccess) srsError("encode reset failed. ret=%d", ret);
  }
  return ret;
}

// ---- bandwidth check

int SrsBandwidthPacket::decode(SrsStream* stream) {
  int ret = readName(stream, &command_name, "bwtc", {});
  if (ret == kSrsSuccess) ret = readTransactionId(stream, &transaction_id, "bwtc");
  if (ret == kSrsSuccess) ret = readNullObject(stream, "bwtc");
  if (ret != kSrsSuccess) return ret;
  if (!isStopPlay() && !isStartPublish() && !isFinish()) return kSrsSuccess;
  ret = data->read(stream);
  if (ret != kSrsSuccess) srsError("amf0 decode bwtc command_object failed. ret=%d", ret);
  return ret;
}

int SrsBandwidthPacket::getSize() {
  return stringSize(command_name) + kNumberSize + kNullSize + valueSize(data.get());
}

int SrsBandwidthPacket::encodePacket(SrsStream* stream) {
  int ret = writeName(stream, command_name);
  if (ret == kSrsSuccess) ret = writeTransactionId(stream, transaction_id);
  if (ret == kSrsSuccess) ret = writeNull(stream, "encode args failed. ret=%d");
  if (ret == kSrsSuccess && data)
    ret = writeValue(stream, data.get(), "encode data failed. ret=%d");
  return ret;
}

// ---- metadata

int SrsOnMetaDataPacket::decode(SrsStream* stream) {
  int ret = srsAmf0ReadString(stream, &name);
  if (ret == kSrsSuccess && name == "@setDataFrame") ret = srsAmf0ReadString(stream, &name);
  if (ret != kSrsSuccess) {
    srsError("decode metadata name failed. ret=%d", ret);
    return ret;
  }
  std::unique_ptr<SrsAmf0Any> value;
  ret = readAny(stream, &value);
  if (ret != kSrsSuccess) {
    srsError("decode metadata metadata failed. ret=%d", ret);
    return ret;
  }
  if (value->isObject()) {
    metadata.reset(static_cast<SrsAmf0Object*>(value.release()));
  } else if (value->isEcmaArray()) {
    SrsAmf0EcmaArray* array = value->toEcmaArray();
    for (int i = 0; i < array->count(); ++i) {
      metadata->set(array->keyAt(i), array->valueAt(i)->copy());
    }
  }
  return kSrsSuccess;
}

int SrsOnMetaDataPacket::getSize() { return stringSize(name) + valueSize(metadata.get()); }

int SrsOnMetaDataPacket::encodePacket(SrsStream* stream) {
  int ret = writeString(stream, name, "encode name failed. ret=%d");
  if (ret == kSrsSuccess && metadata) {
    ret = writeValue(stream, metadata.get(), "encode metadata failed. ret=%d");
  }
  return ret;
}

// ---- control messages

int SrsSetWindowAckSizePacket::decode(SrsStream* stream) {
  return readInt32Body(stream, &ack_window_size, "decode ack window size failed. ret=%d");
}

int SrsSetWindowAckSizePacket::encodePacket(SrsStream* stream) {
  return writeInt32Body(stream, ack_window_size, "encode ack size packet failed. ret=%d");
}

int SrsAcknowledgementPacket::decode(SrsStream* stream) {
  return readInt32Body(stream, &sequence_number, "decode acknowledgement failed. ret=%d");
}

int SrsAcknowledgementPacket::encodePacket(SrsStream* stream) {
  return writeInt32Body(stream, sequence_number, "encode acknowledgement packet failed. ret=%d");
}

int SrsSetChunkSizePacket::decode(SrsStream* stream) {
  return readInt32Body(stream, &chunk_size, "decode chunk size failed. ret=%d");
}

int SrsSetChunkSizePacket::encodePacket(SrsStream* stream) {
  return writeInt32Body(stream, chunk_size, "encode chunk packet failed. ret=%d");
}

int SrsUserControlPacket::decode(SrsStream* stream) {
  if (!stream->require(2)) {
    srsError("decode user control failed. ret=%d", kSrsErrorProtocolDecode);
    return kSrsErrorProtocolDecode;
  }
  event_type = stream->readInt16();
  const int data_size = event_type == kRtmpUserOneByteEvent ? 1 : 4;
  if (!stream->require(data_size)) {
    srsError("decode user control failed. ret=%d", kSrsErrorProtocolDecode);
    return kSrsErrorProtocolDecode;
  }
  event_data = data_size == 1 ? stream->readInt8() : stream->readInt32();
  if (event_type != kRtmpUserSetBufferLength) return kSrsSuccess;
  if (!stream->require(4)) {
    srsError("decode user control packet failed. ret=%d", kSrsErrorUserControlDecode);
    return kSrsErrorUserControlDecode;
  }
  extra_data = stream->readInt32();
  return kSrsSuccess;
}

int SrsUserControlPacket::getSize() {
  return 2 + (event_type == kRtmpUserOneByteEvent ? 1 : 4) +
         (event_type == kRtmpUserSetBufferLength ? 4 : 0);
}

int SrsUserControlPacket::encodePacket(SrsStream* stream) {
  if (!stream->require(getSize())) {
    srsError("encode user control packet failed. ret=%d", kSrsErrorUserControlDecode);
    return kSrsErrorUserControlDecode;
  }
  stream->writeInt16(event_type);
  if (event_type == kRtmpUserOneByteEvent) {
    stream->writeInt8(static_cast<int8_t>(event_data));
  } else {
    stream->writeInt32(event_data);
  }
  if (event_type == kRtmpUserSetBufferLength) stream->writeInt32(extra_data);
  return kSrsSuccess;
}

}  // namespace rtmp
}  // namespace qovix
