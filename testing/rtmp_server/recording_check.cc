#include "testing/rtmp_server/recording_check.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {
namespace {

constexpr std::chrono::seconds kPeerLimit{120};

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "key=value" lines of ffprobe's default writer, first stream of each kind.
void readStreams(const std::string& text, RecordingDecode* out, bool* has_video, bool* has_audio) {
  std::istringstream lines(text);
  std::string line;
  std::string kind;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "codec_type") {
      kind = value;
      continue;
    }
    const bool first_video = kind == "video" && !*has_video;
    const bool first_audio = kind == "audio" && !*has_audio;
    if (first_video && key == "width") out->width = std::atoi(value.c_str());
    if (first_video && key == "height") {
      out->height = std::atoi(value.c_str());
      *has_video = true;
    }
    if (first_audio && key == "sample_rate") out->sampleRate = std::atoi(value.c_str());
    if (first_audio && key == "channels") {
      out->channels = std::atoi(value.c_str());
      *has_audio = true;
    }
  }
}

}  // namespace

RecordingDecode decodeRecording(const std::string& path, const std::string& folder) {
  RecordingDecode out;
  const PeerRun probe =
      runPeer({"ffprobe", "-v", "error", "-show_entries",
               "stream=codec_type,width,height,sample_rate,channels", "-of", "default=nw=1", path},
              kPeerLimit);
  if (probe.exit_code != 0) {
    out.failure = "ffprobe: " + probe.error_output;
    return out;
  }
  bool has_video = false;
  bool has_audio = false;
  readStreams(probe.output, &out, &has_video, &has_audio);
  // The whole file, every stream, as a player decodes it.
  const PeerRun full =
      runPeer({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, kPeerLimit);
  if (full.exit_code != 0) out.failure = "ffmpeg exit " + std::to_string(full.exit_code);
  out.errors = full.error_output;
  // Each picture once, as decoded (no frame rate conversion), and the audio.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", path};
  const std::string pictures = folder + "/decoded.yuv";
  const std::string samples = folder + "/decoded.pcm";
  if (has_video) {
    argv.insert(argv.end(), {"-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                             "-pix_fmt", "yuv420p", "-y", pictures});
  }
  if (has_audio) {
    argv.insert(argv.end(), {"-map", "0:a:0", "-ac", "1", "-f", "s16le", "-y", samples});
  }
  if (!has_video && !has_audio) {
    out.failure = "no audio or video stream";
    return out;
  }
  const PeerRun raw = runPeer(argv, kPeerLimit);
  if (raw.exit_code != 0) {
    out.failure = "ffmpeg (raw): " + raw.error_output;
    return out;
  }
  if (has_video && out.width > 0 && out.height > 0) {
    std::vector<char> bytes = fileBytes(pictures);
    const size_t picture = static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3 / 2;
    out.videoFrames = static_cast<int>(bytes.size() / picture);
    out.pictures.assign(bytes.begin(),
                        bytes.begin() + static_cast<long>(out.videoFrames * picture));
  }
  if (has_audio) {
    const std::vector<char> bytes = fileBytes(samples);
    out.audio.resize(bytes.size() / 2);
    for (size_t i = 0; i < out.audio.size(); ++i) {
      out.audio[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
  }
  return out;
}

double picturePsnr(const uint8_t* a, const uint8_t* b, size_t size) {
  double error = 0;
  for (size_t i = 0; i < size; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    error += d * d;
  }
  if (error == 0 || size == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(size) / error);
}

PictureMatch matchPictures(const RecordingDecode& decoded,
                           const std::function<std::vector<uint8_t>(int index)>& source,
                           int search) {
  PictureMatch match;
  if (decoded.videoFrames == 0) return match;
  const size_t picture =
      static_cast<size_t>(decoded.width) * static_cast<size_t>(decoded.height) * 3 / 2;
  double best = -1;
  for (int i = 0; i < search; ++i) {
    const std::vector<uint8_t> candidate = source(i);
    if (candidate.size() != picture) return match;
    const double psnr = picturePsnr(decoded.pictures.data(), candidate.data(), picture);
    if (psnr > best) {
      best = psnr;
      match.firstSource = i;
    }
  }
  match.worstPsnr = 99;
  double total = 0;
  for (int k = 0; k < decoded.videoFrames; ++k) {
    const std::vector<uint8_t> expected = source(match.firstSource + k);
    const double psnr = picturePsnr(decoded.pictures.data() + static_cast<size_t>(k) * picture,
                                    expected.data(), picture);
    match.worstPsnr = std::min(match.worstPsnr, psnr);
    total += psnr;
    ++match.compared;
  }
  match.averagePsnr = total / match.compared;
  return match;
}

}  // namespace testing
}  // namespace qovix
