// Fails when a file of the tree includes a file of a layer it may not use,
// as the layer table of docs/architecture.md says.
//
//   qovix_layer_check <source root>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/layers/layer_rules.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <source root>\n";
    return 2;
  }
  const std::string root = argv[1];
  std::ifstream in(root + "/docs/architecture.md");
  if (!in) {
    std::cerr << "cannot read " << root << "/docs/architecture.md\n";
    return 2;
  }
  const std::string markdown{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  qovix::testing::LayerTable table;
  std::vector<std::string> problems;
  int files = 0;
  if (qovix::testing::parseLayerTable(markdown, &table, &problems)) {
    files = qovix::testing::checkIncludes(root, table, &problems);
  }
  for (const std::string& problem : problems) std::cerr << problem << "\n";
  std::cout << files << " files read, " << problems.size() << " layer problems\n";
  return problems.empty() ? 0 : 1;
}
