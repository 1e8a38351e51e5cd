#pragma once
// Byte sources and byte sinks: files, pipes, memory buffers and upload sources all speak these.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace Common {

class IRead {
 public:
  virtual ~IRead() = default;

  // Reads up to n bytes; returns the count, 0 at the end of the data.
  virtual std::size_t Read(void* buffer, std::size_t n) = 0;

  // Calls Read until n bytes have arrived or a Read returns 0; returns the count.
  virtual std::size_t ReadUpTo(void* buffer, std::size_t n) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < n) {
      const std::size_t got = Read(out + total, n - total);
      if (got == 0) break;
      total += got;
    }
    return total;
  }

  // false at a clean end of the data (nothing read), true when all n bytes arrived; a short read
  // throws a standard runtime error "Eof".
  virtual bool ReadFull(void* buffer, std::size_t n) {
    const std::size_t got = ReadUpTo(buffer, n);
    if (got == 0) return false;
    if (got == n) return true;
    throw std::runtime_error("Eof");
  }

  // Moves to an absolute position.
  virtual void Seek(std::uint64_t position) = 0;
};

class IGetSize {
 public:
  virtual ~IGetSize() = default;
  virtual std::uint64_t GetSize() = 0;
};

// A byte source whose total size is known.
class IReadWithSize : public IRead, public IGetSize {};

class IWrite {
 public:
  virtual ~IWrite() = default;

  // Writes all n bytes or throws.
  virtual void Write(const void* buffer, std::size_t n) = 0;
  // The producer is done.
  virtual void Finish() = 0;
  virtual std::int64_t GetPosition() = 0;
};

// A byte sink that can drop what it holds and start again at position 0: a download that meant to resume
// can then take the whole answer instead.
class IResettableWrite : public IWrite {
 public:
  virtual void Reset() = 0;
};

}  // namespace Common
