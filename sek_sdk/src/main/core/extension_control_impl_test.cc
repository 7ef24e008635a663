#include "sek_sdk/src/main/core/extension_control_impl.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/raw_pixel_buffer.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

class NamedProvider : public IExtensionProvider {
 public:
  explicit NamedProvider(std::string name) : name(std::move(name)) {}
  qovix_refptr<IAudioFilter> createAudioFilter(const char*) override { return nullptr; }
  qovix_refptr<IVideoFilter> createVideoFilter(const char*) override { return nullptr; }
  qovix_refptr<IVideoSinkBase> createVideoSink(const char*) override { return nullptr; }
  const std::string name;
};

qovix_refptr<IExtensionProvider> makeProvider(const std::string& name) {
  return qovix_refptr<IExtensionProvider>(new ::rtc::RefCountedObject<NamedProvider>(name));
}

std::string nameOf(const qovix_refptr<IExtensionProvider>& provider) {
  return provider ? static_cast<NamedProvider*>(provider.get())->name : "none";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command; its exit status (127 when the program is missing)
// and its output.
int runCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[512];
  size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output->append(chunk, read);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void fillPattern(ExtensionVideoFrame* frame, uint8_t seed) {
  for (size_t i = 0; i < frame->dataSize(); ++i)
    frame->mutableData()[i] = static_cast<uint8_t>(seed + i * 7);
}

class ExtensionControlImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    control_ = ExtensionControlImpl::create();
  }
  void TearDown() override {
    ExtensionControlImpl::releaseInstance();
    commons::uninitUtilities();
  }
  ExtensionControlImpl* control_ = nullptr;
};

TEST_F(ExtensionControlImplTest, ProvidersRegisterOncePerName) {
  struct Row {
    const char* name;
    const char* step;  // "add" or "remove"
    const char* provider;
    int result;
    const char* found;  // what findExtension(name) gives afterwards
  };
  const Row rows[] = {
      {"io.qovix.builtin", "add", "first", 0, "first"},
      {"io.qovix.builtin", "add", "second", -19, "first"},
      {"vendor.b", "add", "b", 0, "b"},
      {"", "add", "x", -2, "none"},
      {nullptr, "add", "x", -2, "none"},
      {"vendor.c", "add", nullptr, -2, "none"},
      {"vendor.none", "remove", nullptr, -3, "none"},
      {"", "remove", nullptr, -2, "none"},
      {nullptr, "remove", nullptr, -2, "none"},
      {"vendor.b", "remove", nullptr, 0, "none"},
      {"vendor.b", "remove", nullptr, -3, "none"},
      {"IO.QOVIX.BUILTIN", "remove", nullptr, -3, "none"},
      {"io.qovix.builtin", "add", "third", -19, "first"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.step) + " " + (row.name != nullptr ? row.name : "null"));
    int result = 0;
    if (std::string(row.step) == "add") {
      result = control_->addProvider(
          row.name, row.provider != nullptr ? makeProvider(row.provider) : nullptr);
    } else {
      result = control_->removeProvider(row.name);
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(nameOf(control_->findExtension(row.name)), row.found);
  }
  // The media node factory's lookup reaches the same map.
  EXPECT_EQ(nameOf(lookupExtensionProvider(control_, nullptr)), "first");
}

TEST_F(ExtensionControlImplTest, FramesAreMadeOnlyWithABuffer) {
  struct Row {
    int kind;
    int format;
    int width;
    int height;
    bool made;
  };
  const Row rows[] = {
      {1, 1, 16, 16, false}, {2, 0, 16, 16, false}, {2, 7, 16, 16, false}, {2, -1, 16, 16, false},
      {2, 1, 0, 16, false},  {2, 1, 16, 16, true},  {3, 2, 16, 8, true},   {0, 3, 16, 8, true},
      {9, 4, 16, 8, true},   {2, 5, 4, 4, true},    {2, 6, 4, 4, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.kind) + " " + std::to_string(row.format));
    qovix_refptr<ExtensionVideoFrame> frame =
        control_->makeVideoFrame(row.kind, row.format, row.width, row.height);
    ASSERT_EQ(frame != nullptr, row.made);
    if (!frame) continue;
    EXPECT_EQ(frame->frameKind(), row.kind);
    EXPECT_EQ(frame->pixelFormat(), row.format);
    EXPECT_EQ(frame->dataSize(), webrtc::RawPixelBlockSize(row.format, row.width, row.height));
    EXPECT_NE(frame->mutableData(), nullptr);
  }
  testing::LogCapture capture;
  EXPECT_EQ(control_->makeVideoFrame(2, 9, 16, 16), nullptr);
  EXPECT_EQ(capture.count("[Extension]: no video frame of pixel format 9"), 1);
}

