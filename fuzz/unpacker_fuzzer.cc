// Cuts arbitrary bytes into frames as a stream link does and reads each frame
// as one of several message kinds chosen by its uri: scalars, texts, byte
// vectors, maps, records and nested vectors. A message that reads cleanly must
// pack again, and the packed form must read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace {

using namespace qovix::commons;  // NOLINT

struct Scalars : PackableMessage {
  Scalars() : PackableMessage(0, 0) {}
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0;
  uint64_t d = 0;
  bool e = false;
  int32_t f = 0;
  std::string text;
  std::vector<uint8_t> raw;
  void marshalBody(Packer& out) const override {
    out.putUint8(a)
        .putUint16(b)
        .putUint32(c)
        .putUint64(d)
        .put(e)
        .put(f)
        .putString(text)
        .putUint8Vector(raw);
  }
  void unmarshalBody(Unpacker& in) override {
    a = in.getUint8();
    b = in.getUint16();
    c = in.getUint32();
    d = in.getUint64();
    in.get(e).get(f);
    text = in.getString();
    in.getUint8Vector(raw);
  }
};

struct Lists : PackableMessage {
  Lists() : PackableMessage(0, 1) {}
  std::vector<ApAddressEntry> servers;
  std::map<uint32_t, std::string> details;
  std::vector<std::pair<std::string, uint16_t>> ports;
  void marshalBody(Packer& out) const override { out.put(servers).putMap(details).put(ports); }
  void unmarshalBody(Unpacker& in) override {
    in.getAddressEntries(servers).getUint32StringMap(details).getStringU16Vector(ports);
  }
};

struct Nested : PackableMessage {
  Nested() : PackableMessage(0, 2) {}
  std::vector<std::vector<std::string>> table;
  std::map<std::string, std::vector<uint32_t>> index;
  std::vector<std::pair<uint16_t, std::vector<std::pair<std::string, std::string>>>> groups;
  void marshalBody(Packer& out) const override { out.put(table).put(index).put(groups); }
  void unmarshalBody(Unpacker& in) override { in.get(table).get(index).get(groups); }
};

template <typename M>
void check(Unpacker& in) {
  M message;
  if (!message.unmarshal(in)) return;
  Packer first;
  if (message.pack(first) != 0) return;  // read from more than 65535 bytes: cannot be framed
  M again;
  Unpacker reread(first.data(), first.length(), 2);
  if (!again.unmarshal(reread) || reread.remaining() != 0) abort();
  Packer second;
  if (again.pack(second) != 0 || second.packed() != first.packed()) abort();
}

void readAll(Unpacker& in, uint16_t uri) {
  switch (uri % 4) {
    case 0:
      check<Scalars>(in);
      break;
    case 1:
      check<Lists>(in);
      break;
    case 2:
      check<Nested>(in);
      break;
    default: {
      HeaderOnlyMessage header(0, 0);
      if (header.unmarshal(in)) (void)in.getString();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    int used = readFrame(data + offset, size - offset,
                         [](Unpacker& in, uint16_t, uint16_t uri) { readAll(in, uri); });
    if (used <= 0) break;
    offset += static_cast<size_t>(used);
  }
  // The same bytes read without framing, as records inside a text are.
  if (size >= 2) {
    Unpacker raw(data, size, 2);
    check<Nested>(raw);
  }
  return 0;
}
