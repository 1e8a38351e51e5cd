#pragma once
// Objects whose blocking waits another thread can abort for good.

#include <stdexcept>

namespace Common {

class Invalidable {
 public:
  // Wakes and aborts any wait of the object in progress; the object stays unusable afterwards. Any thread.
  virtual void Invalidate() = 0;
  // False once Invalidate was called. Any thread.
  virtual bool IsValid() const = 0;
  virtual ~Invalidable() = default;
};

// Thrown by an object that has been invalidated. Carries no text.
class ExInvalid : public std::runtime_error {
 public:
  ExInvalid() : std::runtime_error("") {}
};

}  // namespace Common