TEST_F(ExtensionControlImplTest, DuplicatesCarryShapeAttributesAndBytes) {
  EXPECT_EQ(control_->duplicateVideoFrame(nullptr), nullptr);
  for (int format = 1; format <= 6; ++format) {
    SCOPED_TRACE(format);
    qovix_refptr<ExtensionVideoFrame> source = control_->makeVideoFrame(3, format, 32, 18);
    ASSERT_TRUE(source);
    fillPattern(source.get(), static_cast<uint8_t>(format));
    source->setAttribute32(-5);
    source->setAttribute64(int64_t{1} << 40);
    qovix_refptr<ExtensionVideoFrame> copy = control_->duplicateVideoFrame(source.get());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), source.get());
    EXPECT_EQ(copy->frameKind(), 3);
    EXPECT_EQ(copy->pixelFormat(), format);
    EXPECT_EQ(copy->width(), 32);
    EXPECT_EQ(copy->height(), 18);
    EXPECT_EQ(copy->attribute32(), -5);
    EXPECT_EQ(copy->attribute64(), int64_t{1} << 40);
    ASSERT_EQ(copy->dataSize(), source->dataSize());
    EXPECT_EQ(std::string(copy->data(), copy->data() + copy->dataSize()),
              std::string(source->data(), source->data() + source->dataSize()));
  }
}

TEST_F(ExtensionControlImplTest, FramesReplaceFilesWhole) {
  testing::ScopedTempDir folder("qovix_extension");
  const std::string path = folder.file("frame.yuv");
  qovix_refptr<ExtensionVideoFrame> frame = control_->makeVideoFrame(2, 1, 64, 48);
  ASSERT_TRUE(frame);
  fillPattern(frame.get(), 11);
  const std::string bytes(frame->data(), frame->data() + frame->dataSize());
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(frame->dataSize() * 2, 'o');
  }
  EXPECT_EQ(control_->writeFrameToFile(nullptr, path.c_str()), -2);
  EXPECT_EQ(control_->writeFrameToFile(frame.get(), nullptr), -2);
  EXPECT_EQ(control_->writeFrameToFile(frame.get(), folder.file("none/frame.yuv").c_str()), -2);
  ASSERT_EQ(control_->writeFrameToFile(frame.get(), path.c_str()), 0);
  EXPECT_EQ(readFile(path), bytes) << "the longer old file is replaced, not overwritten in place";

  // ffmpeg reads the file as one raw I420 picture equal to the source.
  const std::string reference = folder.file("reference.yuv");
  {
    std::ofstream out(reference, std::ios::binary);
    out << bytes;
  }
  auto md5s = [](const std::string& file) {
    std::string output;
    const int status = runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s 64x48 -i " +
            file + " -f framemd5 - 2>&1",
        &output);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> sums;
    size_t at = 0;
    while (at < output.size()) {
      size_t end = output.find('\n', at);
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(at, end - at);
      if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
      at = end + 1;
    }
    return sums;
  };
  const std::vector<std::string> written = md5s(path);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written, md5s(reference));

  // A target that cannot be replaced (a folder) fails and leaves no
  // temporary file behind.
  const std::string taken = folder.file("taken");
  ASSERT_EQ(::mkdir(taken.c_str(), 0755), 0);
  EXPECT_EQ(control_->writeFrameToFile(frame.get(), taken.c_str()), -1);
  EXPECT_EQ(::rmdir(taken.c_str()), 0) << "nothing left inside, nothing beside";
}

TEST_F(ExtensionControlImplTest, AFailedWriteIsReportedAndKeepsTheOldFile) {
  testing::ScopedTempDir folder("qovix_extension");
  const std::string path = folder.file("frame.rgba");
  {
    std::ofstream old(path, std::ios::binary);
    old << "old";
  }
  qovix_refptr<ExtensionVideoFrame> frame = control_->makeVideoFrame(2, 5, 64, 64);
  ASSERT_TRUE(frame);
  // Files of this process may not grow past 1 KiB for the write: it fails
  // part way (EFBIG instead of the signal).
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  struct rlimit small = limit;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = control_->writeFrameToFile(frame.get(), path.c_str());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(readFile(path), "old");
}

TEST_F(ExtensionControlImplTest, TheInstanceGoesAndComesBackEmpty) {
  EXPECT_EQ(ExtensionControlImpl::getInstance(), control_);
  EXPECT_EQ(ExtensionControlImpl::create(), control_) << "one per process";
  ASSERT_EQ(control_->addProvider("vendor", makeProvider("p")), 0);
  ExtensionControlImpl::releaseInstance();
  EXPECT_EQ(ExtensionControlImpl::getInstance(), nullptr);
  ExtensionControlImpl::releaseInstance();
  control_ = ExtensionControlImpl::create();
  ASSERT_NE(control_, nullptr);
  EXPECT_EQ(ExtensionControlImpl::getInstance(), control_);
  EXPECT_EQ(nameOf(control_->findExtension("vendor")), "none");

  ExtensionControlFlags flags;
  control_->getFlags(&flags);
  EXPECT_EQ(flags.first, 1);
  EXPECT_EQ(flags.second, 1);
  control_->releaseIdleFrameBuffers(1);
  control_->releaseIdleFrameBuffers(2);
}

TEST_F(ExtensionControlImplTest, LogLevelsFollowThePublicLevels) {
  testing::LogCapture capture(0xFFFF);
  for (int level : {1, 2, 4, 8, 0, 3, 16}) {
    EXPECT_EQ(control_->logMessage(level, ("level " + std::to_string(level)).c_str()), 0);
  }
  EXPECT_EQ(control_->logMessage(1, nullptr), 0);
  for (int level : {1, 2, 4, 8}) {
    EXPECT_EQ(capture.count("[Extension]: level " + std::to_string(level)), 1) << level;
  }
  for (int level : {0, 3, 16}) {
    EXPECT_EQ(capture.count("[Extension]: level " + std::to_string(level)), 0) << level;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
