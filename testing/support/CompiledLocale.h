#pragma once
// A locale compiled for the tests from the system's locale sources (localedef, Debian's "locales"), kept
// in a folder of the process's own that LOCPATH names: tests see another locale's formats than the C
// locale's whether or not the machine has generated any locale.

#include <unistd.h>

// The leak checker's switch, where a sanitized program has one (the tests themselves are built without
// the sanitizers' instrumentation, so its macros say nothing).
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

#include "testing/support/ScopedEnvironment.h"

namespace TestSupport {

class CompiledLocale {
 public:
  // `source` as "de_DE", compiled with the UTF-8 character map; named "<source>.UTF-8". Throws when the
  // locale cannot be compiled or loaded.
  explicit CompiledLocale(const std::string& source)
      : m_folder(std::filesystem::temp_directory_path() / ("hvx-locales-" + std::to_string(::getpid()))),
        m_name(source + ".UTF-8") {
    std::filesystem::create_directories(m_folder);
    const std::filesystem::path target = m_folder / m_name;
    if (!std::filesystem::exists(target / "LC_TIME")) {
      const std::string command =
          "localedef -c -i '" + source + "' -f UTF-8 '" + target.string() + "' > /dev/null 2>&1";
      std::system(command.c_str());
    }
    m_path.emplace("LOCPATH", m_folder.string());
    try {
      m_locale = std::locale(m_name.c_str());
    } catch (const std::exception& e) {
      throw std::runtime_error("the locale " + m_name +
                               " could not be compiled (localedef and the locales "
                               "package?): " +
                               e.what());
    }
  }
  ~CompiledLocale() {
    m_path.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  CompiledLocale(const CompiledLocale&) = delete;
  CompiledLocale& operator=(const CompiledLocale&) = delete;

  const std::string& Name() const { return m_name; }
  const std::locale& Get() const { return m_locale; }

 private:
  // The C library keeps the search path it builds from LOCPATH for each locale it loads while LOCPATH is
  // set (this one, or the program's own default read meanwhile) and never frees it: the leak checker looks
  // away on this thread for as long as LOCPATH names the folder.
  struct LeaksIgnored {
    LeaksIgnored() {
      if (__lsan_disable) __lsan_disable();
    }
    ~LeaksIgnored() {
      if (__lsan_enable) __lsan_enable();
    }
  };

  const LeaksIgnored m_leaksIgnored;
  const std::filesystem::path m_folder;
  const std::string m_name;
  std::optional<ScopedEnv> m_path;
  std::locale m_locale;
};

}  // namespace TestSupport
