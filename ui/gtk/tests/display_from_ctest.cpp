// The test run (scripts/test) starts several X servers and names them to CTest as resources of the type
// "x_display", whose ids are "x" and the display's number; CTest gives each test on the screen one of them
// for itself, in CTEST_RESOURCE_GROUP_0_X_DISPLAY ("id:x12,slots:1"). The program takes it as its DISPLAY
// before anything opens one, so tests on different displays run side by side without sharing a pointer,
// a keyboard focus or a screen. Run without resources (ctest by hand), DISPLAY stays as it was given.
#include <cstdlib>
#include <string>

namespace {

std::string DisplayGivenByCtest() {
  if (!std::getenv("CTEST_RESOURCE_GROUP_COUNT")) {
    return {};
  }
  const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_X_DISPLAY");
  if (!given) {
    return {};
  }
  const std::string allocation = given;
  const std::string prefix = "id:x";
  if (allocation.compare(0, prefix.size(), prefix) != 0) {
    return {};
  }
  const std::string number = allocation.substr(prefix.size(), allocation.find(',') - prefix.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    return {};
  }
  return ":" + number;
}

struct DisplayFromCtest {
  DisplayFromCtest() {
    const std::string display = DisplayGivenByCtest();
    if (!display.empty()) {
      ::setenv("DISPLAY", display.c_str(), 1);
    }
  }
};

const DisplayFromCtest displayFromCtest;

}  // namespace
