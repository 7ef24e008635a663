// JsonDocument against bare cJSON on a parameter/configuration document of the
// kind the SDK parses (setParameters texts, remote configuration documents).
// Each operation runs both ways in the same process; at the end the program
// prints JsonDocument's throughput as a fraction of cJSON's (goal: >= 0.9),
// taken from paired rounds (see printRatios).
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/utils/json/json_document.h"

namespace {

using qovix::commons::JsonDocument;

std::string makeConfigDocument() {
  std::string doc =
      "{\"rtc.video.encoder\":{\"codec\":\"h264\",\"width\":1280,\"height\":720,\"fps\":30,"
      "\"min_bitrate\":200,\"max_bitrate\":2260,\"degradation\":\"balanced\",\"hw\":true},"
      "\"rtc.audio.profile\":{\"scenario\":3,\"sample_rate\":48000,\"channels\":2,\"aec\":true,"
      "\"ns_level\":2,\"agc\":false,\"gain\":0.85},";
  doc += "\"rtc.ap_list\":[";
  for (int i = 0; i < 12; ++i) {
    doc += (i ? "," : "") + std::string("\"10.") + std::to_string(i) + "." +
           std::to_string(40 + i) + ".7\"";
  }
  doc +=
      "],\"rtc.ap_port\":8443,\"rtc.enable_crypto_access\":true,\"rtc.join_channel_timeout\":"
      "10000,";
  doc += "\"che.video.tuning\":[";
  for (int i = 0; i < 16; ++i) {
    doc += (i ? "," : "") + std::string("{\"level\":") + std::to_string(i) +
           ",\"qp_min\":" + std::to_string(20 + i) + ",\"qp_max\":" + std::to_string(40 + i) +
           ",\"ratio\":" + std::to_string(0.5 + i / 32.0) + ",\"name\":\"tier-" +
           std::to_string(i) + "\",\"enabled\":" + (i % 2 ? "true" : "false") + "}";
  }
  doc += "],\"report\":{\"rules\":[";
  for (int i = 0; i < 10; ++i) {
    doc +=
        (i ? "," : "") + std::string("{\"space\":") + std::to_string(1000 + i) +
        ",\"event\":\"call.quality\",\"sample\":0.1,\"fields\":[\"uid\",\"cid\",\"rtt\",\"loss\"]}";
  }
  doc +=
      "]},\"rtc.log_filter\":2063,\"rtc.log_size\":524288,\"rtc.app_name\":\"Qovix \\\"demo\\\" "
      "\\u00e9\","
      "\"rtc.area_code\":4294967295,\"rtc.local_ip\":null}";
  return doc;
}

const std::string& configDocument() {
  static const std::string* doc = new std::string(makeConfigDocument());
  return *doc;
}

const char* const kReadKeys[] = {
    "rtc.ap_port",   "rtc.log_filter", "rtc.log_size", "rtc.join_channel_timeout",
    "rtc.area_code", "RTC.AP_PORT",    "rtc.missing"};

void BM_Parse_cJSON(benchmark::State& state) {
  const std::string& text = configDocument();
  for (auto _ : state) {
    cJSON* root = cJSON_Parse(text.c_str());
    benchmark::DoNotOptimize(root);
    cJSON_Delete(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse_JsonDocument(benchmark::State& state) {
  const std::string& text = configDocument();
  for (auto _ : state) {
    JsonDocument doc(text);
    benchmark::DoNotOptimize(doc.root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Print_cJSON(benchmark::State& state) {
  cJSON* root = cJSON_Parse(configDocument().c_str());
  for (auto _ : state) {
    char* printed = cJSON_PrintUnformatted(root);
    benchmark::DoNotOptimize(printed);
    cJSON_free(printed);
  }
  cJSON_Delete(root);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * configDocument().size()));
}

void BM_Print_JsonDocument(benchmark::State& state) {
  JsonDocument doc(configDocument());
  for (auto _ : state) {
    std::string printed = doc.toString();
    benchmark::DoNotOptimize(printed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * configDocument().size()));
}

void BM_ParsePrint_cJSON(benchmark::State& state) {
  const std::string& text = configDocument();
  for (auto _ : state) {
    cJSON* root = cJSON_Parse(text.c_str());
    char* printed = cJSON_PrintUnformatted(root);
    benchmark::DoNotOptimize(printed);
    cJSON_free(printed);
    cJSON_Delete(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParsePrint_JsonDocument(benchmark::State& state) {
  const std::string& text = configDocument();
  for (auto _ : state) {
    JsonDocument doc(text);
    std::string printed = doc.toString();
    benchmark::DoNotOptimize(printed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Typed reads by name, as a parameter handler does them.
void BM_Read_cJSON(benchmark::State& state) {
  cJSON* root = cJSON_Parse(configDocument().c_str());
  for (auto _ : state) {
    int64_t sum = 0;  // the document's numbers add past an int
    for (const char* key : kReadKeys) {
      const cJSON* item = cJSON_GetObjectItem(root, key);
      if (cJSON_IsNumber(item)) sum += item->valueint;
    }
    benchmark::DoNotOptimize(sum);
  }
  cJSON_Delete(root);
}

void BM_Read_JsonDocument(benchmark::State& state) {
  JsonDocument doc(configDocument());
  for (auto _ : state) {
    int64_t sum = 0;
    for (const char* key : kReadKeys) sum += doc.getInt(key, 0);
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_Parse_cJSON);
BENCHMARK(BM_Parse_JsonDocument);
BENCHMARK(BM_Print_cJSON);
BENCHMARK(BM_Print_JsonDocument);
BENCHMARK(BM_ParsePrint_cJSON);
BENCHMARK(BM_ParsePrint_JsonDocument);
BENCHMARK(BM_Read_cJSON);
BENCHMARK(BM_Read_JsonDocument);

// The lines come from pairs of rounds (qovix::bench::pairedStepsRatio): each
// pair runs one side's operation kRoundSteps times right after the other's,
// on thread processor time, and the line is the median of kRounds pairs.
// The benchmarks above, run one after the other, swing by more than the
// gap to the goal on a shared machine (json_parse_print 0.66 to 1.17 over
// six consecutive runs at load 23), since each side meets another moment's
// load.
constexpr int kRoundSteps = 200;
constexpr int kRounds = 41;

void printRatios() {
  const std::string& text = configDocument();
  cJSON* const bare_root = cJSON_Parse(text.c_str());
  const JsonDocument our_doc(text);
  struct Line {
    const char* name;
    std::function<void()> ours;
    std::function<void()> bare;
  };
  const Line lines[] = {
      {"json_parse",
       [&] {
         JsonDocument doc(text);
         benchmark::DoNotOptimize(doc.root());
       },
       [&] {
         cJSON* root = cJSON_Parse(text.c_str());
         benchmark::DoNotOptimize(root);
         cJSON_Delete(root);
       }},
      {"json_print",
       [&] {
         std::string printed = our_doc.toString();
         benchmark::DoNotOptimize(printed.data());
       },
       [&] {
         char* printed = cJSON_PrintUnformatted(bare_root);
         benchmark::DoNotOptimize(printed);
         cJSON_free(printed);
       }},
      {"json_parse_print",
       [&] {
         JsonDocument doc(text);
         std::string printed = doc.toString();
         benchmark::DoNotOptimize(printed.data());
       },
       [&] {
         cJSON* root = cJSON_Parse(text.c_str());
         char* printed = cJSON_PrintUnformatted(root);
         benchmark::DoNotOptimize(printed);
         cJSON_free(printed);
         cJSON_Delete(root);
       }},
      {"json_read",
       [&] {
         int64_t sum = 0;
         for (const char* key : kReadKeys) sum += our_doc.getInt(key, 0);
         benchmark::DoNotOptimize(sum);
       },
       [&] {
         int64_t sum = 0;
         for (const char* key : kReadKeys) {
           const cJSON* item = cJSON_GetObjectItem(bare_root, key);
           if (cJSON_IsNumber(item)) sum += item->valueint;
         }
         benchmark::DoNotOptimize(sum);
       }},
  };
  std::printf("\nJsonDocument throughput / bare cJSON throughput (median of paired rounds):\n");
  for (const Line& line : lines) {
    // Reads are about a hundred times quicker than a parse: more of them a round.
    const int steps = std::strcmp(line.name, "json_read") == 0 ? kRoundSteps * 100 : kRoundSteps;
    const double ratio = qovix::bench::pairedStepsRatio(kRounds, steps, line.ours, line.bare);
    std::printf("ratio %s %.2f goal >= 0.90\n", line.name, ratio);
  }
  cJSON_Delete(bare_root);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("document: %zu bytes\n", configDocument().size());
  benchmark::RunSpecifiedBenchmarks();
  printRatios();
  benchmark::Shutdown();
  return 0;
}
