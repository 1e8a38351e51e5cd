#pragma once
// What the presenter's tests do on the X display a person would do it on: find a window by its title, click,
// type, and look (a screenshot kept beside the test's output, pixels read from the screen). Every X tool runs
// under a time-out, so a window that never comes fails the test instead of hanging it.
//
// scripts/test starts one Xvfb for the whole run; without a display the tests are skipped, unless
// HVX_GUI_TESTS says the run promised one.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "testing/support/Eventually.h"

extern char** environ;

namespace GtkTests {

inline constexpr const char* kToolTimeout = "20";

struct CommandResult {
  int status = -1;     // the exit status, -1 when it could not run or was killed
  std::string output;  // its standard output
};

// Runs `argv` (no shell) and collects its standard output; its standard error goes to the test's.
inline CommandResult RunCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A title as a regular expression that matches it whole.
inline std::string ExactTitle(const std::string& title) {
  std::string pattern = "^";
  for (const char c : title) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern + "$";
}

// The X window shown with this title, waited for (under the time-out); nothing when none came. With an
// `owner`, only a window of that process: the window of a test that ran just before with the same title
// can still be on the display, its client's end not yet handled by a loaded X server.
inline std::optional<unsigned long> FindWindowByTitle(const std::string& title, std::optional<int> owner = {}) {
  std::vector<std::string> command{"timeout", kToolTimeout, "xdotool", "search", "--sync", "--onlyvisible"};
  if (owner) {
    command.insert(command.end(), {"--all", "--pid", std::to_string(*owner)});
  }
  command.insert(command.end(), {"--name", ExactTitle(title)});
  // xdotool walks every window; one destroyed during the walk (a tip going away) ends it with an X error
  // (BadWindow) before the wanted window is seen: the search runs again, within the same time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(kToolTimeout));
  CommandResult found = RunCommand(command);
  while (found.status != 0 && found.status != 124 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = RunCommand(command);
  }
  if (found.status != 0 || found.output.empty()) {
    return std::nullopt;
  }
  return std::stoul(found.output);
}

// Whether the X window is shown now (no waiting).
inline bool IsWindowShown(unsigned long window) {
  const CommandResult found = RunCommand({"timeout", kToolTimeout, "xdotool", "search", "--onlyvisible", "--name", ""});
  return ("\n" + found.output).find("\n" + std::to_string(window) + "\n") != std::string::npos;
}

// The X server takes the move before the click, in order; xdotool's waiting for the move (--sync) would
// wait out its own time-out when the pointer is there already.
// `button` 1 is the left button, 3 the right one.
inline bool ClickAt(int x, int y, int clicks = 1, int button = 1) {
  return RunCommand({"timeout", kToolTimeout, "xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                     "--repeat", std::to_string(clicks), "--delay", "80", std::to_string(button)})
             .status == 0;
}

// Where an X window is on the screen and how large (without a window manager's frame).
struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
inline std::optional<WindowPlace> PlaceOfWindow(unsigned long window) {
  const CommandResult shown =
      RunCommand({"timeout", kToolTimeout, "xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  if (shown.status != 0) {
    return std::nullopt;
  }
  WindowPlace place;
  int found = 0;
  std::size_t at = 0;
  while (at < shown.output.size()) {
    std::size_t end = shown.output.find('\n', at);
    if (end == std::string::npos) {
      end = shown.output.size();
    }
    const std::string line = shown.output.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string name = line.substr(0, equals);
    int* field = name == "X"        ? &place.x
                 : name == "Y"      ? &place.y
                 : name == "WIDTH"  ? &place.width
                 : name == "HEIGHT" ? &place.height
                                    : nullptr;
    if (field) {
      *field = std::atoi(line.c_str() + equals + 1);
      ++found;
    }
  }
  return found == 4 ? std::optional<WindowPlace>(place) : std::nullopt;
}

// Sizes the X window as the window system does when the person drags its frame.
inline bool SizeWindow(unsigned long window, int width, int height) {
  return RunCommand({"timeout", kToolTimeout, "xdotool", "windowsize", std::to_string(window), std::to_string(width),
                     std::to_string(height)})
             .status == 0;
}

// Moves the mouse to (x, y) and leaves it there.
inline bool MoveTo(int x, int y) {
  return RunCommand({"timeout", kToolTimeout, "xdotool", "mousemove", std::to_string(x), std::to_string(y)}).status ==
         0;
}

// Gives the window the keyboard focus of the display.
inline bool FocusWindow(unsigned long window) {
  return RunCommand({"timeout", kToolTimeout, "xdotool", "windowfocus", "--sync", std::to_string(window)}).status == 0;
}

// Types `text` into what has the keyboard focus.
inline bool Type(const std::string& text) {
  return RunCommand({"timeout", kToolTimeout, "xdotool", "type", "--delay", "40", text}).status == 0;
}

inline bool PressKey(const std::string& key) {
  return RunCommand({"timeout", kToolTimeout, "xdotool", "key", key}).status == 0;
}

// The running test's name, fit for a file name.
inline std::string TestFileName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name) {
    if (c == '/') {
      c = '-';
    }
  }
  return name;
}

// What the window shows now, pixel by pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
  };
  Rgb At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};

