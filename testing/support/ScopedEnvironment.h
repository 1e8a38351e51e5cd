#pragma once
// Guards for the process environment of a test: each puts back what it changed when it goes.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>

namespace TestSupport {

// Sets an environment variable, or removes it for nullopt, for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = ::getenv(name)) {
      m_old = old;
    }
    Apply(value);
  }
  ~ScopedEnv() { Apply(m_old); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }

  std::string m_name;
  std::optional<std::string> m_old;
};

// Runs the code of its life in the time zone `zone` (a TZ value such as "UTC-2" or "Europe/Berlin").
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : m_env(std::in_place, "TZ", std::string(zone)) { ::tzset(); }
  ~ScopedTimeZone() {
    // tzset must see the old value, so TZ is put back before it runs.
    m_env.reset();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> m_env;
};

}  // namespace TestSupport
