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
//
// No two folders of the table include each other (checkTableFolderPairs), and
// no two rooms of the SDK either, tests counted (checkRoomPairs).
// Inside the layers the folders form no loop either: checkFolderCycles refuses an
// include from folder A into folder B when B includes A, directly or through
// other folders. A folder here is two levels under its component's source
// root (`x/src/` when there is one, else `x/`); the media engine's halves,
// `media_engine2/webrtc/` and `media_engine2/qovix/`, are one root, so a
// module split between them counts once. checkTargetCycles does the same for
// the library targets the CMakeLists.txt files name, and checkFolderMap and
// checkLayoutTable keep the folder map of docs/architecture.md and the
// README's layout table in step with the tree.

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
  // Folders allowed to hold files of their own beside a folder of another
  // layer, where an outside layout fixes both places.
  void keepBeside(std::string folder) { kept_beside_.insert(std::move(folder)); }
  bool keptBeside(const std::string& folder) const { return kept_beside_.count(folder) != 0; }

  // The layer of the longest folder holding `path`; -1 when no folder does.
  int layerOf(const std::string& path) const;
  // That folder itself; empty when no folder holds `path`.
  std::string folderOf(const std::string& path) const;
  // Whether a file of `layer` may include a file of `used`.
  bool mayUse(int layer, int used) const;

 private:
  std::vector<LayerRow> rows_;
  std::set<std::string> kept_beside_;
};

// Reads the table out of the markdown text. False, with the reasons appended
// to `problems`, when there is no table, a folder is listed twice or a layer
// may use its own or a higher layer. A line starting "Kept beside another
// layer" names, in backticks, the folders checkMixedFolders lets be.
bool parseLayerTable(const std::string& markdown, LayerTable* table,
                     std::vector<std::string>* problems);

// Reads every C and C++ file under `root` (hidden folders and build folders,
// those holding a CMakeCache.txt, are skipped) and appends one line per file
// outside every layer and per quoted #include of a file of the tree that the
// table does not allow. Returns the number of files read.
int checkIncludes(const std::string& root, const LayerTable& table,
                  std::vector<std::string>* problems);

// Appends one line per folder that holds C or C++ files of its own beside a
// folder, anywhere below it, whose files belong to another layer: a folder's
// own files are one layer, and a folder holding another layer's folder holds
// no files (the folders the table keeps beside apart). Returns the number of
// folders holding files.
int checkMixedFolders(const std::string& root, const LayerTable& table,
                      std::vector<std::string>* problems);

// Appends one line per pair of the table's folders whose files include each
// other, in either layer order: the folder that is called owns what both
// share. A file counts in the longest folder of the table holding it, or in
// the outermost folder of the same layer holding that one (a folder listed
// apart only because another layer's folder lies between them); test code
// beside the code is not counted. Returns the number of arrows, pairs
// of folders one includes the other of.
int checkTableFolderPairs(const std::string& root, const LayerTable& table,
                          std::vector<std::string>* problems);

// The SDK's trees drawn as rooms and arrows: a room is the shallowest folder
// under a tree that holds C or C++ files of its own (everything below it is
// the room), an arrow the includes from one room into another. Test code
// counts too: a test driving the pieces above its room belongs beside them.
struct RoomCounts {
  int rooms = 0;   // rooms holding files
  int arrows = 0;  // ordered pairs of rooms, one including the other
  int pairs = 0;   // pairs of rooms including each other
};

// The SDK's source trees checkRoomPairs reads.
extern const std::vector<std::string> kRoomTrees;

// Appends one line per pair of rooms of `trees` (tree-relative, each ending
// in "/") that include each other: both directions' include counts and the
// first include of the direction with fewer, the one to move.
RoomCounts checkRoomPairs(const std::string& root, const std::vector<std::string>& trees,
                          std::vector<std::string>* problems);

// The folder an include is counted in (see above); "media_engine2/*/..." for
// both halves of the media engine. Empty for a file at the top of the tree.
std::string folderOf(const std::string& path);

// The tree-relative paths of every file of the tree under `root`, as the
// checks read it: hidden folders, build folders and the top-level folders
// .gitignore names are skipped.
std::vector<std::string> listTreeFiles(const std::string& root, std::vector<std::string>* problems);

// Appends one line per include between two folders that reach each other
// through includes. Test code beside the code is not counted: its fixtures
// may use the folders above it. Returns the number of files read.
int checkFolderCycles(const std::string& root, std::vector<std::string>* problems);

// Reads the library targets of every CMakeLists.txt under `root`
// (qovix_library, add_library, target_link_libraries) and appends one line
// per target that depends on itself through others. Returns the number of
// targets.
int checkTargetCycles(const std::string& root, std::vector<std::string>* problems);

// Appends one line per source folder missing from the folder map, the table
// under "## Where things are" in `markdown`. Every top-level folder holding
// C or C++ files must be on it, and so must every folder two levels under a
// component's source root (the halves of the media engine apart) that holds
// code outside tests, except inside the test, fuzz, benchmark and example
// folders. A row names folders in its first cell; backticked folder names in
// the row are relative to them unless they start with a top-level folder. A
// folder is on the map when the map names it or a folder inside it.
//
// The map names nothing that is not there: every backticked folder of a row
// must be a folder of the tree, and every backticked file name (`x.h`,
// `x.cc`, `x.py`, ...) a file inside the folder it is named relative to. In
// the rest of the document (glossary, layers) a backticked folder name must
// end some folder path of the tree. Returns the number of folders the map must
// name.
int checkFolderMap(const std::string& root, const std::string& markdown,
                   std::vector<std::string>* problems);

// The same for the layout table of the README, the table under "## Layout" in
// `readme`, read like the folder map: it must name every top-level folder
// holding files, every folder one level under a top-level folder and every
// folder one level under a source root `x/src/` that holds code outside tests
// (the test, fuzz, benchmark and example folders apart), and every folder or
// file it names must exist. Returns the number of folders it must name.
int checkLayoutTable(const std::string& root, const std::string& readme,
                     std::vector<std::string>* problems);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_LAYERS_LAYER_RULES_H_
