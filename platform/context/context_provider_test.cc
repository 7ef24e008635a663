#include "platform/context/context_provider.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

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

// A provider of another platform (as Java's is).
class OtherProvider : public ContextProvider {
 public:
  void* applicationContext() override { return this; }
  bool loadContextFacts(void*) override { return true; }
  void initVmContext(void*) override {}
  void releaseVmContext() override {}
};

class DesktopFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qovix_folders_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    saved_data_home_ = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setContextProvider(nullptr);
  }
  void TearDown() override {
    setContextProvider(nullptr);
    restore("HOME", saved_home_);
    restore("XDG_DATA_HOME", saved_data_home_);
    std::filesystem::remove_all(root_);
  }
  static void restore(const char* name, const std::string& value) {
    if (value.empty()) {
      unsetenv(name);
    } else {
      setenv(name, value.c_str(), 1);
    }
  }
  // The folders the installed provider reads.
  static ContextFacts installedFacts() {
    std::shared_ptr<ContextProvider> provider = contextProvider();
    if (!provider || !provider->loadContextFacts(provider->applicationContext())) return {};
    return contextFacts();
  }

  std::string root_;
  std::string saved_home_;
  std::string saved_data_home_;
};

TEST_F(DesktopFoldersTest, FoldersAreAbsoluteMadeForTheUserAndKeptFromJava) {
  const std::string config = root_ + "/a/config";
  const std::string data = root_ + "/a/data";
  struct Case {
    std::string config;
    std::string data;
    std::string plugins;
    int result;
  };
  const Case refused[] = {{"", data, "", kFoldersInvalid},
                          {config, "", "", kFoldersInvalid},
                          {"relative/config", data, "", kFoldersInvalid},
                          {config, data, "plugins", kFoldersInvalid},
                          {"/proc/qovix-cannot-be-made", data, "", kFoldersInvalid}};
  for (const Case& c : refused) {
    EXPECT_EQ(useLinuxFolders(c.config, c.data, c.plugins), c.result) << c.config << " " << c.data;
    EXPECT_EQ(contextProvider(), nullptr);
  }
  ASSERT_EQ(useLinuxFolders(config, data, ""), kFoldersOk);
  struct stat made {};
  ASSERT_EQ(stat(config.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0700u);
  EXPECT_EQ(installedFacts().configDir, config);
  EXPECT_EQ(installedFacts().dataDir, data);
  // A later call moves them; another platform's provider keeps its own.
  ASSERT_EQ(useLinuxFolders(data, data, ""), kFoldersOk);
  EXPECT_EQ(installedFacts().configDir, data);
  auto java = std::make_shared<OtherProvider>();
  setContextProvider(java);
  EXPECT_EQ(useLinuxFolders(config, data, ""), kFoldersNotSupported);
  EXPECT_EQ(contextProvider(), java);
  EXPECT_EQ(useDefaultLinuxFoldersIfUnset(), "");
  EXPECT_EQ(contextProvider(), java);
}

TEST_F(DesktopFoldersTest, TheDefaultFolderFollowsXdgThenHome) {
  setenv("XDG_DATA_HOME", (root_ + "/xdg").c_str(), 1);
  setenv("HOME", (root_ + "/home").c_str(), 1);
  EXPECT_EQ(defaultLinuxFolder(), root_ + "/xdg/qovix");
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(defaultLinuxFolder(), root_ + "/home/.local/share/qovix");
  ASSERT_EQ(useDefaultLinuxFoldersIfUnset(), "");
  EXPECT_EQ(installedFacts().configDir, root_ + "/home/.local/share/qovix");
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/home/.local/share/qovix"));
  // An installed provider stays.
  setenv("HOME", (root_ + "/other").c_str(), 1);
  EXPECT_EQ(useDefaultLinuxFoldersIfUnset(), "");
  EXPECT_EQ(installedFacts().configDir, root_ + "/home/.local/share/qovix");

  setContextProvider(nullptr);
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(defaultLinuxFolder(), "");
  EXPECT_EQ(useDefaultLinuxFoldersIfUnset(), "neither XDG_DATA_HOME nor HOME names a folder");
  EXPECT_EQ(contextProvider(), nullptr);
}

}  // namespace
}  // namespace platform
}  // namespace qovix
