#include "rtmp_streaming_kit/src/rtmp_sender/srs_amf0.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace qovix {
namespace rtmp {
namespace {

// Reads one value of any kind from `wire`; the cursor's end position goes to `consumed`.
int readAny(std::string wire, std::unique_ptr<SrsAmf0Any>* value, int* consumed = nullptr) {
  SrsStream stream;
  if (stream.initialize(&wire[0], static_cast<int>(wire.size())) != 0) return -1;
  int ret = SrsAmf0Any::discovery(&stream, value);
  if (ret == 0) ret = (*value)->read(&stream);
  if (consumed != nullptr) *consumed = stream.pos();
  return ret;
}

// Writes the value into a buffer of exactly its totalSize; "" on failure.
std::string writeAll(SrsAmf0Any* value) {
  std::string out(static_cast<size_t>(value->totalSize()), '\0');
  SrsStream stream;
  if (stream.initialize(&out[0], static_cast<int>(out.size())) != 0) return "";
  if (value->write(&stream) != 0 || stream.pos() != static_cast<int>(out.size())) return "";
  return out;
}

std::string bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

const std::string kObjectA1 =
    bin({0x03, 0x00, 0x01, 'a', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x09});

TEST(Amf0Test, WireVectors) {
  std::unique_ptr<SrsAmf0Any> v;
  int consumed = 0;

  ASSERT_EQ(readAny(kObjectA1, &v, &consumed), 0);
  ASSERT_TRUE(v->isObject());
  EXPECT_EQ(v->toObject()->count(), 1);
  EXPECT_EQ(v->toObject()->ensurePropertyNumber("a")->toNumber(), 1.0);
  EXPECT_EQ(v->totalSize(), 16);
  EXPECT_EQ(consumed, 16);
  EXPECT_EQ(writeAll(v.get()), kObjectA1);

  // The same object cut off before its end reads with what it has.
  ASSERT_EQ(readAny(kObjectA1.substr(0, 13), &v), 0);
  EXPECT_EQ(v->toObject()->count(), 1);

  ASSERT_EQ(readAny(bin({0x00, 0x00, 0x09}), &v, &consumed), 0);
  EXPECT_TRUE(v->isObjectEof());
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(readAny(bin({0x00, 0x01, 0x09}), &v), kSrsErrorAmf0Decode);
  EXPECT_EQ(readAny(bin({0x0C, 0, 0, 0, 1, 'x'}), &v), kSrsErrorAmf0Invalid);
  EXPECT_EQ(readAny(bin({0x04}), &v), kSrsErrorAmf0Invalid);
  EXPECT_EQ(readAny(bin({0x07, 0, 1}), &v), kSrsErrorAmf0Invalid);

  ASSERT_EQ(readAny(bin({0x02, 0x00, 0x00}), &v, &consumed), 0);
  EXPECT_EQ(v->toStr(), "");
  EXPECT_EQ(consumed, 3);
  ASSERT_EQ(readAny(bin({0x02, 0x80, 0x00}) + std::string(32768, 'q'), &v), 0);
  EXPECT_EQ(v->toStr().size(), 32768u);
  EXPECT_EQ(readAny(bin({0x02, 0x00, 0x05, 'a'}), &v), kSrsErrorAmf0Decode);

  ASSERT_EQ(readAny(bin({0x01, 0x02}), &v), 0);
  EXPECT_TRUE(v->toBoolean());
  EXPECT_EQ(writeAll(v.get()), bin({0x01, 0x01}));

  // ECMA array: count 5, two properties; the count is kept and written back.
  const std::string ecma = bin({0x08, 0, 0, 0, 5, 0, 1, 'x', 0x05, 0, 1, 'y', 0x06, 0, 0, 9});
  ASSERT_EQ(readAny(ecma, &v), 0);
  ASSERT_TRUE(v->isEcmaArray());
  EXPECT_EQ(v->toEcmaArray()->count(), 2);
  EXPECT_EQ(v->toEcmaArray()->declaredCount, 5);
  EXPECT_EQ(writeAll(v.get()), ecma);

  // Strict arrays: count 0 ignores what follows; count 3 with two values keeps two.
  ASSERT_EQ(readAny(bin({0x0A, 0, 0, 0, 0, 0x05, 0x05}), &v, &consumed), 0);
  EXPECT_EQ(v->toStrictArray()->count(), 0);
  EXPECT_EQ(consumed, 5);
  ASSERT_EQ(readAny(bin({0x0A, 0, 0, 0, 3, 0x05, 0x01, 0x01}), &v), 0);
  EXPECT_EQ(v->toStrictArray()->count(), 2);
  EXPECT_EQ(v->toStrictArray()->declaredCount, 3);
  // Written back it declares the two it holds, or a reader would take what
  // follows the array as its third element.
  EXPECT_EQ(writeAll(v.get()), bin({0x0A, 0, 0, 0, 2, 0x05, 0x01, 0x01}));
  // A huge declared count allocates nothing up front and reads what is there.
  ASSERT_EQ(readAny(bin({0x0A, 0x7F, 0xFF, 0xFF, 0xFF, 0x05}), &v), 0);
  EXPECT_EQ(v->toStrictArray()->count(), 1);
}

TEST(Amf0Test, PropertyListKeepsSetOrder) {
  auto object = SrsAmf0Any::object();
  object->set("x", SrsAmf0Any::number(1));
  object->set("y", SrsAmf0Any::str("v"));
  object->set("x", SrsAmf0Any::number(3));
  ASSERT_EQ(object->count(), 2);
  EXPECT_EQ(object->keyAt(0), "y");
  EXPECT_EQ(object->keyAt(1), "x");
  EXPECT_EQ(object->getProperty("x")->toNumber(), 3);
  EXPECT_EQ(object->ensurePropertyString("x"), nullptr);
  object->set("y", nullptr);
  EXPECT_EQ(object->count(), 1);
}

TEST(Amf0Test, EveryKindRoundTripsWithItsTotalSize) {
  auto ecma = SrsAmf0Any::ecmaArray();
  ecma->set("n", SrsAmf0Any::number(-2.5));
  ecma->declaredCount = 9;
  auto strict = SrsAmf0Any::strictArray();
  strict->append(SrsAmf0Any::str(std::string("a\0b", 3)));
  strict->append(SrsAmf0Any::date(0x0102030405060708LL, -60));
  auto object = SrsAmf0Any::object();
  object->set("ecma", std::move(ecma));
  object->set("strict", std::move(strict));
  object->set("u", SrsAmf0Any::undefined());

  std::vector<std::unique_ptr<SrsAmf0Any>> values;
  values.push_back(SrsAmf0Any::number(1e300));
  values.push_back(SrsAmf0Any::boolean(true));
  values.push_back(SrsAmf0Any::str("connect"));
  values.push_back(SrsAmf0Any::null());
  values.push_back(SrsAmf0Any::undefined());
  values.push_back(SrsAmf0Any::date(-1, 480));
  values.push_back(SrsAmf0Any::object());
  values.push_back(SrsAmf0Any::ecmaArray());
  values.push_back(SrsAmf0Any::strictArray());
  values.push_back(std::move(object));
  const std::vector<int> emptySizes = {9, 2, 10, 1, 1, 11, 4, 8, 5};
  for (size_t i = 0; i < values.size(); ++i) {
    SrsAmf0Any* value = values[i].get();
    if (i < emptySizes.size()) {
      EXPECT_EQ(value->totalSize(), emptySizes[i]) << i;
    }
    const std::string wire = writeAll(value);
    ASSERT_FALSE(wire.empty()) << i;
    std::unique_ptr<SrsAmf0Any> back;
    int consumed = 0;
    ASSERT_EQ(readAny(wire, &back, &consumed), 0) << i;
    EXPECT_EQ(consumed, static_cast<int>(wire.size())) << i;
    EXPECT_EQ(back->marker, value->marker) << i;
    EXPECT_EQ(writeAll(back.get()), wire) << i;
    const auto copied = value->copy();
    EXPECT_EQ(writeAll(copied.get()), wire) << i;  // a deep copy, zero bytes kept
  }
  const SrsAmf0StrictArray* strict_back =
      values.back()->toObject()->getProperty("strict")->toStrictArray();
  EXPECT_EQ(strict_back->at(0)->toStr(), std::string("a\0b", 3));
  EXPECT_EQ(strict_back->at(1)->toDate(), 0x0102030405060708LL);
  EXPECT_EQ(strict_back->at(1)->toDateTimeZone(), -60);
}

TEST(Amf0Test, WritersFailWhenTheStreamIsShort) {
  char room[5];
  SrsStream stream;
  ASSERT_EQ(stream.initialize(room, sizeof(room)), 0);
  EXPECT_EQ(srsAmf0WriteNumber(&stream, 1), kSrsErrorAmf0Encode);
  EXPECT_EQ(stream.pos(), 1);  // the marker stays
  char big[70000];
  ASSERT_EQ(stream.initialize(big, sizeof(big)), 0);
  EXPECT_EQ(srsAmf0WriteString(&stream, std::string(65536, 's')), kSrsErrorAmf0Encode);
  auto object = SrsAmf0Any::object();
  object->set("k", SrsAmf0Any::str("value"));
  char small[10];
  ASSERT_EQ(stream.initialize(small, sizeof(small)), 0);
  EXPECT_EQ(object->write(&stream), kSrsErrorAmf0Encode);
}

TEST(Amf0Test, HumanPrintIndentsNestedValues) {
  auto object = SrsAmf0Any::object();
  object->set("s", SrsAmf0Any::str("v"));
  object->set("n", SrsAmf0Any::number(2));
  EXPECT_EQ(object->humanPrint(),
            "Object (2 items)\n    Property 's' String v\n    Property 'n' Number 2.0\n");
  auto strict = SrsAmf0Any::strictArray();
  strict->append(SrsAmf0Any::date(0x1F, -1));
  strict->append(SrsAmf0Any::undefined());
  auto ecma = SrsAmf0Any::ecmaArray();
  ecma->set("a", std::move(strict));
  ecma->set("b", SrsAmf0Any::boolean(false));
  EXPECT_EQ(ecma->humanPrint(),
            "EcmaArray (2 items)\n    Elem 'a' StrictArray (2 items)\n        Elem Date 1f/ffff\n"
            "        Elem Unknown\n    Elem 'b' Boolean false\n");
}

// `levels` objects nested through the property "o", then a number.
std::string nestedObjects(int levels, uint8_t marker = kAmf0Object) {
  std::string wire;
  for (int i = 0; i < levels; ++i) {
    wire.push_back(static_cast<char>(marker));
    if (marker == kAmf0StrictArray) {
      wire += bin({0, 0, 0, 1});
    } else {
      if (marker == kAmf0EcmaArray) wire += bin({0, 0, 0, 1});
      wire += bin({0, 1, 'o'});
    }
  }
  wire += bin({0x05});
  for (int i = 0; i < levels; ++i) {
    if (marker != kAmf0StrictArray) wire += bin({0, 0, 9});
  }
  return wire;
}

TEST(Amf0Test, NestingIsCapped) {
  for (uint8_t marker : {kAmf0Object, kAmf0EcmaArray, kAmf0StrictArray}) {
    std::unique_ptr<SrsAmf0Any> v;
    int consumed = 0;
    const std::string ok = nestedObjects(kAmf0MaxDepth, marker);
    EXPECT_EQ(readAny(ok, &v, &consumed), 0) << int(marker);
    EXPECT_EQ(consumed, static_cast<int>(ok.size())) << int(marker);
    EXPECT_EQ(writeAll(v.get()), ok) << int(marker);
    EXPECT_EQ(readAny(nestedObjects(kAmf0MaxDepth + 1, marker), &v), kSrsErrorAmf0Decode)
        << int(marker);
  }
  // A hostile depth fails as fast, without deep recursion.
  std::unique_ptr<SrsAmf0Any> v;
  EXPECT_EQ(readAny(nestedObjects(10000), &v), kSrsErrorAmf0Decode);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
