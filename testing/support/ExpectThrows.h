#pragma once
// Asserts that a call throws an exception of a given type, and lets the test look at its fields.

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <source_location>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

namespace TestSupport {

namespace Detail {

inline std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

// Inside a handler: what is being handled.
inline std::string DescribeCaught() {
  try {
    throw;
  } catch (const std::exception& e) {
    return TypeName(typeid(e)) + ": " + e.what();
  } catch (...) {
    return "an exception of another kind";
  }
}

}  // namespace Detail

// Runs `call`, which must throw an E (or a class derived from it), and passes what it threw to `check`,
// which asserts the fields:
//
//   ExpectThrows<ExFile>([&] { file.Seek(-20, 1); }, [](const ExFile& e) { EXPECT_EQ(e.GetError(), 87u); });
//
// A call that returns, or throws anything else, fails the test at the caller's line.
template <class E, class Call, class Check>
void ExpectThrows(Call&& call, Check&& check, std::source_location where = std::source_location::current()) {
  const std::string expected = Detail::TypeName(typeid(E));
  try {
    call();
  } catch (const E& e) {
    check(e);
    return;
  } catch (...) {
    ADD_FAILURE_AT(where.file_name(), where.line()) << "expected " << expected << ", got " << Detail::DescribeCaught();
    return;
  }
  ADD_FAILURE_AT(where.file_name(), where.line()) << "expected " << expected << ", nothing was thrown";
}

}  // namespace TestSupport
