// Fails when the tree leaves the rules of docs/architecture.md:
//
//   qovix_layer_check <source root>        includes against the layer table,
//                                          folder loops and target loops
//   qovix_layer_check --map <source root>  source folders missing from the
//                                          folder map

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/layers/layer_rules.h"

int main(int argc, char** argv) {
  const bool map = argc == 3 && std::string(argv[1]) == "--map";
  if (argc != 2 && !map) {
    std::cerr << "usage: " << argv[0] << " [--map] <source root>\n";
    return 2;
  }
  const std::string root = argv[argc - 1];
  std::ifstream in(root + "/docs/architecture.md");
  if (!in) {
    std::cerr << "cannot read " << root << "/docs/architecture.md\n";
    return 2;
  }
  const std::string markdown{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> problems;
  if (map) {
    const int folders = qovix::testing::checkFolderMap(root, markdown, &problems);
    for (const std::string& problem : problems) std::cerr << problem << "\n";
    std::cout << folders << " folders to map, " << problems.size() << " missing\n";
    return problems.empty() ? 0 : 1;
  }
  qovix::testing::LayerTable table;
  int files = 0;
  if (qovix::testing::parseLayerTable(markdown, &table, &problems)) {
    files = qovix::testing::checkIncludes(root, table, &problems);
  }
  qovix::testing::checkFolderCycles(root, &problems);
  const int targets = qovix::testing::checkTargetCycles(root, &problems);
  for (const std::string& problem : problems) std::cerr << problem << "\n";
  std::cout << files << " files and " << targets << " library targets read, " << problems.size()
            << " layer problems\n";
  return problems.empty() ? 0 : 1;
}
