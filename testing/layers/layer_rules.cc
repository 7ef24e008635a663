#include "testing/layers/layer_rules.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// "`a/` and `b/`" gives {"a/", "b/"}; names not ending in "/" are prose.
std::vector<std::string> backtickedFolders(const std::string& cell) {
  std::vector<std::string> folders;
  size_t at = 0;
  while (true) {
    size_t open = cell.find('`', at);
    if (open == std::string::npos) break;
    size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string name = cell.substr(open + 1, close - open - 1);
    if (!name.empty() && name.back() == '/') folders.push_back(name);
    at = close + 1;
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

int checkIncludes(const std::string& root, const LayerTable& table,
                  std::vector<std::string>* problems) {
  const fs::path base(root);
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
      if (path.filename().string()[0] == '.' || fs::exists(path / "CMakeCache.txt")) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!it->is_regular_file() || !isSource(path)) continue;
    ++files;
    const std::string name = path.lexically_relative(base).generic_string();
    const int layer = table.layerOf(name);
    if (layer < 0) {
      problems->push_back(name + ": its folder is in no layer of docs/architecture.md");
      continue;
    }
    const std::string stem = path.stem().string();
    const bool is_test = endsWith(stem, "_test") || endsWith(stem, "_test_support");
    std::ifstream in(path);
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
      ++line_number;
      const std::string target = quotedInclude(line);
      if (target.empty()) continue;
      std::string included;
      if (fs::is_regular_file(base / target)) {
        included = fs::path(target).lexically_normal().generic_string();
      } else if (fs::is_regular_file(path.parent_path() / target)) {
        included = (path.parent_path() / target)
                       .lexically_normal()
                       .lexically_relative(base)
                       .generic_string();
      } else {
        continue;  // a third-party or generated header
      }
      const int used = table.layerOf(included);
      if (used < 0 || table.mayUse(layer, used)) continue;
      if (is_test && startsWith(included, "testing/")) continue;
      std::ostringstream problem;
      problem << name << ":" << line_number << ": layer " << layer << " includes " << included
              << " of layer " << used;
      problems->push_back(problem.str());
    }
  }
  return files;
}

}  // namespace testing
}  // namespace qovix
