#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/dtmf_buffer.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/dtmf_tone_generator.h"

namespace webrtc {
namespace {

TEST(DtmfBufferTest, ParsesEventPayloads) {
  const uint8_t payload[] = {11, 0x80 | 0x40 | 10, 0x01, 0x40};
  DtmfEvent event;
  EXPECT_EQ(DtmfBuffer::kOK, DtmfBuffer::ParseEvent(1234, payload, 4, &event));
  EXPECT_EQ(11, event.event_no);
  EXPECT_TRUE(event.end_bit);
  EXPECT_EQ(10, event.volume);  // bit 6 ignored
  EXPECT_EQ(320, event.duration);
  EXPECT_EQ(1234u, event.timestamp);
  EXPECT_EQ(DtmfBuffer::kPayloadTooShort, DtmfBuffer::ParseEvent(1234, payload, 3, &event));
}

TEST(DtmfBufferTest, RejectsInvalidEvents) {
  DtmfBuffer buffer(8000);
  const DtmfEvent bad[] = {{0, 16, 0, 80, false},
                           {0, -1, 0, 80, false},
                           {0, 1, 64, 80, false},
                           {0, 1, 0, 0, false},
                           {0, 1, 0, 65536, false}};
  for (const DtmfEvent& event : bad) {
    EXPECT_EQ(DtmfBuffer::kInvalidEventParameters, buffer.InsertEvent(event));
  }
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(DtmfBuffer::kInvalidSampleRate, buffer.SetSampleRate(44100));
}

TEST(DtmfBufferTest, MergesUpdatesOfOneEventAndFreezesAtTheEnd) {
  DtmfBuffer buffer(8000);
  EXPECT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 5, 10, 160, false)));
  EXPECT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 5, 10, 400, false)));
  EXPECT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 5, 10, 320, false)));  // out of order
  EXPECT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 5, 10, 480, true)));
  EXPECT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 5, 10, 800, true)));  // after the end: frozen
  EXPECT_EQ(1u, buffer.Length());
  DtmfEvent out;
  ASSERT_TRUE(buffer.GetEvent(1000, &out));
  EXPECT_EQ(480, out.duration);
  EXPECT_TRUE(out.end_bit);
  // The last block of an ended event removes it.
  ASSERT_TRUE(buffer.GetEvent(1000 + 480 - 80, &out));
  EXPECT_TRUE(buffer.Empty());
}

TEST(DtmfBufferTest, OrdersByTimeThenNumber) {
  DtmfBuffer buffer(8000);
  buffer.InsertEvent(DtmfEvent(2000, 1, 0, 80, true));
  buffer.InsertEvent(DtmfEvent(1000, 5, 0, 80, true));
  buffer.InsertEvent(DtmfEvent(1000, 3, 0, 80, true));
  DtmfEvent out;
  ASSERT_TRUE(buffer.GetEvent(1000, &out));
  EXPECT_EQ(3, out.event_no);
  ASSERT_TRUE(buffer.GetEvent(1000, &out));
  EXPECT_EQ(5, out.event_no);
  ASSERT_TRUE(buffer.GetEvent(2000, &out));
  EXPECT_EQ(1, out.event_no);
  EXPECT_FALSE(buffer.GetEvent(500, &out));
}

TEST(DtmfBufferTest, ExtrapolatesUnendedEventsUpTo70Ms) {
  DtmfBuffer buffer(8000);
  buffer.InsertEvent(DtmfEvent(1000, 7, 0, 400, false));
  DtmfEvent out;
  EXPECT_TRUE(buffer.GetEvent(1000 + 400 + 560, &out));  // 70 ms past the duration
  EXPECT_FALSE(buffer.Empty());
  EXPECT_TRUE(buffer.GetEvent(1000 + 400 + 561, &out));  // past it: handed out once, removed
  EXPECT_TRUE(buffer.Empty());

  // The next event cuts the extrapolation short.
  buffer.InsertEvent(DtmfEvent(1000, 7, 0, 400, false));
  buffer.InsertEvent(DtmfEvent(1500, 8, 0, 400, false));
  ASSERT_TRUE(buffer.GetEvent(1600, &out));
  EXPECT_EQ(8, out.event_no);
  EXPECT_EQ(1u, buffer.Length());
}

TEST(DtmfBufferTest, KeepsAtMost64Events) {
  DtmfBuffer buffer(16000);
  for (uint32_t i = 0; i < 100; ++i) buffer.InsertEvent(DtmfEvent(i * 1000, 1, 0, 160, true));
  EXPECT_EQ(DtmfBuffer::kMaxEvents, buffer.Length());
  DtmfEvent out;
  EXPECT_FALSE(buffer.GetEvent(0, &out));  // the oldest were dropped
  EXPECT_TRUE(buffer.GetEvent(36000, &out));
}

// Goertzel power of `frequency` in `x`.
double Power(const std::vector<int16_t>& x, double frequency, int rate) {
  const double w = 2 * M_PI * frequency / rate;
  double s1 = 0, s2 = 0;
  for (int16_t v : x) {
    const double s = v + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST(DtmfToneGeneratorTest, CarriesTheEventsTwoFrequencies) {
  const int kLow[16] = {941, 697, 697, 697, 770, 770, 770, 852,
                        852, 852, 941, 941, 697, 770, 852, 941};
  const int kHigh[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                         1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
  for (int rate : {8000, 16000, 32000, 48000}) {
    for (int event = 0; event < 16; ++event) {
      DtmfToneGenerator generator;
      ASSERT_EQ(0, generator.Init(rate, event, 0));
      AudioMultiVector out(2);
      const size_t n = static_cast<size_t>(rate / 10);
      ASSERT_EQ(static_cast<int>(n), generator.Generate(n, &out));
      std::vector<int16_t> samples(n);
      out[0].CopyTo(n, 0, samples.data());
      const double low = Power(samples, kLow[event], rate);
      const double high = Power(samples, kHigh[event], rate);
      const double other = Power(samples, 1000, rate);
      EXPECT_GT(low, 100 * other) << rate << " " << event;
      EXPECT_GT(high, low) << rate << " " << event;  // the low tone is 3 dB down
      EXPECT_EQ(out[0][n / 2], out[1][n / 2]);
    }
  }
}

TEST(DtmfToneGeneratorTest, ParameterChecks) {
  DtmfToneGenerator generator;
  AudioMultiVector out(1);
  EXPECT_EQ(DtmfToneGenerator::kNotInitialized, generator.Generate(80, &out));
  EXPECT_EQ(DtmfToneGenerator::kParameterError, generator.Init(8000, 16, 0));
  EXPECT_EQ(DtmfToneGenerator::kParameterError, generator.Init(8000, 1, 64));
  EXPECT_FALSE(generator.initialized());
  ASSERT_EQ(0, generator.Init(8000, 1, 63));
  EXPECT_EQ(DtmfToneGenerator::kParameterError, generator.Generate(80, nullptr));
  generator.Reset();
  EXPECT_FALSE(generator.initialized());
}

}  // namespace
}  // namespace webrtc
