#include "testing/layers/layer_rules.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

namespace fs = std::filesystem;

const char kTable[] =
    "# Architecture\n"
    "| Folder | Subsystem |\n"
    "|---|---|\n"
    "| `base/` | not a layer row |\n"
    "\n"
    "| Layer | Folders | May use |\n"
    "|---|---|---|\n"
    "| 0. Base | `base/` | none |\n"
    "| 1. Runtime | `lib/` `lib/loop/` and prose | 0 |\n"
    "| 2. Links | `lib/net/` | 0 to 1 |\n"
    "| 3. Engine | `engine/` | 0 |\n"
    "| 4. Tests | `testing/` | 0 to 3 |\n";

TEST(LayerTableTest, RowsGiveFoldersAndTheLayersTheyMayUse) {
  LayerTable table;
  std::vector<std::string> problems;
  ASSERT_TRUE(parseLayerTable(kTable, &table, &problems));
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(table.rows().size(), 5u);
  EXPECT_EQ(table.rows()[1].folders, (std::vector<std::string>{"lib/", "lib/loop/"}));

  // The longest folder decides; a file outside every folder has no layer.
  EXPECT_EQ(table.layerOf("lib/a.h"), 1);
  EXPECT_EQ(table.layerOf("lib/net/loop/a.h"), 2);
  EXPECT_EQ(table.layerOf("lib/loop/a.h"), 1);
  EXPECT_EQ(table.layerOf("library/a.h"), -1);
  EXPECT_EQ(table.layerOf("other/a.h"), -1);

  EXPECT_TRUE(table.mayUse(2, 0));
  EXPECT_TRUE(table.mayUse(2, 1));
  EXPECT_TRUE(table.mayUse(3, 3));
  EXPECT_FALSE(table.mayUse(3, 1));  // beside, not below
  EXPECT_FALSE(table.mayUse(1, 2));
}

TEST(LayerTableTest, TablesThatPointUpOrRepeatAFolderAreRejected) {
  struct Case {
    const char* markdown;
    const char* problem;
  };
  const Case cases[] = {
      {"no table here\n", "no layer table found"},
      {"| 0. A | `a/` | none |\n| 1. B | `b/` | 1 |\n", "layer 1 may use layer 1"},
      {"| 0. A | `a/` | 1 |\n| 1. B | `b/` | 0 |\n", "layer 0 may use layer 1"},
      {"| 0. A | `a/` | none |\n| 1. B | `a/` | 0 |\n", "folder listed twice: a/"},
  };
  for (const Case& c : cases) {
    LayerTable table;
    std::vector<std::string> problems;
    EXPECT_FALSE(parseLayerTable(c.markdown, &table, &problems)) << c.markdown;
    ASSERT_EQ(problems.size(), 1u) << c.markdown;
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
  }
}

class IncludeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    std::vector<std::string> problems;
    ASSERT_TRUE(parseLayerTable(kTable, &table_, &problems));
  }

  void write(const std::string& name, const std::string& text) {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }

  std::vector<std::string> check(int* files = nullptr) {
    std::vector<std::string> problems;
    int read = checkIncludes(root_.string(), table_, &problems);
    if (files != nullptr) *files = read;
    return problems;
  }

  ScopedTempDir dir_{"qovix_layers"};
  const fs::path root_{dir_.path()};
  LayerTable table_;
};

TEST_F(IncludeCheckTest, DownwardAndSameLayerIncludesPass) {
  write("base/clock.h", "#pragma once\n");
  write("lib/worker.h",
        "#include \"base/clock.h\"\n#include <vector>\n#include \"gtest/gtest.h\"\n");
  write("lib/worker.cc", "#include \"lib/worker.h\"\n  #  include \"worker.h\"\n");
  write("lib/net/link.cc", "#include \"lib/worker.h\"\n#include \"base/clock.h\"\n");
  write("testing/fixture.h", "#include \"engine/codec.h\"\n");
  write("engine/codec.h", "#include \"base/clock.h\"\n");
  write("lib/worker_test.cc", "#include \"lib/worker.h\"\n#include \"testing/fixture.h\"\n");
  write("lib/net/link_test_support.h", "#include \"testing/fixture.h\"\n");
  write("notes.txt", "#include \"testing/fixture.h\"\n");
  int files = 0;
  EXPECT_EQ(check(&files), std::vector<std::string>{});
  EXPECT_EQ(files, 8);
}

