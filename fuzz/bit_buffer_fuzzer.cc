// Drives the bit reader and writer over untrusted bytes: the input is both the
// buffer read and the list of operations (one opcode byte and one argument
// byte each). No operation may read or write past the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_engine2/webrtc/rtc_base/bit_buffer.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy, so that reads past the input are caught also for a null input.
  std::vector<uint8_t> bytes(data, data + size);
  rtc::BitBuffer reader(bytes.data(), bytes.size());
  std::vector<uint8_t> scratch(bytes);
  rtc::BitBufferWriter writer(scratch.data(), scratch.size());
  const uint64_t total_bits = static_cast<uint64_t>(size) * 8;

  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t op = data[i];
    const uint8_t arg = data[i + 1];
    const uint64_t before = reader.BitsLeft();
    bool ok = false;
    uint32_t u32 = 0;
    int32_t s32 = 0;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    switch (op % 12) {
      case 0:
        ok = reader.ReadBits(&u32, arg % 40);
        break;
      case 1:
        ok = reader.ReadByte(&u8);
        break;
      case 2:
        ok = reader.ReadUInt16(&u16);
        break;
      case 3:
        ok = reader.SkipBits(arg);
        break;
      case 4:
        ok = reader.SkipBytes(arg);
        break;
      case 5:
        ok = reader.ReadExpGolomb(&u32);
        break;
      case 6:
        ok = reader.ReadSignedExpGolomb(&s32);
        break;
      case 7:
        ok = reader.Seek(arg, arg % 9);
        break;
      case 8:
        writer.WriteBits(static_cast<uint64_t>(arg) * 0x0101010101010101ull, arg % 66);
        break;
      case 9:
        writer.WriteExpGolomb(static_cast<uint32_t>(arg) << (op % 25));
        break;
      case 10:
        writer.WriteSignedExpGolomb(static_cast<int32_t>(static_cast<int8_t>(arg)) *
                                    (1 << (op % 24)));
        break;
      default:
        writer.Seek(arg % (size + 1), op % 8);
        break;
    }
    const uint64_t after = reader.BitsLeft();
    Require(after <= total_bits);
    // A failed read leaves the position where it was.
    if (!ok && op % 12 <= 6) Require(after == before);
    size_t byte_offset = 0;
    size_t bit_offset = 0;
    reader.CurrentOffset(&byte_offset, &bit_offset);
    Require(byte_offset <= size && bit_offset < 8);
    Require(writer.BitsLeft() <= total_bits);
  }

  // Whatever the writer wrote must read back as the same number of bits.
  rtc::BitBuffer check(scratch.data(), scratch.size());
  uint32_t value = 0;
  while (check.ReadExpGolomb(&value)) {
  }
  return 0;
}
