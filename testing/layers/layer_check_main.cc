// Fails when the tree leaves the rules of docs/architecture.md:
//
//   qovix_layer_check <source root>        includes against the layer table,
//                                          folders mixing layers, folders of
//                                          the table or rooms of the SDK
//                                          including each other, folder
//                                          loops and target loops
//   qovix_layer_check --map <source root>  the folder map and the README's
//                                          layout table against the tree
//   qovix_layer_check --threads <source root>
//                                          a thread line in every header of the
//                                          kept folders that needs one

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "testing/layers/layer_rules.h"
#include "testing/layers/thread_lines.h"

namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return std::nullopt;
  }
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  const bool map = argc == 3 && std::string(argv[1]) == "--map";
  const bool threads = argc == 3 && std::string(argv[1]) == "--threads";
  if (argc != 2 && !map && !threads) {
    std::cerr << "usage: " << argv[0] << " [--map | --threads] <source root>\n";
    return 2;
  }
  const std::string root = argv[argc - 1];
  if (threads) {
    std::vector<std::string> problems;
    const qovix::testing::ThreadLineCounts counts =
        qovix::testing::checkThreadLines(root, qovix::testing::kThreadLineFolders, &problems);
    for (const std::string& problem : problems) std::cerr << problem << "\n";
    std::cout << counts.headers << " headers in " << qovix::testing::kThreadLineFolders.size()
              << " folders, " << counts.needing << " needing a thread line, " << counts.with_line
              << " with one, " << problems.size() << " problems\n";
    return problems.empty() ? 0 : 1;
  }
  const std::optional<std::string> markdown = readFile(root + "/docs/architecture.md");
  if (!markdown) return 2;
  std::vector<std::string> problems;
  if (map) {
    const std::optional<std::string> readme = readFile(root + "/README.md");
    if (!readme) return 2;
    const int folders = qovix::testing::checkFolderMap(root, *markdown, &problems);
    const int layout = qovix::testing::checkLayoutTable(root, *readme, &problems);
    for (const std::string& problem : problems) std::cerr << problem << "\n";
    std::cout << folders << " folders to map, " << layout << " to name in the layout table, "
              << problems.size() << " problems\n";
    return problems.empty() ? 0 : 1;
  }
  qovix::testing::LayerTable table;
  int files = 0;
  int arrows = 0;
  if (qovix::testing::parseLayerTable(*markdown, &table, &problems)) {
    files = qovix::testing::checkIncludes(root, table, &problems);
    qovix::testing::checkMixedFolders(root, table, &problems);
    arrows = qovix::testing::checkTableFolderPairs(root, table, &problems);
  }
  const qovix::testing::RoomCounts rooms =
      qovix::testing::checkRoomPairs(root, qovix::testing::kRoomTrees, &problems);
  qovix::testing::checkFolderCycles(root, &problems);
  const int targets = qovix::testing::checkTargetCycles(root, &problems);
  for (const std::string& problem : problems) std::cerr << problem << "\n";
  std::cout << files << " files and " << targets << " library targets read, " << arrows
            << " arrows between the table's folders, " << rooms.rooms << " rooms of the SDK with "
            << rooms.arrows << " arrows and " << rooms.pairs << " two-way pairs, "
            << problems.size() << " layer problems\n";
  return problems.empty() ? 0 : 1;
}
