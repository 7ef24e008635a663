// Loads the built product library as an application would and calls its C
// entry points by name.
#include <dlfcn.h>

#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/config/parameter.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "testing/test_environment.h"

namespace qovix {
namespace {

using base::IParameter;
using base::ParameterEngine;
using base::ParameterValue;

class ProductLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = qovix::testing::buildDir() + "/libQovixStreamingKit.so";
    // Kept mapped after dlclose: libavcodec's dependencies allocate when they
    // load, and once unloaded LeakSanitizer could no longer see who holds that.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  template <typename F>
  F symbol(const char* name) {
    void* address = dlsym(handle_, name);
    EXPECT_NE(address, nullptr) << name << ": " << dlerror();
    return reinterpret_cast<F>(address);
  }

  void* handle_ = nullptr;
};

TEST_F(ProductLibraryTest, VersionAndErrorTexts) {
  auto version = symbol<const char* (*)(int*)>("getQovixSdkVersion");
  auto describe = symbol<const char* (*)(int)>("getQovixSdkErrorDescription");
  ASSERT_NE(version, nullptr);
  ASSERT_NE(describe, nullptr);
  int build = 0;
  EXPECT_STREQ(version(&build), "1.1.2");
  EXPECT_EQ(build, 70376);
  EXPECT_STREQ(version(nullptr), "1.1.2");
  EXPECT_STREQ(describe(109), "channel key expired");
  EXPECT_STREQ(describe(-109), "");
}

TEST_F(ProductLibraryTest, ConfigEngineThroughItsVirtualInterface) {
  auto create = symbol<ParameterEngine* (*)()>("createQovixConfigEngine");
  ASSERT_NE(create, nullptr);
  ParameterEngine* engine = create();
  ParameterEngine* other = create();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(engine, other);

  // Empty: every key is refused, malformed text is the wrong kind.
  EXPECT_EQ(engine->setParameters("{\"rtc.a\":1}"), -4);
  EXPECT_EQ(engine->setParameters("[1]"), -2);
  EXPECT_EQ(engine->getParameter("rtc.a"), nullptr);

  IParameter* item = engine->createParameter("rtc.a", base::kParameterInt, base::kParameterPlain);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(engine->getParameter("rtc.a"), item);
  EXPECT_EQ(other->getParameter("rtc.a"), nullptr);
  EXPECT_EQ(engine->setParameters("{\"rtc.a\":42}"), 0);
  ParameterValue value;
  ASSERT_TRUE(item->getValue(value));
  EXPECT_EQ(value.type, base::kParameterInt);
  EXPECT_EQ(value.intValue, 42);

  item->release();
  EXPECT_EQ(engine->getParameter("rtc.a"), nullptr);
  delete engine;
  delete other;
}

// The service through the exported name and its virtual interface only, as
// an application that loads the library sees it. The library stays loaded:
// its workers run until the process ends.
TEST(ProductLibraryServiceTest, ServiceThroughTheExportedName) {
  std::string path = qovix::testing::buildDir() + "/libQovixStreamingKit.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Create = base::QovixService* (*)();
  auto create = reinterpret_cast<Create>(dlsym(handle, "createQovixService"));
  ASSERT_NE(create, nullptr) << dlerror();
  base::QovixService* service = create();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(create(), service);
  // Nobody installed the application's context in the library's copy of
  // the platform layer.
  EXPECT_EQ(service->initialize(base::QovixServiceConfiguration()), -2);
  EXPECT_EQ(service->release(), 0);
  base::QovixService* fresh = create();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->release(), 0);
  dlclose(handle);
}

}  // namespace
}  // namespace qovix
