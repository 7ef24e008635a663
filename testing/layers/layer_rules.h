#ifndef TESTING_LAYERS_LAYER_RULES_H_
#define TESTING_LAYERS_LAYER_RULES_H_

// The layer rules of docs/architecture.md, read from its layer table, and the
// check that every #include of the tree keeps them:
//
//   LayerTable table;
//   std::vector<std::string> problems;
//   if (parseLayerTable(markdown, &table, &problems)) checkIncludes(root, table, &problems);
//
// A table row reads "| N. Name | `folder/` `other/folder/` | 0, 2 to 4 |": the
// layer number, the folders it holds (a file belongs to the row of the longest
// folder that contains it) and the lower layers it may use besides its own.
// Test code beside the code (x_test.cc and its helpers x_test_support.h) may
// also include the fixtures in testing/.

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qovix {
namespace testing {

struct LayerRow {
  int layer = -1;
  std::vector<std::string> folders;  // relative to the source root, each ending in "/"
  std::set<int> may_use;             // lower layers only
};

class LayerTable {
 public:
  void addRow(LayerRow row) { rows_.push_back(std::move(row)); }
  bool empty() const { return rows_.empty(); }
  const std::vector<LayerRow>& rows() const { return rows_; }

  // The layer of the longest folder holding `path`; -1 when no folder does.
  int layerOf(const std::string& path) const;
  // Whether a file of `layer` may include a file of `used`.
  bool mayUse(int layer, int used) const;

 private:
  std::vector<LayerRow> rows_;
};

// Reads the table out of the markdown text. False, with the reasons appended
// to `problems`, when there is no table, a folder is listed twice or a layer
// may use its own or a higher layer.
bool parseLayerTable(const std::string& markdown, LayerTable* table,
                     std::vector<std::string>* problems);

// Reads every C and C++ file under `root` (hidden folders and build folders,
// those holding a CMakeCache.txt, are skipped) and appends one line per file
// outside every layer and per quoted #include of a file of the tree that the
// table does not allow. Returns the number of files read.
int checkIncludes(const std::string& root, const LayerTable& table,
                  std::vector<std::string>* problems);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_LAYERS_LAYER_RULES_H_
