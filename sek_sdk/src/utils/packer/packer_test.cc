#include "sek_sdk/src/utils/packer/packer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/packer/packable_message.h"

namespace qovix {
namespace commons {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes packedOf(const Packer& p) { return bytesOf(p.packed()); }

// A message with one field of every scalar kind plus a text, an empty text,
// a byte vector and a map.
struct ScalarMessage : PackableMessage {
  ScalarMessage() : PackableMessage(0, 69) {}
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  std::string text;
  std::string empty;
  Bytes raw;
  std::map<uint32_t, std::string> details;
  bool flag = false;

 protected:
  void marshalBody(Packer& out) const override {
    out.putUint8(u8).putUint16(u16).putUint32(u32).putUint64(u64).putString(text).putString(empty);
    out.putUint8Vector(raw).putMap(details).put(flag);
  }
  void unmarshalBody(Unpacker& in) override {
    u8 = in.getUint8();
    u16 = in.getUint16();
    u32 = in.getUint32();
    u64 = in.getUint64();
    text = in.getString();
    empty = in.getString();
    in.getUint8Vector(raw).getUint32StringMap(details).get(flag);
  }
};

// Counted sequences of records, nested vectors and a string map.
struct ListMessage : PackableMessage {
  ListMessage() : PackableMessage(1, 70) {}
  std::vector<ApAddressEntry> servers;
  std::vector<std::pair<std::string, uint16_t>> ports;
  std::vector<std::vector<uint32_t>> nested;
  std::map<std::string, std::string> names;