inline std::optional<Picture> Grab(unsigned long window) {
  const CommandResult shot =
      RunCommand({"timeout", kToolTimeout, "import", "-window", std::to_string(window), "-depth", "8", "ppm:-"});
  // A binary PPM: "P6", width, height, maximum value, one whitespace, then the pixels.
  const std::string& data = shot.output;
  std::size_t at = 0;
  auto next = [&]() -> std::string {
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) {
      ++at;
    }
    const std::size_t start = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) {
      ++at;
    }
    return data.substr(start, at - start);
  };
  if (shot.status != 0 || next() != "P6") {
    return std::nullopt;
  }
  Picture picture;
  picture.width = std::stoi(next());
  picture.height = std::stoi(next());
  if (next() != "255") {
    return std::nullopt;
  }
  ++at;
  const std::size_t size = static_cast<std::size_t>(picture.width) * picture.height * 3;
  if (data.size() - at < size) {
    return std::nullopt;
  }
  picture.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + size));
  return picture;
}

// Whether a window may leave the screen while its picture is taken: one the program is ending as the test
// ends is then kept if it can be, with no failure.
enum class WhileTaken { kStaysShown, kMayGo };

// Keeps a picture of the window in "screenshots" beside the test's output, for a person to look at.
inline std::filesystem::path Screenshot(unsigned long window, const std::string& label,
                                        WhileTaken whileTaken = WhileTaken::kStaysShown) {
  const bool mayGo = whileTaken == WhileTaken::kMayGo;
  // A window just mapped is black until GTK has drawn it the first time.
  bool gone = false;
  const TestSupport::WaitResult drawn = TestSupport::Eventually(
      [&] {
        const std::optional<Picture> picture = Grab(window);
        if (picture && std::any_of(picture->rgb.begin(), picture->rgb.end(), [](unsigned char c) { return c != 0; })) {
          return true;
        }
        gone = mayGo && !IsWindowShown(window);
        return gone;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20));
  if (gone) {
    return {};
  }
  if (!drawn) {
    ADD_FAILURE() << "window " << window << " was never drawn";
  }
  const std::filesystem::path folder = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (TestFileName() + "-" + label + ".png");
  const CommandResult shot = RunCommand({"timeout", kToolTimeout, "import", "-window", std::to_string(window), file});
  if (shot.status != 0 && mayGo && !IsWindowShown(window)) {
    return {};
  }
  EXPECT_EQ(shot.status, 0) << "no screenshot of window " << window;
  return file;
}

// Keeps a picture of the whole screen: for a popup menu, which has no title to find it by, and for a
// window that need not fit on the screen whole (a picture of a window is taken of its visible part only).
inline void ScreenshotOfScreen(const std::string& label) {
  const std::filesystem::path folder = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (TestFileName() + "-" + label + ".png");
  EXPECT_EQ(RunCommand({"timeout", kToolTimeout, "import", "-window", "root", file}).status, 0) << "no screenshot";
}

// Whether an X display is there to test on; skips the test when there is none and none was promised.
inline bool HaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

}  // namespace GtkTests
