#ifndef PLATFORM_CONTEXT_CONTEXT_PROVIDER_H_
#define PLATFORM_CONTEXT_CONTEXT_PROVIDER_H_

// Where the SDK learns about the application it runs in: the application's
// context, its configuration, data and plug-in folders and a description of
// the device. On Android the facts come from Java (the JNI provider of the
// Android bridge); elsewhere from the Linux stand-in below, whose folders the
// embedding program sets. The program (or JNI_OnLoad) installs its provider
// before the service starts; without one the service finds no context.
//
//   auto provider = std::make_shared<LinuxContextProvider>();
//   provider->setFolders("/var/lib/app/config", "/var/lib/app/data", "");
//   setContextProvider(provider);

#include <memory>
#include <mutex>
#include <string>

namespace qovix {
namespace platform {

// The process's context facts, empty until a provider has read them.
struct ContextFacts {
  std::string device;
  std::string configDir;
  std::string dataDir;
  std::string pluginDir;
  std::string deviceInfo;
  std::string systemInfo;
};

// A copy of the process's facts. Any thread.
ContextFacts contextFacts();
// Replaces the process's facts. Any thread.
void setContextFacts(const ContextFacts& facts);

// Thread: any.
class ContextProvider {
 public:
  virtual ~ContextProvider() = default;
  // The running application's context, kept by the provider; null when
  // there is none.
  virtual void* applicationContext() = 0;
  // Reads the facts of `context` into the process's facts; false when there
  // is no context or the facts cannot be read.
  virtual bool loadContextFacts(void* context) = 0;
  // Binds the platform glue to `context`, once per process; later calls do
  // nothing.
  virtual void initVmContext(void* context) = 0;
  // Undoes initVmContext(), only when it ran.
  virtual void releaseVmContext() = 0;
};

// The installed provider, or null.
std::shared_ptr<ContextProvider> contextProvider();
void setContextProvider(std::shared_ptr<ContextProvider> provider);

// The stand-in for processes without Java: the folders the program sets and
// the kernel's description of the machine. It has a context once the
// configuration folder is set.
class LinuxContextProvider : public ContextProvider {
 public:
  LinuxContextProvider() = default;

  void setFolders(const std::string& config_dir, const std::string& data_dir,
                  const std::string& plugin_dir);

  void* applicationContext() override;
  bool loadContextFacts(void* context) override;
  void initVmContext(void* context) override { (void)context; }
  void releaseVmContext() override {}

 private:
  mutable std::mutex mutex_;
  std::string config_dir_;
  std::string data_dir_;
  std::string plugin_dir_;
};

// The folders of a process without an application context (a desktop
// program): the SDK's logs, caches and the kits' files go to `config_dir`
// and `data_dir`, plug-ins are looked for in `plugin_dir` (may be empty).
// Installs a LinuxContextProvider over them (the folders are made when
// missing, readable by the user only). Results below.
constexpr int kFoldersOk = 0;
// An empty or relative folder, or one that cannot be made.
constexpr int kFoldersInvalid = -2;
// Another platform's provider (Java's) is installed and keeps its folders.
constexpr int kFoldersNotSupported = -4;
int useLinuxFolders(const std::string& config_dir, const std::string& data_dir,
                    const std::string& plugin_dir);
// The default folder of such a process: $XDG_DATA_HOME/qovix, else
// $HOME/.local/share/qovix; "" when neither variable is set.
std::string defaultLinuxFolder();
// When no provider is installed, installs the Linux one over the default
// folder (configuration and data alike). "" when a provider is installed
// afterwards, else what is missing.
std::string useDefaultLinuxFoldersIfUnset();

}  // namespace platform
}  // namespace qovix

#endif  // PLATFORM_CONTEXT_CONTEXT_PROVIDER_H_
