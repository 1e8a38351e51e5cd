// A second process that writes a log while a test views it. Reads one command per line from standard
// input and answers each with "ok" once it is done:
//   open N      opens the log with KeepLines, keeping N records in memory
//   write TEXT  writes one record (\n in TEXT stands for a line feed)
//   close       closes the log
//   raw TEXT    appends TEXT's bytes to the file directly (\r and \n stand for CR and LF), as a writer
//               caught half-way through a record would have left them
//   limit N     lets no file of the process grow beyond N bytes: the write that reaches the limit is cut
//               there, and the system kills the process (SIGXFSZ) when it writes on
// Argument: the path of the log.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "common/LogText.h"
#include "common/Text.h"

namespace {

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
      out += text[i + 1] == 'n' ? '\n' : '\r';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const std::string path = argv[1];
  std::unique_ptr<Common::LogText> log;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : std::string();
    if (command == "open") {
      log = std::make_unique<Common::LogText>(Common::FromFileNameBytes(path), Common::LogText::KeepLines,
                                              static_cast<std::uint32_t>(std::stoul(argument)));
    } else if (command == "write" && log) {
      log->Write(Common::FromUtf8(Unescape(argument)));
    } else if (command == "close") {
      log.reset();
    } else if (command == "limit") {
      const rlim_t bytes = std::stoull(argument);
      const rlimit noCore{0, 0};
      const rlimit size{bytes, bytes};
      if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) {
        return 5;
      }
    } else if (command == "raw") {
      const std::string bytes = Unescape(argument);
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        return 3;
      }
      ::close(fd);
    } else {
      return 4;
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}
