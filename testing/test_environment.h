#ifndef TESTING_TEST_ENVIRONMENT_H_
#define TESTING_TEST_ENVIRONMENT_H_

#include <string>

namespace qovix {
namespace testing {

// The CMake build folder, where the product library and jars are found.
std::string buildDir();

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TEST_ENVIRONMENT_H_
