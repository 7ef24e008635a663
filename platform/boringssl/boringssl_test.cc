#include "platform/boringssl/boringssl.h"

#include <dlfcn.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "testing/test_environment.h"

namespace qovix {
namespace platform {
namespace {

std::string processMaps() {
  std::ifstream in("/proc/self/maps");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BoringSslTest, LinkedLibraryIsBoringSsl) {
  EXPECT_NE(std::string(cryptoLibraryVersion()).find("BoringSSL"), std::string::npos)
      << cryptoLibraryVersion();
}

// Two libcrypto builds in one process silently bind each other's symbols, so
// the product library must never bring OpenSSL 3 along.
TEST(BoringSslTest, ProductLibraryLoadsNoOpenSsl3) {
  std::string path = qovix::testing::buildDir() + "/libQovixStreamingKit.so";
  // Kept mapped after dlclose: libavcodec's dependencies allocate when they
  // load, and once unloaded LeakSanitizer could no longer see who holds that.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "setQovixSdkExternalSymbolLoader"), nullptr);
  std::string maps = processMaps();
  EXPECT_EQ(maps.find("libcrypto.so.3"), std::string::npos);
  EXPECT_EQ(maps.find("libssl.so.3"), std::string::npos);
  EXPECT_NE(maps.find("libcrypto.so.0"), std::string::npos);
  dlclose(handle);
}

}  // namespace
}  // namespace platform
}  // namespace qovix