TEST_F(IncludeCheckTest, UpwardSidewaysAndUnplacedFilesAreReported) {
  write("base/clock.h", "#pragma once\n");
  write("lib/net/link.h", "#pragma once\n");
  write("lib/worker.cc", "// x\n#include \"base/clock.h\"\n#include \"lib/net/link.h\"\n");
  write("lib/loop.cc", "#include \"net/link.h\"\n");  // relative to lib/
  write("engine/codec.cc", "#include \"lib/worker.cc\"\n");
  write("lib/fixture_user.cc", "#include \"testing/fixture.h\"\n");
  write("testing/fixture.h", "#pragma once\n");
  write("other/tool.cc", "int main() {}\n");
  std::vector<std::string> problems = check();
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "engine/codec.cc:1: layer 3 includes lib/worker.cc of layer 1",
                          "lib/fixture_user.cc:1: layer 1 includes testing/fixture.h of layer 4",
                          "lib/loop.cc:1: layer 1 includes lib/net/link.h of layer 2",
                          "lib/worker.cc:3: layer 1 includes lib/net/link.h of layer 2",
                          "other/tool.cc: its folder is in no layer of docs/architecture.md",
                      }));
}

TEST_F(IncludeCheckTest, BuildAndHiddenFoldersAreNotRead) {
  write("base/clock.h", "#pragma once\n");
  write("out/CMakeCache.txt", "");
  write("out/gen/generated.cc", "#include \"lib/anything.h\"\n");
  write(".git/hooks/x.cc", "int x;\n");
  int files = 0;
  EXPECT_EQ(check(&files), std::vector<std::string>{});
  EXPECT_EQ(files, 1);
}

// A folder's own files are one layer: files beside a folder of another layer
// are refused, however deep that folder lies, unless the table keeps the
// folder beside.
TEST_F(IncludeCheckTest, OwnFilesBesideAFolderOfAnotherLayerAreReported) {
  const struct {
    std::vector<const char*> files;
    const char* kept;  // a folder the table keeps beside, or ""
    int folders;       // folders holding files
    std::vector<std::string> problems;
  } cases[] = {
      // lib/ (1) holds files beside lib/net/ (2), found at any depth.
      {{"lib/worker.h", "lib/net/link.h"},
       "",
       2,
       {"lib/: files of layer 1 of its own beside lib/net/ of layer 2; move them into a folder "
        "of their own"}},
      {{"lib/worker.h", "lib/loop/deep/net/x.h", "lib/net/socket/udp.h"},
       "",
       3,
       {"lib/: files of layer 1 of its own beside lib/net/ of layer 2; move them into a folder "
        "of their own"}},
      // Own files beside folders of the same layer, and a folder holding only
      // folders of two layers, pass.
      {{"lib/worker.h", "lib/loop/timer.h", "base/clock.h"}, "", 3, {}},
      {{"lib/loop/timer.h", "lib/net/link.h"}, "", 2, {}},
      {{"lib/worker.h", "lib/net/link.h"}, "lib/", 2, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* file : c.files) write(file, "#pragma once\n");
    LayerTable table;
    std::vector<std::string> problems;
    ASSERT_TRUE(
        parseLayerTable(std::string(kTable) + "\nKept beside another layer: `" + c.kept + "`\n",
                        &table, &problems));
    EXPECT_EQ(checkMixedFolders(root_.string(), table, &problems), c.folders) << c.files[0];
    EXPECT_EQ(problems, c.problems) << c.files[0];
  }
}

