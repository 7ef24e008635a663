// The video frame FEC (RSFEC) against ISA-L on the same data: k data rows of
// 1400 bytes with m parity rows, for k = 10, m = 3 and k = 30, m = 10.
// Encoding: RsfecEncoder::EncodeRows beside ISA-L's ec_encode_data_base
// (its portable code) and ec_encode_data (its SIMD code). Decoding with the
// first m data rows lost: RsfecDecoder::DecodePackets beside ISA-L's
// gf_invert_matrix plus ec_encode_data_base over the surviving rows.
#include <isa-l/erasure_code.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"

namespace {

constexpr int kRowBytes = 1400;

struct Shape {
  int k, m;
};
constexpr Shape kShapes[] = {{10, 3}, {30, 10}};

std::vector<std::vector<uint8_t>> randomRows(int count) {
  std::mt19937 rng(count);
  std::vector<std::vector<uint8_t>> rows(count, std::vector<uint8_t>(kRowBytes));
  for (auto& row : rows) {
    for (auto& b : row) b = static_cast<uint8_t>(rng());
  }
  return rows;
}

void BM_Encode_Qovix(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), m = static_cast<int>(state.range(1));
  webrtc::RsfecEncoder encoder;
  const auto rows = randomRows(k);
  for (int i = 0; i < k; ++i) std::memcpy(encoder.Row(i), rows[i].data(), kRowBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoder.EncodeRows(k, m, kRowBytes, 0));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * k * kRowBytes);
}

// ISA-L's systematic Reed-Solomon matrix and its expanded tables.
struct IsaCode {
  IsaCode(int k, int m) : k(k), m(m), matrix((k + m) * k), tables(32 * k * m) {
    gf_gen_rs_matrix(matrix.data(), k + m, k);
    ec_init_tables(k, m, &matrix[k * k], tables.data());
  }
  int k, m;
  std::vector<uint8_t> matrix;
  std::vector<uint8_t> tables;
};

// k random data rows, m parity rows and ISA-L's pointer arrays over them.
struct IsaRows {
  IsaRows(int k, int m) : data(randomRows(k)), parity(m, std::vector<uint8_t>(kRowBytes)) {
    for (auto& row : data) src.push_back(row.data());
    for (auto& row : parity) dst.push_back(row.data());
  }
  std::vector<std::vector<uint8_t>> data;
  std::vector<std::vector<uint8_t>> parity;
  std::vector<uint8_t*> src;
  std::vector<uint8_t*> dst;
};

template <bool kSimd>
void BM_Encode_IsaL(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), m = static_cast<int>(state.range(1));
  IsaCode code(k, m);
  IsaRows rows(k, m);
  std::vector<uint8_t*>& src = rows.src;
  std::vector<uint8_t*>& dst = rows.dst;
  for (auto _ : state) {
    if (kSimd) {
      ec_encode_data(kRowBytes, k, m, code.tables.data(), src.data(), dst.data());
    } else {
      ec_encode_data_base(kRowBytes, k, m, code.tables.data(), src.data(), dst.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * k * kRowBytes);
}

void BM_Decode_Qovix(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), m = static_cast<int>(state.range(1));
  webrtc::RsfecEncoder encoder;
  // Equal-length rows, as a generic frame carries them.
  const auto rows = randomRows(k);
  for (int i = 0; i < k; ++i) std::memcpy(encoder.Row(i), rows[i].data(), kRowBytes);
  encoder.EncodeRows(k, m, kRowBytes, 0);
  std::vector<std::vector<uint8_t>> packets;
  for (int i = m; i < k + m; ++i) packets.emplace_back(encoder.Row(i), encoder.Row(i) + kRowBytes);
  webrtc::RsfecDecoder decoder;
  for (auto _ : state) {
    std::list<webrtc::RsfecPacketRef> list;
    for (int i = 0; i < k; ++i) {
      list.push_back({packets[i].data(), kRowBytes, static_cast<uint32_t>(m + i)});
    }
    benchmark::DoNotOptimize(decoder.DecodePackets(&list, k + m, m, /*equal_length=*/true));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * k * kRowBytes);
}

