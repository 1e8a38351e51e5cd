#pragma once
// The digest of a file's contents: SHA-256 over its bytes, fed piece by piece as they are read. Two
// contents with equal digests are taken for the same contents; a digest says nothing else of the file (its
// name, size or times are not in it).
//
// A ContentDigest belongs to one thread at a time. Failures of OpenSSL's steps throw ExSSLCrypto with the
// step's reason (below).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace Common {

class IRead;

class ContentDigest {
 public:
  using Value = std::array<std::uint8_t, 32>;

  // The reasons of the ExSSLCrypto raised by each step.
  enum Reason {
    InitFailed = 10,
    UpdateFailed = 11,
    FinalFailed = 12,
  };

  ContentDigest();
  ~ContentDigest();
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  // The next `n` bytes of the contents.
  void Add(const void* bytes, std::size_t n);
  // The digest of every byte added; the digest then starts again, empty.
  Value Finish();

  // The digest of everything `source` gives from where it stands to its end.
  static Value Of(IRead& source);
  // The digest of a text's bytes.
  static Value Of(const std::string& bytes);

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  void Start();

  std::unique_ptr<evp_md_ctx_st, Free> m_context;
};

}  // namespace Common
