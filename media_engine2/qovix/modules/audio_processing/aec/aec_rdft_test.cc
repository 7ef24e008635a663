// The 128-point real FFT in its module and object forms.
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_rdft.h"
#include "media_engine2/webrtc/common_audio/ooura_rdft.h"
#include "media_engine2/webrtc/system_wrappers/source/cpu_features.h"

namespace webrtc {
namespace {

using Block = std::vector<float>;

// The three implementations under test, each as a forward and an inverse.
struct Form {
  const char* name;
  void (*forward)(float*);
  void (*inverse)(float*);
};

const OouraFft128& Portable() {
  static const OouraFft128 kFft(false);
  return kFft;
}
const OouraFft128& Sse2() {
  static const OouraFft128 kFft(true);
  return kFft;
}

std::vector<Form> Forms() {
  rdft128Init();
  return {
      {"module", rdft128Forward, rdft128Inverse},
      {"object portable", [](float* a) { Portable().Forward(a); },
       [](float* a) { Portable().Inverse(a); }},
      {"object sse2", [](float* a) { Sse2().Forward(a); }, [](float* a) { Sse2().Inverse(a); }},
  };
}

// The packing computed directly in double precision.
Block DirectForward(const Block& x) {
  Block out(128, 0.f);
  const double pi = std::acos(-1.0);
  for (int k = 0; k <= 64; ++k) {
    double re = 0;
    double im = 0;
    for (int j = 0; j < 128; ++j) {
      re += x[j] * std::cos(2 * pi * j * k / 128);
      im += x[j] * std::sin(2 * pi * j * k / 128);
    }
    if (k == 0) {
      out[0] = static_cast<float>(re);
    } else if (k == 64) {
      out[1] = static_cast<float>(re);
    } else {
      out[2 * k] = static_cast<float>(re);
      out[2 * k + 1] = static_cast<float>(im);
    }
  }
  return out;
}

Block RandomBlock(std::mt19937* rng, float scale) {
  std::uniform_real_distribution<float> dist(-scale, scale);
  Block b(128);
  for (float& v : b) v = dist(*rng);
  return b;
}

TEST(Rdft128Test, TwiddleTablesInBitReversedOrder) {
  const float expected_w[32] = {
      1,        0,        0.707107, 0.707107, 0.923880, 0.382683, 0.382683, 0.923880,
      0.980785, 0.195090, 0.555570, 0.831470, 0.831470, 0.555570, 0.195090, 0.980785,
      0.995185, 0.098017, 0.634393, 0.773010, 0.881921, 0.471397, 0.290285, 0.956940,
      0.956940, 0.290285, 0.471397, 0.881921, 0.773010, 0.634393, 0.098017, 0.995185};
  const float* w = rdft128TwiddleW();
  for (int i = 0; i < 32; ++i) EXPECT_NEAR(w[i], expected_w[i], 1e-6) << i;
  const float* c = rdft128TwiddleC();
  const double delta = std::atan(1.0) / 16;
  EXPECT_NEAR(c[0], std::cos(delta * 16), 1e-7);
  EXPECT_NEAR(c[16], std::cos(delta * 16) / 2, 1e-7);
  for (int j = 1; j < 16; ++j) {
    EXPECT_NEAR(c[j], std::cos(delta * j) / 2, 1e-7) << j;
    EXPECT_NEAR(c[32 - j], std::sin(delta * j) / 2, 1e-7) << j;
  }
}

TEST(Rdft128Test, KnownInputsGiveThePacking) {
  const double pi = std::acos(-1.0);
  struct Case {
    const char* name;
    Block input;
    Block expected;
  };
  std::vector<Case> cases;
  {
    Block impulse(128, 0.f);
    impulse[0] = 1.f;
    Block expected(128, 0.f);
    for (int k = 0; k < 64; ++k) expected[2 * k] = 1.f;
    expected[1] = 1.f;
    cases.push_back({"impulse", impulse, expected});
  }
  {
    Block expected(128, 0.f);
    expected[0] = 128 * 0.75f;
    cases.push_back({"dc", Block(128, 0.75f), expected});
  }
  {
    Block nyquist(128);
    for (int j = 0; j < 128; ++j) nyquist[j] = (j % 2 == 0) ? 1.f : -1.f;
    Block expected(128, 0.f);
    expected[1] = 128.f;
    cases.push_back({"nyquist", nyquist, expected});
  }
  {
    Block sine(128);
    for (int j = 0; j < 128; ++j) sine[j] = static_cast<float>(std::sin(2 * pi * j / 128));
    Block expected(128, 0.f);
    expected[3] = 64.f;  // the sine sum keeps its sign
    cases.push_back({"sine at bin 1", sine, expected});
  }
  {
    Block cosine(128);
    for (int j = 0; j < 128; ++j) cosine[j] = static_cast<float>(std::cos(2 * pi * 5 * j / 128));
    Block expected(128, 0.f);
    expected[10] = 64.f;
    cases.push_back({"cosine at bin 5", cosine, expected});
  }
  for (const Form& form : Forms()) {
    for (const Case& c : cases) {
      Block a = c.input;
      form.forward(a.data());
      for (int i = 0; i < 128; ++i) {
        ASSERT_NEAR(a[i], c.expected[i], 2e-4) << form.name << " " << c.name << " slot " << i;
      }
    }
  }
}

TEST(Rdft128Test, RandomBlocksMatchDirectSumsAndInvertTo64Times) {
  std::mt19937 rng(7);
  for (const Form& form : Forms()) {
    for (int trial = 0; trial < 20; ++trial) {
      const Block x = RandomBlock(&rng, 1000.f);
      const Block direct = DirectForward(x);
      Block a = x;
      form.forward(a.data());
      for (int i = 0; i < 128; ++i) {
        ASSERT_NEAR(a[i], direct[i], 0.05f) << form.name << " slot " << i;
      }
      form.inverse(a.data());
      for (int i = 0; i < 128; ++i) {
        ASSERT_NEAR(a[i], 64 * x[i], 64 * 1000 * 1e-5) << form.name << " sample " << i;
      }
    }
  }
}

TEST(Rdft128Test, Sse2AndPortableAgreeAndMatchGeneralOoura) {
  std::mt19937 rng(11);
  std::vector<int> ip(2 + 12, 0);
  std::vector<float> w(64, 0.f);
  for (int trial = 0; trial < 50; ++trial) {
    const Block x = RandomBlock(&rng, 32768.f);
    Block portable = x;
    Block sse2 = x;
    Block general = x;
    Portable().Forward(portable.data());
    Sse2().Forward(sse2.data());
    oouraRdft(128, 1, general.data(), ip.data(), w.data());
    for (int i = 0; i < 128; ++i) {
      const float tol = 1e-5f * (std::fabs(portable[i]) + 32768.f);
      ASSERT_NEAR(sse2[i], portable[i], tol) << "forward slot " << i;
      ASSERT_NEAR(general[i], portable[i], tol) << "general forward slot " << i;
    }
    Portable().Inverse(portable.data());
    Sse2().Inverse(sse2.data());
    oouraRdft(128, -1, general.data(), ip.data(), w.data());
    for (int i = 0; i < 128; ++i) {
      const float tol = 1e-5f * 64 * 32768.f;
      ASSERT_NEAR(sse2[i], portable[i], tol) << "inverse sample " << i;
      ASSERT_NEAR(general[i], portable[i], tol) << "general inverse sample " << i;
    }
  }
}

TEST(Rdft128Test, ObjectFollowsTheCpuQuery) {
  const CpuInfoFunction saved = g_cpu_info_query;
  g_cpu_info_query = [](int feature) { return feature == kSSE2 ? 0 : 1; };
  EXPECT_FALSE(OouraFft128().uses_sse2());
  g_cpu_info_query = [](int feature) { return feature == kSSE2 ? 1 : 0; };
#if defined(__SSE2__)
  EXPECT_TRUE(OouraFft128().uses_sse2());
#else
  EXPECT_FALSE(OouraFft128().uses_sse2());
#endif
  g_cpu_info_query = saved;
}

TEST(Rdft128Test, InitWhileOthersTransformLeavesResultsUnchanged) {
  rdft128Init();
  std::mt19937 rng(3);
  const Block x = RandomBlock(&rng, 100.f);
  Block reference = x;
  rdft128Forward(reference.data());
  std::thread initialiser([] {
    for (int i = 0; i < 200; ++i) rdft128Init();
  });
  for (int i = 0; i < 200; ++i) {
    Block a = x;
    rdft128Forward(a.data());
    ASSERT_EQ(a, reference) << "pass " << i;
  }
  initialiser.join();
}

}  // namespace
}  // namespace webrtc