 protected:
  void marshalBody(Packer& out) const override {
    out.putVector(servers).put(ports).put(nested).put(names);
  }
  void unmarshalBody(Unpacker& in) override {
    in.getAddressEntries(servers).getStringU16Vector(ports).getVector(nested).getMap(names);
  }
};

ScalarMessage sampleScalar() {
  ScalarMessage m;
  m.u8 = 0x01;
  m.u16 = 0x0203;
  m.u32 = 0x04050607;
  m.u64 = 0x08090A0B0C0D0E0Full;
  m.text = "ab";
  m.raw = {0xFF};
  m.details = {{5, "x"}, {2, ""}};
  m.flag = true;
  return m;
}

const Bytes kScalarWire = {
    0x2E, 0x00, 0x00, 0x00, 0x45, 0x00,              // length 46, server type 0, uri 69
    0x01,                                            // u8
    0x03, 0x02,                                      // u16
    0x07, 0x06, 0x05, 0x04,                          // u32
    0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08,  // u64
    0x02, 0x00, 0x61, 0x62,                          // "ab"
    0x00, 0x00,                                      // ""
    0x01, 0x00, 0xFF,                                // byte vector
    0x02, 0x00,                                      // map: 2 entries, ascending keys
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00,              //   2 -> ""
    0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x78,        //   5 -> "x"
    0x01,                                            // bool
};

ListMessage sampleList() {
  ListMessage m;
  ApAddressEntry server;
  server.kind = 1;
  server.ip = {10, 1, 2, 3};
  server.port = 8000;
  server.ticket = "t";
  m.servers = {server};
  m.ports = {{"a", 0x1234}};
  m.nested = {{}, {7}};
  m.names = {{"k", "v"}};
  return m;
}

const Bytes kListWire = {
    0x2E, 0x00, 0x01, 0x00, 0x46, 0x00,  // length 46, server type 1, uri 70
    0x01, 0x00,                          // one address entry
    0x01, 0x00,                          //   kind
    0x04, 0x00, 0x0A, 0x01, 0x02, 0x03,  //   ip 10.1.2.3
    0x40, 0x1F,                          //   port 8000
    0x01, 0x00, 0x74,                    //   ticket "t"
    0x01, 0x00,                          // one {text, u16}
    0x01, 0x00, 0x61, 0x34, 0x12,        //   "a", 0x1234
    0x02, 0x00,                          // two inner vectors
    0x00, 0x00,                          //   {}
    0x01, 0x00, 0x07, 0x00, 0x00, 0x00,  //   {7}
    0x01, 0x00,                          // one string-map entry
    0x01, 0x00, 0x6B, 0x01, 0x00, 0x76,  //   "k" -> "v"
};

TEST(PackerTest, MessagesPackToTheHandWrittenBytes) {
  Packer p;
  ASSERT_EQ(sampleScalar().pack(p), 0);
  EXPECT_EQ(p.length(), kScalarWire.size());
  EXPECT_EQ(packedOf(p), kScalarWire);

  Packer q;
  ASSERT_EQ(sampleList().pack(q), 0);
  EXPECT_EQ(packedOf(q), kListWire);

  Packer h;
  ASSERT_EQ(HeaderOnlyMessage(6, 6).pack(h), 0);
  EXPECT_EQ(packedOf(h), (Bytes{0x06, 0x00, 0x06, 0x00, 0x06, 0x00}));
}

TEST(PackerTest, RecordEntriesAndEmptyContainers) {
  struct Case {
    const char* name;
    void (*write)(Packer&);
    Bytes body;
  };
  const Case cases[] = {
      {"map entry",
       [](Packer& p) { p.putUint32StringEntry(1, "ab"); },
       {1, 0, 0, 0, 2, 0, 0x61, 0x62}},
      {"text-u16", [](Packer& p) { p.putStringU16Entry("a", 0x1234); }, {1, 0, 0x61, 0x34, 0x12}},
      {"text pair", [](Packer& p) { p.putStringPair("a", "bc"); }, {1, 0, 0x61, 2, 0, 0x62, 0x63}},
      {"empty text", [](Packer& p) { p.putString(""); }, {0, 0}},
      {"empty bytes", [](Packer& p) { p.putUint8Vector({}); }, {0, 0}},
      {"empty vector", [](Packer& p) { p.putVector(std::vector<uint32_t>{}); }, {0, 0}},
      {"empty map", [](Packer& p) { p.putMap(std::map<uint32_t, std::string>{}); }, {0, 0}},
      {"signed", [](Packer& p) { p.put(int16_t{-2}).put(int8_t{-1}); }, {0xFE, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packer p;
    c.write(p);
    ASSERT_EQ(p.finish(), 0);
    // A record packed without a header: total length at 0, the bytes from 2.
    Bytes expected = {static_cast<uint8_t>(c.body.size() + 2), 0};
    expected.insert(expected.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(packedOf(p), expected);
  }
}

TEST(PackerTest, GrowsByFourOrToWhatIsNeeded) {
  Packer p(1024, 1022);
  p.putUint32(1);
  EXPECT_EQ(p.size(), 4096u);
  EXPECT_EQ(p.position(), 1026);

  Packer small(10, 8);
  small.putString(std::string(100, 'z'));
  EXPECT_EQ(small.size(), 110u);
  EXPECT_EQ(small.position(), 110);
  EXPECT_TRUE(small.ok());
}

// reset() zeroes only what was written since: every byte of the buffer
// must still read as a fresh packer's of the same size.
TEST(PackerTest, AResetPackerPacksAsAFreshOne) {
  struct Case {
    const char* name;
    size_t size;
    uint16_t position;
    void (*write)(Packer&);
  };
  const Case cases[] = {
      {"finished", 64, 2,
       [](Packer& p) {
         p.putString("first message").putUint64(~uint64_t{0});
         (void)p.finish();
       }},
      {"grown", 16, 2, [](Packer& p) { p.putString(std::string(300, 'g')); }},
      {"failed at the limit", 64, 2,
       [](Packer& p) { p.putString(std::string(kMaxPackedLength - 3, 'a')); }},
      {"started further on", 32, 20, [](Packer& p) { p.putUint32(0xFFFFFFFF).putUint8(0xFF); }},
      // Up to the last byte that the short clear covers, and one past it.
      {"written to byte 32", 64, 2, [](Packer& p) { p.putString(std::string(28, '\xFF')); }},
      {"written to byte 33", 64, 2, [](Packer& p) { p.putString(std::string(29, '\xFF')); }},
      {"a short buffer", 16, 2, [](Packer& p) { p.putString(std::string(12, '\xFF')); }},
      {"started at zero", 8, 0, [](Packer& p) { (void)p.putUint16(0xFFFF).finish(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packer used(c.size, c.position);
    c.write(used);
    used.reset();
    EXPECT_TRUE(used.ok());
    EXPECT_EQ(used.position(), 2);
    EXPECT_EQ(used.length(), 0);
    Packer fresh(used.size());
    for (Packer* p : {&used, &fresh}) {
      p->putString("abc").putUint32(7);
      ASSERT_EQ(p->finish(), 0);
    }
    EXPECT_EQ(Bytes(used.data(), used.data() + used.size()),
              Bytes(fresh.data(), fresh.data() + fresh.size()));
  }
}

TEST(PackerTest, RefusesWhatTheSixteenBitFieldsCannotDescribe) {
  // Exactly 65535 bytes still fits.
  Packer fits;
  fits.putString(std::string(kMaxPackedLength - 4, 'a'));
  ASSERT_EQ(fits.finish(), 0);
  EXPECT_EQ(fits.length(), 65535);
  EXPECT_EQ(fits.data()[0], 0xFF);
  EXPECT_EQ(fits.data()[1], 0xFF);

  struct Case {
    const char* name;
    void (*write)(Packer&);
  };
  const Case cases[] = {
      {"one byte too long", [](Packer& p) { p.putString(std::string(kMaxPackedLength - 3, 'a')); }},
      {"text over 65535", [](Packer& p) { p.putString(std::string(kMaxPackedLength + 1, 'a')); }},
      {"vector count", [](Packer& p) { p.putVector(std::vector<uint8_t>(kMaxPackedLength + 1)); }},
      {"many small fields",
       [](Packer& p) {
         for (int i = 0; i < 20000; ++i) p.putUint32(static_cast<uint32_t>(i));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packer p;
    c.write(p);
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.finish(), kPackTooBig);
    EXPECT_EQ(p.length(), 0);
    EXPECT_EQ(p.packed(), "");
    p.putUint8(1);  // still refused
    EXPECT_FALSE(p.ok());
  }

  struct Big : PackableMessage {
    Big() : PackableMessage(2, 3) {}
    void marshalBody(Packer& out) const override { out.putString(std::string(65530, 'b')); }
    void unmarshalBody(Unpacker& in) override { (void)in.getString(); }
  };
  Packer p;
  EXPECT_EQ(Big().pack(p), kPackTooBig);
  EXPECT_EQ(p.length(), 0);
  p.reset();
  EXPECT_EQ(HeaderOnlyMessage(1, 2).pack(p), 0);
  EXPECT_EQ(p.length(), 6);
}

TEST(UnpackerTest, ReadsBackWhatWasPacked) {
  ScalarMessage scalar;
  Unpacker in(kScalarWire.data(), kScalarWire.size(), 2);
  ASSERT_TRUE(scalar.unmarshal(in));
  ScalarMessage want = sampleScalar();
  EXPECT_EQ(scalar.serverType(), 0);
  EXPECT_EQ(scalar.uri(), 69);
  EXPECT_EQ(scalar.u8, want.u8);
  EXPECT_EQ(scalar.u16, want.u16);
  EXPECT_EQ(scalar.u32, want.u32);
  EXPECT_EQ(scalar.u64, want.u64);
  EXPECT_EQ(scalar.text, want.text);
  EXPECT_EQ(scalar.empty, "");
  EXPECT_EQ(scalar.raw, want.raw);
  EXPECT_EQ(scalar.details, want.details);
  EXPECT_TRUE(scalar.flag);
  EXPECT_EQ(in.remaining(), 0u);

  ListMessage list;
  Unpacker lin(kListWire.data(), kListWire.size(), 2);
  ASSERT_TRUE(list.unmarshal(lin));
  ListMessage wantList = sampleList();
  EXPECT_EQ(list.servers, wantList.servers);
  EXPECT_EQ(list.ports, wantList.ports);
  EXPECT_EQ(list.nested, wantList.nested);
  EXPECT_EQ(list.names, wantList.names);

  HeaderOnlyMessage quit(0, 0);
  const Bytes quitWire = {6, 0, 6, 0, 6, 0};
  Unpacker qin(quitWire.data(), quitWire.size(), 2);
  ASSERT_TRUE(quit.unmarshal(qin));
  EXPECT_EQ(quit.serverType(), 6);
  EXPECT_EQ(quit.uri(), 6);
}

TEST(UnpackerTest, RepeatedMapKeysKeepTheFirstValue) {
  const Bytes wire = {3, 0, 7, 0, 0, 0, 1, 0, 'a', 7, 0, 0, 0, 1, 0, 'b', 1, 0, 0, 0, 0, 0};
  Unpacker in(wire.data(), wire.size());
  std::map<uint32_t, std::string> m;
  in.getUint32StringMap(m);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(m, (std::map<uint32_t, std::string>{{1, ""}, {7, "a"}}));
}

TEST(UnpackerTest, EveryTruncationFailsWithoutReadingPastTheEnd) {
  for (const Bytes* wire : {&kScalarWire, &kListWire}) {
    for (size_t cut = 0; cut < wire->size(); ++cut) {
      SCOPED_TRACE(cut);
      // An exact-size heap copy, so a read past `cut` is caught by ASan.
      std::unique_ptr<uint8_t[]> copy(new uint8_t[cut + 1]);
      std::copy(wire->begin(), wire->begin() + cut, copy.get());
      Unpacker in(copy.get(), cut, 2);
      bool good =
          wire == &kScalarWire ? ScalarMessage().unmarshal(in) : ListMessage().unmarshal(in);
      EXPECT_FALSE(good);
      EXPECT_FALSE(in.ok());
      EXPECT_LE(in.position(), cut);
    }
  }
}

TEST(UnpackerTest, FailureIsStickyAndYieldsZeros) {
  const Bytes wire = {0xFF, 0xFF, 'a',  'b',
                      0x01, 0x02, 0x03, 0x04};  // text count 65535, 6 bytes follow
  Unpacker in(wire.data(), wire.size());
  EXPECT_EQ(in.getString(), "");
  EXPECT_FALSE(in.ok());
  size_t at = in.position();
  EXPECT_EQ(in.getUint16(), 0);  // would fit, but the reader has failed
  EXPECT_EQ(in.getUint8(), 0);
  EXPECT_EQ(in.position(), at);

  // Huge counts of vectors and maps stop at the end of the data instead of
  // building 65535 elements.
  const Bytes counts = {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};
  std::vector<uint32_t> v;
  Unpacker vin(counts.data(), counts.size());
  vin.getVector(v);
  EXPECT_FALSE(vin.ok());
  EXPECT_EQ(v, std::vector<uint32_t>{1});
  std::map<uint32_t, std::string> m;
  Unpacker min(counts.data(), counts.size());
  min.getUint32StringMap(m);
  EXPECT_FALSE(min.ok());

  Unpacker bad(wire.data(), wire.size(), 9);  // position past the end
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.getUint8(), 0);

  Unpacker checked(wire.data(), wire.size());
  EXPECT_TRUE(checked.skip(8));
  EXPECT_FALSE(checked.skip(1));
  Unpacker flagged(wire.data(), wire.size());
  flagged.fail();
  EXPECT_FALSE(flagged.ok());
}

TEST(UnpackerTest, InnerMessageInATextIsReadFromPositionTwo) {
  Packer inner;
  ASSERT_EQ(sampleScalar().pack(inner), 0);
  struct Outer : PackableMessage {
    Outer() : PackableMessage(1, 2) {}
    std::string carried;
    void marshalBody(Packer& out) const override { out.putString(carried); }
    void unmarshalBody(Unpacker& in) override { carried = in.getString(); }
  };
  Outer outer;
  outer.carried = inner.packed();
  Packer p;
  ASSERT_EQ(outer.pack(p), 0);

  Outer read;
  Unpacker in(p.data(), p.length(), 2);
  ASSERT_TRUE(read.unmarshal(in));
  Unpacker innerIn(read.carried, 2);  // owns its copy of the text
  ScalarMessage m;
  ASSERT_TRUE(m.unmarshal(innerIn));
  EXPECT_EQ(m.u64, 0x08090A0B0C0D0E0Full);
  EXPECT_EQ(m.details.size(), 2u);
}

TEST(ReadFrameTest, CutsWholeFramesOnly) {
  struct Seen {
    uint16_t serverType;
    uint16_t uri;
    size_t size;
  };
  std::vector<Seen> seen;
  auto record = [&seen](Unpacker& in, uint16_t serverType, uint16_t uri) {
    seen.push_back({serverType, uri, in.size()});
    EXPECT_EQ(in.position(), 2u);
  };

  Bytes stream = kScalarWire;
  stream.insert(stream.end(), kListWire.begin(), kListWire.end());

  EXPECT_EQ(readFrame(stream.data(), 2, record), 0);
  EXPECT_EQ(readFrame(stream.data(), kScalarWire.size() - 1, record), 0);  // incomplete
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(readFrame(nullptr, 10, record), 0);

  // Two messages back to back: only the first is consumed.
  ASSERT_EQ(readFrame(stream.data(), stream.size(), record), static_cast<int>(kScalarWire.size()));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].serverType, 0);
  EXPECT_EQ(seen[0].uri, 69);
  EXPECT_EQ(seen[0].size, kScalarWire.size());  // the reader ends with the frame
  ASSERT_EQ(readFrame(stream.data() + kScalarWire.size(), kListWire.size(), record),
            static_cast<int>(kListWire.size()));
  EXPECT_EQ(seen[1].uri, 70);

  // A length below the header can never become a message.
  for (uint8_t length : {0, 1, 5}) {
    const Bytes bad = {length, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(readFrame(bad.data(), bad.size(), record), kFrameMalformed);
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST(ReadFrameTest, ABodyShorterThanItsFieldsFailsEvenWithBytesAfterIt) {
  // The frame says 10 bytes, but the scalar message needs 46; the bytes of
  // the next frame must not be read as its body.
  Bytes stream = {10, 0, 0, 0, 69, 0, 1, 3, 2, 7};
  stream.insert(stream.end(), kScalarWire.begin(), kScalarWire.end());
  bool parsed = true;
  int consumed =
      readFrame(stream.data(), stream.size(), [&parsed](Unpacker& in, uint16_t, uint16_t) {
        ScalarMessage m;
        parsed = m.unmarshal(in);
      });
  EXPECT_EQ(consumed, 10);
  EXPECT_FALSE(parsed);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