// Two folders of the table never include each other, of one layer or of two
// (where checkIncludes also reports the upward half); test code beside the
// code may. A folder of the table inside another of its layer, with a folder
// of another layer between them, is part of the outer one.
TEST_F(IncludeCheckTest, TableFoldersThatIncludeEachOtherAreReported) {
  LayerTable table;
  std::vector<std::string> problems;
  ASSERT_TRUE(
      parseLayerTable("| Layer | Folders | May use |\n"
                      "|---|---|---|\n"
                      "| 0. Base | `base/` | none |\n"
                      "| 1. Runtime | `lib/` `tools/` `lib/net/fast/` | 0 |\n"
                      "| 2. Links | `lib/net/` | 0 to 1 |\n",
                      &table, &problems));
  write("lib/worker.h", "#include \"tools/timer.h\"\n");
  write("lib/worker.cc", "#include \"lib/worker.h\"\n#include \"lib/net/fast/path.h\"\n");
  write("lib/worker_test.cc", "#include \"lib/net/link.h\"\n");
  write("tools/timer.h", "#pragma once\n");
  write("tools/timer.cc", "#include \"lib/worker.h\"\n#include \"base/clock.h\"\n");
  write("lib/net/link.h", "#include \"lib/worker.h\"\n");
  write("lib/net/fast/path.h", "#include \"lib/worker.h\"\n");
  write("base/clock.h", "#include \"tools/timer.h\"\n");
  // lib -> tools, tools -> lib, tools -> base, base -> tools, lib/net -> lib;
  // lib/net/fast/ is lib/'s own ground.
  EXPECT_EQ(checkTableFolderPairs(root_.string(), table, &problems), 5);
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "base/ and tools/ include each other: base/clock.h:1 includes tools/timer.h; "
                "tools/timer.cc:2 includes base/clock.h",
                "lib/ and tools/ include each other: lib/worker.h:1 includes tools/timer.h; "
                "tools/timer.cc:1 includes lib/worker.h",
            }));

  // With the back arrows gone, the same tree passes.
  write("tools/timer.cc", "#include \"tools/timer.h\"\n");
  problems.clear();
  EXPECT_EQ(checkTableFolderPairs(root_.string(), table, &problems), 3);
  EXPECT_EQ(problems, std::vector<std::string>{});
}

// Rooms of the SDK never include each other, tests counted: a room is the
// shallowest folder of a tree holding files of its own (main/ holds only
// folders, so its folders are rooms; core/audio/ is part of core/).
TEST_F(IncludeCheckTest, RoomsThatIncludeEachOtherAreReported) {
  write("sek_sdk/src/main/config/config.h", "#pragma once\n");
  write("sek_sdk/src/main/core/conn.h",
        "#include \"sek_sdk/src/main/config/config.h\"\n"
        "#include \"sek_sdk_private/src/call/call.h\"\n"
        "#include \"sek_sdk/src/engine/mixer.h\"\n");
  write("sek_sdk/src/main/core/conn.cc", "#include \"audio/track.h\"\n");
  write("sek_sdk/src/main/core/audio/track.h", "#include \"sek_sdk/src/engine/mixer.h\"\n");
  write("sek_sdk/src/engine/mixer.h", "#pragma once\n");
  write("sek_sdk/src/engine/mixer_test.cc", "#include \"sek_sdk/src/main/core/audio/track.h\"\n");
  write("sek_sdk_private/src/call/call.h", "#pragma once\n");
  write("testing/fixture.h", "#include \"sek_sdk/src/main/core/conn.h\"\n");  // outside the trees
  std::vector<std::string> problems;
  RoomCounts counts = checkRoomPairs(root_.string(), kRoomTrees, &problems);
  // core -> config, core -> call, core -> engine (2), engine -> core (the test).
  EXPECT_EQ(counts.rooms, 4);
  EXPECT_EQ(counts.arrows, 4);
  EXPECT_EQ(counts.pairs, 1);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "sek_sdk/src/engine/ and sek_sdk/src/main/core/ include each other: 1 "
                          "includes one way, 2 back; sek_sdk/src/engine/mixer_test.cc:1 includes "
                          "sek_sdk/src/main/core/audio/track.h",
                      }));

  // With the test's include gone, the arrow runs one way and passes.
  write("sek_sdk/src/engine/mixer_test.cc", "#include \"sek_sdk/src/engine/mixer.h\"\n");
  problems.clear();
  counts = checkRoomPairs(root_.string(), kRoomTrees, &problems);
  EXPECT_EQ(counts.arrows, 3);
  EXPECT_EQ(counts.pairs, 0);
  EXPECT_EQ(problems, std::vector<std::string>{});
}

TEST(FolderOfTest, TwoLevelsUnderTheSourceRoot) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"sek_sdk/src/utils/net/dns/dns_parser.cc", "sek_sdk/src/utils/net/"},
      {"sek_sdk/src/utils/utilities_context.h", "sek_sdk/src/utils/"},
      {"sek_sdk_private/src/call_engine/relay_receive/a.h",
       "sek_sdk_private/src/call_engine/relay_receive/"},
      // The media engine's halves are one root.
      {"media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h",
       "media_engine2/*/modules/rtp_rtcp/"},
      {"media_engine2/qovix/modules/audio_coding/neteq/neteq.h",
       "media_engine2/*/modules/audio_coding/"},
      // The engine's JVM access and its Java natives are two folders.
      {"media_engine2/webrtc/sdk/android/native_api/jni/jvm.h",
       "media_engine2/*/sdk/android/native_api/"},
      {"media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h",
       "media_engine2/*/sdk/android/src/"},
      {"qovix_universal_transport/zorvat/core/security/proof.h",
       "qovix_universal_transport/zorvat/core/"},
      {"testing/layers/layer_rules.h", "testing/layers/"},
      {"README.md", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
}

