#include "testing/layers/layer_rules.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

namespace qovix {
namespace testing {
namespace {

namespace fs = std::filesystem;

std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::vector<std::string> splitCells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {  // line[0] is the opening '|'
    if (line[i] == '|') {
      cells.push_back(trim(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// The names between backticks: "`a/` and `b.h`" gives {"a/", "b.h"}.
std::vector<std::string> backticked(const std::string& cell) {
  std::vector<std::string> names;
  size_t at = 0;
  while (true) {
    const size_t open = cell.find('`', at);
    if (open == std::string::npos) break;
    const size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    names.push_back(cell.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return names;
}

// "`a/` and `b/`" gives {"a/", "b/"}; names not ending in "/" are prose.
std::vector<std::string> backtickedFolders(const std::string& cell) {
  std::vector<std::string> folders;
  for (std::string& name : backticked(cell)) {
    if (!name.empty() && name.back() == '/') folders.push_back(std::move(name));
  }
  return folders;
}

// "0, 2 to 4" gives {0, 2, 3, 4}.
std::set<int> layerList(const std::string& cell) {
  std::set<int> layers;
  size_t at = 0;
  int previous = -1;
  bool range = false;
  while (at < cell.size()) {
    if (std::isdigit(static_cast<unsigned char>(cell[at]))) {
      int value = 0;
      while (at < cell.size() && std::isdigit(static_cast<unsigned char>(cell[at]))) {
        value = value * 10 + (cell[at++] - '0');
      }
      if (range && previous >= 0) {
        for (int layer = previous; layer <= value; ++layer) layers.insert(layer);
      }
      layers.insert(value);
      previous = value;
      range = false;
    } else if (cell.compare(at, 4, " to ") == 0) {
      range = true;
      at += 4;
    } else {
      ++at;
    }
  }
  return layers;
}

bool isSource(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".cc" || ext == ".c" || ext == ".cpp" || ext == ".hpp";
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The target of a `#include "..."` line; empty for any other line.
std::string quotedInclude(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return "";
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return "";
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string::npos || line[at] != '"') return "";
  size_t close = line.find('"', at + 1);
  return close == std::string::npos ? "" : line.substr(at + 1, close - at - 1);
}

}  // namespace

int LayerTable::layerOf(const std::string& path) const {
  int layer = -1;
  size_t longest = 0;
  for (const LayerRow& row : rows_) {
    for (const std::string& folder : row.folders) {
      if (folder.size() > longest && startsWith(path, folder)) {
        longest = folder.size();
        layer = row.layer;
      }
    }
  }
  return layer;
}

std::string LayerTable::folderOf(const std::string& path) const {
  const std::string* longest = nullptr;
  for (const LayerRow& row : rows_) {
    for (const std::string& folder : row.folders) {
      if ((longest == nullptr || folder.size() > longest->size()) && startsWith(path, folder)) {
        longest = &folder;
      }
    }
  }
  return longest == nullptr ? std::string() : *longest;
}

bool LayerTable::mayUse(int layer, int used) const {
  if (layer == used) return true;
  for (const LayerRow& row : rows_) {
    if (row.layer == layer && row.may_use.count(used) != 0) return true;
  }
  return false;
}

bool parseLayerTable(const std::string& markdown, LayerTable* table,
                     std::vector<std::string>* problems) {
  const size_t problems_before = problems->size();
  std::set<std::string> seen;
  std::istringstream lines(markdown);
  std::string line;
  while (std::getline(lines, line)) {
    if (startsWith(line, "Kept beside another layer")) {
      for (std::string& folder : backtickedFolders(line)) table->keepBeside(std::move(folder));
      continue;
    }
    if (line.empty() || line[0] != '|') continue;
    std::vector<std::string> cells = splitCells(line);
    if (cells.size() < 3 || cells[0].empty() ||
        !std::isdigit(static_cast<unsigned char>(cells[0][0]))) {
      continue;  // the header, its rule or another table
    }
    LayerRow row;
    row.layer = std::stoi(cells[0]);
    row.folders = backtickedFolders(cells[1]);
    row.may_use = layerList(cells[2]);
    for (const std::string& folder : row.folders) {
      if (!seen.insert(folder).second) problems->push_back("folder listed twice: " + folder);
    }
    for (int used : row.may_use) {
      if (used >= row.layer) {
        problems->push_back("layer " + std::to_string(row.layer) + " may use layer " +
                            std::to_string(used) + ": a layer uses only lower layers");
      }
    }
    table->addRow(std::move(row));
  }
  if (table->empty()) problems->push_back("no layer table found");
  return problems->size() == problems_before;
}

namespace {

bool isTest(const fs::path& path) {
  const std::string stem = path.stem().string();
  return endsWith(stem, "_test") || endsWith(stem, "_test_support");
}

// The top-level folders the root .gitignore leaves out ("/build/",
// "/build-*/"): what a run writes there (a demo's logs, a fuzz log) is not
// part of the tree, and a fresh clone has none of it.
std::vector<std::string> ignoredTopFolders(const fs::path& base) {
  std::vector<std::string> patterns;
  std::ifstream in(base / ".gitignore");
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.size() < 3 || line[0] != '/' || line.back() != '/') continue;
    const std::string name = line.substr(1, line.size() - 2);
    if (name.find('/') == std::string::npos) patterns.push_back(name);
  }
  return patterns;
}

// Calls `visit` with the path and the path relative to `base` of every file
// of the tree that `keep` accepts (hidden folders, build folders and the
// top-level folders .gitignore names are skipped). Returns the file count.
template <typename Keep, typename Visit>
int forEachTreeFile(const fs::path& base, std::vector<std::string>* problems, Keep keep,
                    Visit visit) {
  const std::vector<std::string> ignored = ignoredTopFolders(base);
  int files = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(base, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) {
      problems->push_back("cannot read " + it->path().string() + ": " + error.message());
      break;
    }
    const fs::path& path = it->path();
    if (it->is_directory()) {
      const std::string name = path.filename().string();
      const bool ignore =
          it.depth() == 0 &&
          std::any_of(ignored.begin(), ignored.end(), [&](const std::string& pattern) {
            return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
          });
      if (name[0] == '.' || ignore || fs::exists(path / "CMakeCache.txt")) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!it->is_regular_file() || !keep(path)) continue;
    ++files;
    visit(path, path.lexically_relative(base).generic_string());
  }
  return files;
}

// Every C and C++ file of the tree.
template <typename Visit>
int forEachSource(const fs::path& base, std::vector<std::string>* problems, Visit visit) {
  return forEachTreeFile(
      base, problems, [](const fs::path& path) { return isSource(path); }, visit);
}

// Calls `visit` with the line number and the tree-relative path of every
// quoted #include of `path` that names a file of the tree.
template <typename Visit>
void forEachInclude(const fs::path& base, const fs::path& path, Visit visit) {
  std::ifstream in(path);
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    const std::string target = quotedInclude(line);
    if (target.empty()) continue;
    if (fs::is_regular_file(base / target)) {
      visit(line_number, fs::path(target).lexically_normal().generic_string());
    } else if (fs::is_regular_file(path.parent_path() / target)) {
      visit(line_number, (path.parent_path() / target)
                             .lexically_normal()
                             .lexically_relative(base)
                             .generic_string());
    }  // else a third-party or generated header
  }
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// How many leading parts of a folder path make its component's source root.
size_t rootParts(const std::vector<std::string>& dirs) {
  if (dirs.size() >= 2 && (dirs[0] == "media_engine2" || dirs[1] == "src")) return 2;
  return 1;
}

std::string joinParts(const std::vector<std::string>& parts, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count && i < parts.size(); ++i) joined += parts[i] + "/";
  return joined;
}

// Strongly connected components of `edges` with more than one member
// (Tarjan, iterative so deep graphs cannot exhaust the stack).
std::vector<std::set<std::string>> loops(
    const std::map<std::string, std::set<std::string>>& edges) {
  std::map<std::string, int> index;
  std::map<std::string, int> low;
  std::vector<std::string> stack;
  std::set<std::string> on_stack;
  std::vector<std::set<std::string>> found;
  int next = 0;
  for (const auto& start : edges) {
    if (index.count(start.first) != 0) continue;
    // Each frame: a node and the iterator over its successors.
    std::vector<std::pair<std::string, std::set<std::string>::const_iterator>> frames;
    auto enter = [&](const std::string& node) {
      index[node] = low[node] = next++;
      stack.push_back(node);
      on_stack.insert(node);
      static const std::set<std::string> kNone;
      auto out = edges.find(node);
      frames.emplace_back(node, out == edges.end() ? kNone.begin() : out->second.begin());
    };
    enter(start.first);
    while (!frames.empty()) {
      const std::string node = frames.back().first;
      auto out = edges.find(node);
      auto& it = frames.back().second;
      if (out != edges.end() && it != out->second.end()) {
        const std::string next_node = *it++;
        if (index.count(next_node) == 0) {
          enter(next_node);
        } else if (on_stack.count(next_node) != 0) {
          low[node] = std::min(low[node], index[next_node]);
        }
        continue;
      }
      frames.pop_back();
      if (!frames.empty()) {
        const std::string& parent = frames.back().first;
        low[parent] = std::min(low[parent], low[node]);
      }
      if (low[node] == index[node]) {
        std::set<std::string> component;
        std::string member;
        do {
          member = stack.back();
          stack.pop_back();
          on_stack.erase(member);
          component.insert(member);
        } while (member != node);
        if (component.size() > 1) found.push_back(std::move(component));
      }
    }
  }
  return found;
}

}  // namespace

int checkIncludes(const std::string& root, const LayerTable& table,
                  std::vector<std::string>* problems) {
  const fs::path base(root);
  return forEachSource(base, problems, [&](const fs::path& path, const std::string& name) {
    const int layer = table.layerOf(name);
    if (layer < 0) {
      problems->push_back(name + ": its folder is in no layer of docs/architecture.md");
      return;
    }
    const bool is_test = isTest(path);
    forEachInclude(base, path, [&](int line_number, const std::string& included) {
      const int used = table.layerOf(included);
      if (used < 0 || table.mayUse(layer, used)) return;
      if (is_test && startsWith(included, "testing/")) return;
      std::ostringstream problem;
      problem << name << ":" << line_number << ": layer " << layer << " includes " << included
              << " of layer " << used;
      problems->push_back(problem.str());
    });
  });
}

int checkMixedFolders(const std::string& root, const LayerTable& table,
                      std::vector<std::string>* problems) {
  // folder -> the layer of its own files; folder -> layers found below it,
  // each with the child folder that holds the first file of it.
  std::map<std::string, int> own;
  std::map<std::string, std::map<int, std::string>> below;
  forEachSource(fs::path(root), problems, [&](const fs::path&, const std::string& name) {
    const int layer = table.layerOf(name);
    if (layer < 0) return;  // checkIncludes reports it
    std::vector<std::string> dirs = splitPath(name);
    dirs.pop_back();
    own.emplace(joinParts(dirs, dirs.size()), layer);
    for (size_t depth = 1; depth < dirs.size(); ++depth) {
      below[joinParts(dirs, depth)].emplace(layer, joinParts(dirs, depth + 1));
    }
  });
  for (const auto& [folder, layer] : own) {
    if (folder.empty() || table.keptBeside(folder)) continue;
    const auto found = below.find(folder);
    if (found == below.end()) continue;
    for (const auto& [other, child] : found->second) {
      if (other == layer) continue;
      std::ostringstream problem;
      problem << folder << ": files of layer " << layer << " of its own beside " << child
              << " of layer " << other << "; move them into a folder of their own";
      problems->push_back(problem.str());
    }
  }
  return static_cast<int>(own.size());
}

namespace {

// The folder of the table a file counts in for checkTableFolderPairs: the
// longest folder holding it, or the outermost folder of the same layer
// holding that one. A folder of the table inside another of its layer is
// that folder's ground, listed apart only because a folder of another layer
// lies between them (the media engine's experiments inside its base).
std::string roomOf(const LayerTable& table, const std::string& path) {
  const std::string folder = table.folderOf(path);
  if (folder.empty()) return {};
  const int layer = table.layerOf(folder);
  std::string room = folder;
  for (const LayerRow& row : table.rows()) {
    if (row.layer != layer) continue;
    for (const std::string& outer : row.folders) {
      if (outer.size() < room.size() && startsWith(folder, outer)) room = outer;
    }
  }
  return room;
}

}  // namespace

int checkTableFolderPairs(const std::string& root, const LayerTable& table,
                          std::vector<std::string>* problems) {
  const fs::path base(root);
  // folder -> folder it includes -> the first include line that does.
  std::map<std::string, std::map<std::string, std::string>> includes;
  forEachSource(base, problems, [&](const fs::path& path, const std::string& name) {
    if (isTest(path)) return;
    const std::string from = roomOf(table, name);
    if (from.empty()) return;  // checkIncludes reports it
    forEachInclude(base, path, [&](int line_number, const std::string& included) {
      const std::string to = roomOf(table, included);
      if (to.empty() || to == from) return;
      std::string& first = includes[from][to];
      if (first.empty()) first = name + ":" + std::to_string(line_number) + " includes " + included;
    });
  });
  int arrows = 0;
  for (const auto& [from, targets] : includes) {
    for (const auto& [to, first] : targets) {
      ++arrows;
      if (to < from) continue;  // each pair once, from its first folder
      const auto back = includes.find(to);
      if (back == includes.end() || back->second.count(from) == 0) continue;
      std::string problem = from;
      problem += " and ";
      problem += to;
      problem += " include each other: ";
      problem += first;
      problem += "; ";
      problem += back->second.at(from);
      problems->push_back(std::move(problem));
    }
  }
  return arrows;
}

const std::vector<std::string> kRoomTrees = {"sek_sdk/src/", "sek_sdk_private/src/"};

RoomCounts checkRoomPairs(const std::string& root, const std::vector<std::string>& trees,
                          std::vector<std::string>* problems) {
  const fs::path base(root);
  auto tree_of = [&](const std::string& name) -> const std::string* {
    for (const std::string& tree : trees) {
      if (startsWith(name, tree)) return &tree;
    }
    return nullptr;
  };
  // Every source file of the trees, and the folders holding files of their own.
  std::vector<std::pair<fs::path, std::string>> sources;
  std::set<std::string> with_files;
  forEachSource(base, problems, [&](const fs::path& path, const std::string& name) {
    if (tree_of(name) == nullptr) return;
    sources.emplace_back(path, name);
    with_files.insert(name.substr(0, name.rfind('/') + 1));
  });
  auto room_of = [&](const std::string& name) -> std::string {
    const std::string* tree = tree_of(name);
    if (tree == nullptr) return {};
    for (size_t slash = name.find('/', tree->size()); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      std::string folder = name.substr(0, slash + 1);
      if (with_files.count(folder) != 0) return folder;
    }
    return {};  // a file at the top of its tree
  };
  struct Arrow {
    int includes = 0;
    std::string first;
  };
  std::map<std::string, std::map<std::string, Arrow>> arrows;
  std::set<std::string> rooms;
  for (const auto& source : sources) {
    const std::string& name = source.second;
    const std::string from = room_of(name);
    if (from.empty()) continue;
    rooms.insert(from);
    forEachInclude(base, source.first, [&](int line_number, const std::string& included) {
      const std::string to = room_of(included);
      if (to.empty() || to == from) return;
      Arrow& arrow = arrows[from][to];
      if (arrow.includes++ == 0) {
        arrow.first = name;
        arrow.first += ":" + std::to_string(line_number);
        arrow.first += " includes ";
        arrow.first += included;
      }
    });
  }
  RoomCounts counts;
  counts.rooms = static_cast<int>(rooms.size());
  for (const auto& [from, targets] : arrows) {
    for (const auto& [to, arrow] : targets) {
      ++counts.arrows;
      if (to < from) continue;  // each pair once, from its first room
      const auto back_from = arrows.find(to);
      if (back_from == arrows.end()) continue;
      const auto back = back_from->second.find(from);
      if (back == back_from->second.end()) continue;
      ++counts.pairs;
      const Arrow& fewer = back->second.includes < arrow.includes ? back->second : arrow;
      std::ostringstream problem;
      problem << from << " and " << to << " include each other: " << arrow.includes
              << " includes one way, " << back->second.includes << " back; " << fewer.first;
      problems->push_back(problem.str());
    }
  }
  return counts;
}

std::string folderOf(const std::string& path) {
  std::vector<std::string> dirs = splitPath(path);
  if (dirs.empty()) return "";
  dirs.pop_back();  // the file name
  if (dirs.empty()) return "";
  const size_t root = rootParts(dirs);
  if (root == 2 && dirs[0] == "media_engine2") dirs[1] = "*";
  // The engine's JVM access (sdk/android/native_api/, layer 1) and its Java
  // natives (sdk/android/src/, layer 13) are two folders, one level deeper.
  if (root == 2 && dirs[0] == "media_engine2" && dirs.size() > 4 && dirs[2] == "sdk" &&
      dirs[3] == "android") {
    return joinParts(dirs, root + 3);
  }
  return joinParts(dirs, root + 2);
}

std::vector<std::string> listTreeFiles(const std::string& root,
                                       std::vector<std::string>* problems) {
  std::vector<std::string> files;
  forEachTreeFile(
      fs::path(root), problems, [](const fs::path&) { return true; },
      [&](const fs::path&, const std::string& relative) { files.push_back(relative); });
  return files;
}

int checkFolderCycles(const std::string& root, std::vector<std::string>* problems) {
  const fs::path base(root);
  // folder -> folder it includes -> the first include line that does.
  std::map<std::string, std::map<std::string, std::string>> includes;
  const int files =
      forEachSource(base, problems, [&](const fs::path& path, const std::string& name) {
        if (isTest(path)) return;
        const std::string from = folderOf(name);
        forEachInclude(base, path, [&](int line_number, const std::string& included) {
          const std::string to = folderOf(included);
          if (to == from || from.empty() || to.empty()) return;
          std::string& first = includes[from][to];
          if (first.empty())
            first = name + ":" + std::to_string(line_number) + " includes " + included;
        });
      });
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& from : includes) {
    for (const auto& to : from.second) edges[from.first].insert(to.first);
  }
  for (const std::set<std::string>& loop : loops(edges)) {
    std::string members;
    for (const std::string& folder : loop) members += (members.empty() ? "" : " ") + folder;
    for (const std::string& from : loop) {
      for (const auto& to : includes[from]) {
        if (loop.count(to.first) == 0) continue;
        std::string problem = to.second;
        problem += ": " + from + " and " + to.first;
        problem += " reach each other (folder loop: " + members + ")";
        problems->push_back(std::move(problem));
      }
    }
  }
  return files;
}

namespace {

// The words of a CMake file, comments dropped, each command as its name
// followed by its arguments (quotes and variables are kept as they stand).
std::vector<std::vector<std::string>> cmakeCommands(const std::string& text) {
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> current;
  std::string word;
  int depth = 0;
  bool comment = false;
  auto flush = [&] {
    if (!word.empty()) current.push_back(word);
    word.clear();
  };
  for (char c : text) {
    if (comment) {
      if (c == '\n') comment = false;
      continue;
    }
    if (c == '#') {
      flush();
      comment = true;
    } else if (c == '(') {
      if (depth++ == 0) {
        flush();
        if (current.empty()) continue;
        current.resize(1);  // the command name; earlier stray words are dropped
      } else {
        word += c;
      }
    } else if (c == ')') {
      if (--depth == 0) {
        flush();
        if (!current.empty()) commands.push_back(current);
        current.clear();
      } else if (depth < 0) {
        depth = 0;
      } else {
        word += c;
      }
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      flush();
      if (depth == 0) current.clear();
    } else {
      word += c;
    }
  }
  return commands;
}

}  // namespace

int checkTargetCycles(const std::string& root, std::vector<std::string>* problems) {
  const fs::path base(root);
  std::vector<std::vector<std::string>> commands;
  forEachTreeFile(
      base, problems, [](const fs::path& path) { return path.filename() == "CMakeLists.txt"; },
      [&](const fs::path& path, const std::string&) {
        std::ifstream in(path);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        for (auto& command : cmakeCommands(text)) commands.push_back(std::move(command));
      });
  std::set<std::string> targets;
  for (const auto& command : commands) {
    if ((command[0] == "qovix_library" || command[0] == "add_library") && command.size() > 1) {
      targets.insert(command[1]);
    }
  }
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& command : commands) {
    if (command.size() < 2 || targets.count(command[1]) == 0) continue;
    if (command[0] != "qovix_library" && command[0] != "add_library" &&
        command[0] != "target_link_libraries") {
      continue;
    }
    for (size_t i = 2; i < command.size(); ++i) {
      if (targets.count(command[i]) != 0 && command[i] != command[1]) {
        edges[command[1]].insert(command[i]);
      }
    }
  }
  for (const std::set<std::string>& loop : loops(edges)) {
    std::string members;
    for (const std::string& target : loop) members += (members.empty() ? "" : " ") + target;
    problems->push_back("library targets that depend on each other: " + members);
  }
  return static_cast<int>(targets.size());
}

namespace {

// A backticked name of a folder table: a folder ("x/") or a file ("x.h"), and
// the tree-relative paths it may stand for.
struct TableName {
  std::string text;
  bool folder = true;
  std::vector<std::string> paths;
};

// Names of files a map row may point at; wildcards ("ap_*") stay prose.
bool namesFile(const std::string& name) {
  if (name.find_first_of("* <>") != std::string::npos) return false;
  static const char* const kExtensions[] = {".h",  ".cc", ".c",     ".md",
                                            ".py", ".sh", ".proto", ".java"};
  for (const char* extension : kExtensions) {
    if (endsWith(name, extension)) return true;
  }
  return false;
}

std::set<std::string> topLevelFolders(const std::string& root) {
  std::set<std::string> top_level;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(root), error)) {
    if (entry.is_directory()) top_level.insert(entry.path().filename().string());
  }
  return top_level;
}

// The names of the table under `heading`. A row names folders in its first
// cell; the names in its other cells are relative to them unless they start
// with a top-level folder. `found` tells whether the heading has a row that
// names a folder.
std::vector<TableName> tableNames(const std::string& markdown, const std::string& heading,
                                  const std::set<std::string>& top_level, bool* found) {
  std::vector<TableName> names;
  std::istringstream lines(markdown);
  std::string line;
  bool in_table = false;
  *found = false;
  while (std::getline(lines, line)) {
    if (startsWith(line, "#")) {
      in_table = line == heading;
      continue;
    }
    if (!in_table || line.empty() || line[0] != '|') continue;
    std::vector<std::string> cells = splitCells(line);
    if (cells.size() < 2) continue;
    const std::vector<std::string> heads = backtickedFolders(cells[0]);
    *found = *found || !heads.empty();
    for (const std::string& head : heads) names.push_back({head, true, {head}});
    for (size_t i = 1; i < cells.size(); ++i) {
      for (const std::string& text : backticked(cells[i])) {
        const bool folder = !text.empty() && text.back() == '/';
        if (!folder && !namesFile(text)) continue;
        TableName name{text, folder, {}};
        if (top_level.count(splitPath(text).front()) != 0 || heads.empty()) {
          name.paths.push_back(text);
        } else {
          for (const std::string& head : heads) name.paths.push_back(head + text);
        }
        names.push_back(std::move(name));
      }
    }
  }
  return names;
}

// What a table must name, against the files of the tree.
struct TreeListing {
  std::vector<std::string> files;  // tree-relative, hidden and build folders skipped
};

TreeListing listTree(const std::string& root, std::vector<std::string>* problems) {
  TreeListing tree;
  forEachTreeFile(
      fs::path(root), problems, [](const fs::path&) { return true; },
      [&](const fs::path&, const std::string& name) { tree.files.push_back(name); });
  return tree;
}

// Whether `name` stands for a folder or file of the tree. A file may lie
// anywhere inside the folder it is named relative to.
bool exists(const std::string& root, const TreeListing& tree, const TableName& name) {
  for (const std::string& path : name.paths) {
    if (name.folder) {
      if (fs::is_directory(fs::path(root) / path)) return true;
      continue;
    }
    if (fs::is_regular_file(fs::path(root) / path)) return true;
    const std::string folder = path.substr(0, path.size() - name.text.size());
    for (const std::string& file : tree.files) {
      if (startsWith(file, folder) && endsWith(file, "/" + name.text)) return true;
    }
  }
  return false;
}

void reportUnknownNames(const std::string& root, const TreeListing& tree,
                        const std::vector<TableName>& names, const std::string& where,
                        std::vector<std::string>* problems) {
  std::set<std::string> reported;
  for (const TableName& name : names) {
    if (exists(root, tree, name) || !reported.insert(name.text).second) continue;
    problems->push_back("`" + name.text + "` in " + where + " names no " +
                        (name.folder ? "folder" : "file") + " of the tree");
  }
}

// Appends "<folder>: <missing>" per folder of `required` that no name covers:
// a folder is covered when a name is it or lies inside it.
void reportUncovered(const std::set<std::string>& required, const std::vector<TableName>& names,
                     const std::string& missing, std::vector<std::string>* problems) {
  for (const std::string& folder : required) {
    bool found = false;
    for (const TableName& name : names) {
      if (!name.folder) continue;
      for (const std::string& path : name.paths) found = found || startsWith(path, folder);
    }
    if (found) continue;
    std::string problem = folder;
    problem += ": ";
    problem += missing;
    problems->push_back(std::move(problem));
  }
}

bool drivesOnly(const std::string& top) {
  static const std::set<std::string> kWhole = {"testing", "fuzz", "bench", "examples"};
  return kWhole.count(top) != 0;
}

}  // namespace

