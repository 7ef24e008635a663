#include "platform/context/context_provider.h"

#include "gtest/gtest.h"

namespace qovix {
namespace platform {
namespace {

TEST(LinuxContextProviderTest, HasAContextOnceTheConfigFolderIsSet) {
  setContextFacts(ContextFacts());
  LinuxContextProvider provider;
  EXPECT_EQ(provider.applicationContext(), nullptr);
  EXPECT_FALSE(provider.loadContextFacts(&provider)) << "no folders yet";
  EXPECT_EQ(contextFacts().configDir, "");

  provider.setFolders("/srv/app/config", "/srv/app/data", "/srv/app/plugins");
  void* context = provider.applicationContext();
  ASSERT_NE(context, nullptr);
  EXPECT_FALSE(provider.loadContextFacts(nullptr));
  ASSERT_TRUE(provider.loadContextFacts(context));
  ContextFacts facts = contextFacts();
  EXPECT_EQ(facts.configDir, "/srv/app/config");
  EXPECT_EQ(facts.dataDir, "/srv/app/data");
  EXPECT_EQ(facts.pluginDir, "/srv/app/plugins");
  EXPECT_EQ(facts.device, "Linux");
  EXPECT_FALSE(facts.deviceInfo.empty());
  EXPECT_EQ(facts.systemInfo.rfind("Linux ", 0), 0u) << facts.systemInfo;
}

TEST(ContextProviderTest, InstalledProviderIsShared) {
  auto provider = std::make_shared<LinuxContextProvider>();
  setContextProvider(provider);
  EXPECT_EQ(contextProvider(), provider);
  setContextProvider(nullptr);
  EXPECT_EQ(contextProvider(), nullptr);
}

}  // namespace
}  // namespace platform
}  // namespace qovix
