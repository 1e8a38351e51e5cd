#pragma once
// Symmetric encryption of a byte buffer with an OpenSSL cipher chosen by its OpenSSL name ("BF" is
// Blowfish in CBC mode). No salt, no initialisation vector (all zero bytes) and no integrity check:
// equal inputs give equal outputs, and a wrong key is noticed only by the padding check at the end of
// decryption. Every failed step raises Common::ExSSLCrypto with the step's reason (below).
//
// OpenSSL 3 serves Blowfish only from its "legacy" provider; the first SSLCipher of the process loads
// it together with the "default" provider (once, thread-safely). A cipher object holds no state besides
// the cipher description and may be used from any thread.

#include <cstddef>
#include <string>
#include <vector>

struct evp_cipher_st;

namespace Common {

class SSLCipher {
 public:
  // The reasons of the ExSSLCrypto raised by each step.
  enum Reason {
    UnknownCipher = 0,
    EncryptInitFailed = 1,
    EncryptUpdateFailed = 2,
    EncryptFinalFailed = 3,
    DecryptInitFailed = 4,
    DecryptUpdateFailed = 5,
    DecryptFinalFailed = 6,
  };

  // Finds the cipher by name ("BF", "blowfish", "AES-128-CBC", ...); an unknown name raises reason 0.
  explicit SSLCipher(const std::string& name);

  // The number of key bytes the cipher reads from `key` (16 for "BF").
  int GetKeyLength() const;

  // Replaces `output` with the encrypted `input` (default padding: a whole number of cipher blocks,
  // at least one block for an empty input). `key` points to GetKeyLength() bytes.
  void Encrypt(const unsigned char* key, const void* input, std::size_t length,
               std::vector<unsigned char>& output) const;
  // Replaces `output` with the decrypted `input`. A wrong key or damaged input usually fails the padding
  // check (reason 6). On any failure the contents of `output` are unspecified.
  void Decrypt(const unsigned char* key, const void* input, std::size_t length,
               std::vector<unsigned char>& output) const;

 private:
  const evp_cipher_st* m_cipher;
};

}  // namespace Common