TEST_F(IncludeCheckTest, FoldersThatReachEachOtherAreReported) {
  // a -> b -> c -> a is a loop of three; d only uses it; tests do not count,
  // and the engine's halves may cross.
  write("x/a/one/a.h", "#include \"x/b/one/b.h\"\n");
  write("x/b/one/b.h", "#include \"x/c/one/c.h\"\n");
  write("x/c/one/c.h", "#pragma once\n");
  write("x/c/one/c.cc", "#include \"x/c/one/c.h\"\n#include \"x/a/one/a.h\"\n");
  write("x/d/one/d.cc", "#include \"x/a/one/a.h\"\n");
  write("x/d/one/d.h", "#pragma once\n");
  write("x/a/one/a_test.cc", "#include \"x/d/one/d.h\"\n");
  write("media_engine2/webrtc/m/x/a.h", "#include \"media_engine2/qovix/m/x/b.h\"\n");
  write("media_engine2/qovix/m/x/b.h", "#include \"media_engine2/webrtc/m/x/a.h\"\n");
  std::vector<std::string> problems;
  checkFolderCycles(root_.string(), &problems);
  std::sort(problems.begin(), problems.end());
  const std::string loop = " (folder loop: x/a/one/ x/b/one/ x/c/one/)";
  EXPECT_EQ(
      problems,
      (std::vector<std::string>{
          "x/a/one/a.h:1 includes x/b/one/b.h: x/a/one/ and x/b/one/ reach each other" + loop,
          "x/b/one/b.h:1 includes x/c/one/c.h: x/b/one/ and x/c/one/ reach each other" + loop,
          "x/c/one/c.cc:2 includes x/a/one/a.h: x/c/one/ and x/a/one/ reach each other" + loop,
      }));
}

TEST_F(IncludeCheckTest, LibraryTargetsThatDependOnEachOtherAreReported) {
  write("a/CMakeLists.txt",
        "# qovix_library(commented DEPS c)\n"
        "qovix_library(a SRCS a.cc DEPS b PkgConfig::X\n  PRIVATE_DEPS spdlog::spdlog)\n"
        "qovix_test(a SRCS a_test.cc DEPS c)\n");
  write("b/CMakeLists.txt",
        "add_library(b STATIC b.cc)\ntarget_link_libraries(b PUBLIC c)\n"
        "if(X)\n  qovix_library(d SRCS d.cc DEPS a)\nendif()\n");
  write("c/CMakeLists.txt", "qovix_library(c SRCS c.cc DEPS $<TARGET_FILE:a>)\n");
  std::vector<std::string> problems;
  EXPECT_EQ(checkTargetCycles(root_.string(), &problems), 4);
  EXPECT_EQ(problems, std::vector<std::string>{});

  write("c/CMakeLists.txt", "qovix_library(c SRCS c.cc\n  DEPS a)  # back up\n");
  EXPECT_EQ(checkTargetCycles(root_.string(), &problems), 4);
  EXPECT_EQ(problems, std::vector<std::string>{"library targets that depend on each other: a b c"});
}

TEST_F(IncludeCheckTest, FoldersMissingFromTheMapAreReported) {
  write("lib/src/core/one/a.cc", "");
  write("lib/src/core/two/deeper/b.cc", "");
  write("lib/src/core/c.cc", "");
  write("lib/src/extra/e.h", "");
  write("lib/src/tests_only/only_test.cc", "");  // no code outside tests
  write("media_engine2/webrtc/api/video/f.h", "");
  write("testing/fixture/f.h", "");
  write("docs/notes.txt", "");
  const std::string map =
      "## Where things are\n"
      "| Folder | What |\n|---|---|\n"
      "| `lib/src/core/` | the core: ones (`one/`), and `testing/` |\n"
      "| `media_engine2/webrtc/api/video/` | frames |\n"
      "## Layers\n"
      "| `lib/src/core/two/` | a table of another section |\n";
  std::vector<std::string> problems;
  EXPECT_EQ(checkFolderMap(root_.string(), map, &problems), 8);
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "lib/src/core/two/: not on the folder map of docs/architecture.md",
                          "lib/src/extra/: not on the folder map of docs/architecture.md",
                      }));
}