void BM_Decode_IsaL(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), m = static_cast<int>(state.range(1));
  IsaCode code(k, m);
  IsaRows rows(k, m);
  std::vector<uint8_t*>& src = rows.src;
  std::vector<uint8_t*>& dst = rows.dst;
  ec_encode_data_base(kRowBytes, k, m, code.tables.data(), src.data(), dst.data());
  // Rows m .. k + m - 1 survive: data m .. k - 1, then every parity row.
  std::vector<uint8_t*> survivors;
  for (int i = m; i < k; ++i) survivors.push_back(src[i]);
  for (int j = 0; j < m; ++j) survivors.push_back(dst[j]);
  std::vector<std::vector<uint8_t>> rebuilt(m, std::vector<uint8_t>(kRowBytes));
  std::vector<uint8_t*> out;
  for (auto& row : rebuilt) out.push_back(row.data());
  std::vector<uint8_t> sub(k * k), inverse(k * k), decode(k * m), tables(32 * k * m);
  for (auto _ : state) {
    for (int r = 0; r < k; ++r) std::memcpy(&sub[r * k], &code.matrix[(m + r) * k], k);
    gf_invert_matrix(sub.data(), inverse.data(), k);
    std::memcpy(decode.data(), inverse.data(), k * m);  // rows of the lost data 0 .. m - 1
    ec_init_tables(k, m, decode.data(), tables.data());
    ec_encode_data_base(kRowBytes, k, m, tables.data(), survivors.data(), out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * k * kRowBytes);
}

std::string benchName(const char* kind, const Shape& shape) {
  return std::string(kind) + "/" + std::to_string(shape.k) + "_" + std::to_string(shape.m);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Shape& shape : kShapes) {
    const std::vector<int64_t> args = {shape.k, shape.m};
    benchmark::RegisterBenchmark(benchName("encode_qovix", shape).c_str(), BM_Encode_Qovix)
        ->Args(args)
        ->Repetitions(qovix::bench::repetitions(5));
    benchmark::RegisterBenchmark(benchName("encode_isal_base", shape).c_str(),
                                 BM_Encode_IsaL<false>)
        ->Args(args)
        ->Repetitions(qovix::bench::repetitions(5));
    benchmark::RegisterBenchmark(benchName("encode_isal_simd", shape).c_str(), BM_Encode_IsaL<true>)
        ->Args(args)
        ->Repetitions(qovix::bench::repetitions(5));
    benchmark::RegisterBenchmark(benchName("decode_qovix", shape).c_str(), BM_Decode_Qovix)
        ->Args(args)
        ->Repetitions(qovix::bench::repetitions(5));
    benchmark::RegisterBenchmark(benchName("decode_isal_base", shape).c_str(), BM_Decode_IsaL)
        ->Args(args)
        ->Repetitions(qovix::bench::repetitions(5));
  }
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const std::string& ours, const std::string& peer) {
    const double rate = reporter.rate(peer);
    return rate > 0 ? reporter.rate(ours) / rate : 0.0;
  };
  for (const Shape& shape : kShapes) {
    const std::string tag = std::to_string(shape.k) + "_" + std::to_string(shape.m);
    std::printf("ratio rsfec_encode_%s_vs_isal_base %.2f goal >= 0.8\n", tag.c_str(),
                ratio(benchName("encode_qovix", shape), benchName("encode_isal_base", shape)));
    std::printf("ratio rsfec_decode_%s_vs_isal_base %.2f goal >= 0.5\n", tag.c_str(),
                ratio(benchName("decode_qovix", shape), benchName("decode_isal_base", shape)));
    std::printf("rsfec_encode_%s_vs_isal_simd %.2f (no goal)\n", tag.c_str(),
                ratio(benchName("encode_qovix", shape), benchName("encode_isal_simd", shape)));
  }
  benchmark::Shutdown();
  return 0;
}
