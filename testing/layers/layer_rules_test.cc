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

}  // namespace
}  // namespace testing
}  // namespace qovix
