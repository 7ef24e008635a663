#include "sek_sdk/src/main/base_context/connection_context.h"

#include <functional>
#include <memory>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/rtc_notification.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/runtime/major_worker.h"

namespace qovix {
namespace rtc {
namespace {

class ConnectionContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    major_ = commons::utilitiesContext()->threadPool->majorWorker();
    base_context_ =
        std::make_unique<base::BaseContext>(nullptr, base::QovixServiceConfigEx(), nullptr);
  }
  void TearDown() override {
    base_context_.reset();
    commons::uninitUtilities();
  }
  void onMajor(const std::function<void()>& f) { testing::runOnMajorWorker(f); }
  base::ParameterEngine* registered() { return base_context_->prefixRegistry()->find("rtc."); }

  std::shared_ptr<commons::BaseWorker> major_;
  std::unique_ptr<base::BaseContext> base_context_;
};

TEST_F(ConnectionContextTest, OnlyTheRegisteringContextRemovesThePrefix) {
  onMajor([&] {
    ConnectionContext first;
    ConnectionContext second;
    first.init(base_context_.get(), ConnectionContextConfig());
    second.init(base_context_.get(), ConnectionContextConfig());
    EXPECT_TRUE(first.registeredPrefix());
    EXPECT_FALSE(second.registeredPrefix());
    EXPECT_EQ(registered(), first.parameterEngine());
    second.teardown();
    EXPECT_EQ(registered(), first.parameterEngine()) << "the other context's prefix stays";
    first.teardown();
    EXPECT_EQ(registered(), nullptr);
  });
}

TEST_F(ConnectionContextTest, CallContextIsReplacedAndReleased) {
  onMajor([&] {
    ConnectionContext context;
    context.init(base_context_.get(), ConnectionContextConfig());
    EXPECT_EQ(context.callContext(), nullptr);
    EXPECT_EQ(context.worker(), major_);
    context.createCallContext();
    CallContext* first = context.callContext();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parameterEngine(), context.parameterEngine());
    EXPECT_EQ(first->getNotification(), context.notification());
    context.createCallContext();
    EXPECT_NE(context.callContext(), nullptr);
    // The new call context's items answer through the engine.
    commons::JsonDocument out;
    EXPECT_EQ(context.parameterEngine()->getParameters("[\"rtc.client_role\"]", out), 0);
    EXPECT_EQ(out.getInt("rtc.client_role", -1), 2);
    context.setExternalEncryption(1);
    EXPECT_TRUE(context.callContext()->isEncryptionEnabled());
    context.releaseCallContext();
    EXPECT_EQ(context.callContext(), nullptr);
    EXPECT_EQ(context.getReportService(), nullptr);
    context.teardown();
    EXPECT_EQ(context.parameterEngine(), nullptr);
    EXPECT_EQ(context.notification(), nullptr);
  });
}

TEST_F(ConnectionContextTest, RoutedSetRunsOnTheMajorWorker) {
  ConnectionContext* context = nullptr;
  onMajor([&] {
    context = new ConnectionContext();
    context->init(base_context_.get(), ConnectionContextConfig());
    context->createCallContext();
  });
  // From the test thread: routed to the worker, where the items live.
  EXPECT_EQ(context->parameterEngine()->routeSet("{\"rtc.client_role\":1}"), 0);
  int role = 0;
  onMajor([&] { role = context->callContext()->parameters().misc.clientRole.value(); });
  EXPECT_EQ(role, 1);
  onMajor([&] { delete context; });
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