TEST_F(IncludeCheckTest, MapNamesThatMatchNothingAreReported) {
  write("lib/src/core/one/a.cc", "");
  write("lib/src/core/one/deep/engine.h", "");
  write("tools/fit/fit.py", "");
  const std::string map =
      "## Where things are\n"
      "| Folder | What |\n|---|---|\n"
      "| `lib/src/core/` | the core: `one/` with `engine.h` deep inside, not `gone/` |\n"
      "| `lib/src/old/` | a folder that was moved |\n"
      "| `tools/fit/` | `fit.py`, `fit_all.py`, per-kind dumps (`dump_*.py`) |\n"
      "## House names\n"
      "| core | `core/one/`, `src/core/`, `lost/` |\n"
      // Folders of the machine, whether this one has them or not: never
      // looked up, so the check reads the same on every machine.
      "Installed under `/opt/none-such/` or `/`, logs in `~/.local/share/` or "
      "`$XDG_DATA_HOME/`.\n";
  std::vector<std::string> problems;
  checkFolderMap(root_.string(), map, &problems);
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "`fit_all.py` in the folder map of docs/architecture.md names no file "
                          "of the tree",
                          "`gone/` in the folder map of docs/architecture.md names no folder of "
                          "the tree",
                          "`lib/src/old/` in the folder map of docs/architecture.md names no "
                          "folder of the tree",
                          "`lost/` in docs/architecture.md names no folder of the tree",
                      }));
}

// The README's layout table against a small tree: every case is one table.
TEST_F(IncludeCheckTest, LayoutTableNamesEveryTopFolderAndNothingElse) {
  write("sdk/src/main/a.cc", "");
  write("sdk/src/main/worker/b.cc", "");
  write("sdk/src/startup/c.cc", "");
  write("sdk/src/only_tests/t_test.cc", "");  // no code outside tests: need not be named
  write("common/clock/clock.h", "");
  write("testing/fixture/f.h", "");  // test folders are named as a whole
  write("docs/notes.md", "");
  write("build/dev/CMakeCache.txt", "");  // a build folder is not part of the tree
  // Nor is what a run left in a folder .gitignore names (a demo's logs).
  write(".gitignore", "/build/\n/out-*/\n*.swp\n");
  write("build/demo-logs/demo.log", "");
  write("out-1/src/x.cc", "");
  const std::string kRows =
      "| `testing/` | fixtures |\n"
      "| `docs/` | `notes.md` |\n";
  const struct {
    const char* name;
    std::string table;
    std::vector<std::string> problems;
  } kCases[] = {
      {"complete",
       "| `sdk/src/main/` | the base, its workers (`worker/`) |\n"
       "| `sdk/src/startup/` | start-up |\n"
       "| `common/` | the clock (`clock/`) |\n" +
           kRows,
       {}},
      {"a top-level folder and source folders missing",
       "| `sdk/src/main/` | the base |\n" + kRows,
       {"common/: not in the layout table of README.md",
        "common/clock/: not in the layout table of README.md",
        "sdk/src/startup/: not in the layout table of README.md"}},
      {"names that match nothing",
       "| `sdk/src/main/` `sdk/src/startup/` | `workers/` |\n"
       "| `common/clock/` `common/time/` | `clock.h` `timer.h` |\n" +
           kRows,
       {"`common/time/` in the layout table of README.md names no folder of the tree",
        "`timer.h` in the layout table of README.md names no file of the tree",
        "`workers/` in the layout table of README.md names no folder of the tree"}},
      {"no table", "", {"README.md has no layout table under \"## Layout\""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string readme = "# Qovix\n\n## Layout\n\n| Folder | What |\n|---|---|\n" + c.table +
                               "\n## Building\n| `elsewhere/` | not the table |\n";
    std::vector<std::string> problems;
    const int required = checkLayoutTable(root_.string(), readme, &problems);
    // sdk/ sdk/src/ sdk/src/main/ sdk/src/startup/ common/ common/clock/ testing/ docs/
    EXPECT_EQ(required, 8);
    std::vector<std::string> wanted = c.problems;
    if (c.table.empty()) {
      for (const char* folder : {"common/", "common/clock/", "docs/", "sdk/", "sdk/src/",
                                 "sdk/src/main/", "sdk/src/startup/", "testing/"}) {
        wanted.push_back(std::string(folder) + ": not in the layout table of README.md");
      }
    }
    std::sort(problems.begin(), problems.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(problems, wanted);
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