int checkFolderMap(const std::string& root, const std::string& markdown,
                   std::vector<std::string>* problems) {
  const std::set<std::string> top_level = topLevelFolders(root);
  bool found = false;
  const std::vector<TableName> named =
      tableNames(markdown, "## Where things are", top_level, &found);
  if (!found) problems->push_back("docs/architecture.md has no folder map");

  // The folders the map must name.
  std::set<std::string> required;
  const fs::path base(root);
  forEachSource(base, problems, [&](const fs::path& path, const std::string& name) {
    std::vector<std::string> dirs = splitPath(name);
    dirs.pop_back();
    if (dirs.empty()) return;
    required.insert(dirs[0] + "/");
    if (drivesOnly(dirs[0]) || isTest(path)) return;
    const size_t depth = std::min(dirs.size(), rootParts(dirs) + 2);
    if (depth > 1) required.insert(joinParts(dirs, depth));
  });
  reportUncovered(required, named, "not on the folder map of docs/architecture.md", problems);

  const TreeListing tree = listTree(root, problems);
  reportUnknownNames(root, tree, named, "the folder map of docs/architecture.md", problems);

  // Folder names in the rest of the document (glossary, layers) are written
  // from wherever reads best, so any folder of the tree ending in them will do.
  std::set<std::string> folders;
  for (const std::string& file : tree.files) {
    std::vector<std::string> parts = splitPath(file);
    for (size_t count = 1; count < parts.size(); ++count) folders.insert(joinParts(parts, count));
  }
  std::istringstream lines(markdown);
  std::string line;
  bool in_map = false;
  std::set<std::string> reported;
  while (std::getline(lines, line)) {
    if (startsWith(line, "#")) {
      in_map = line == "## Where things are";
      continue;
    }
    if (in_map && !line.empty() && line[0] == '|') continue;
    for (const std::string& text : backticked(line)) {
      if (text.empty() || text.back() != '/' || reported.count(text) != 0) continue;
      // "/opt/qovix/", "~/.local/share/", "$XDG_DATA_HOME/": a folder of the
      // machine, which the check never looks up (it need not exist here).
      if (text[0] == '/' || text[0] == '~' || text[0] == '$') continue;
      bool known = false;
      for (const std::string& folder : folders) {
        known = known || folder == text || endsWith(folder, "/" + text);
      }
      if (known) continue;
      reported.insert(text);
      problems->push_back("`" + text + "` in docs/architecture.md names no folder of the tree");
    }
  }
  return static_cast<int>(required.size());
}

int checkLayoutTable(const std::string& root, const std::string& readme,
                     std::vector<std::string>* problems) {
  const std::set<std::string> top_level = topLevelFolders(root);
  bool found = false;
  const std::vector<TableName> named = tableNames(readme, "## Layout", top_level, &found);
  if (!found) problems->push_back("README.md has no layout table under \"## Layout\"");

  const TreeListing tree = listTree(root, problems);
  std::set<std::string> required;
  for (const std::string& file : tree.files) {
    std::vector<std::string> dirs = splitPath(file);
    dirs.pop_back();
    if (dirs.empty()) continue;
    required.insert(dirs[0] + "/");
    if (drivesOnly(dirs[0]) || !isSource(fs::path(file)) || isTest(fs::path(file))) continue;
    if (dirs.size() >= 2) required.insert(joinParts(dirs, 2));
    if (dirs.size() >= 3 && dirs[1] == "src") required.insert(joinParts(dirs, 3));
  }
  reportUncovered(required, named, "not in the layout table of README.md", problems);
  reportUnknownNames(root, tree, named, "the layout table of README.md", problems);
  return static_cast<int>(required.size());
}

}  // namespace testing
}  // namespace qovix
