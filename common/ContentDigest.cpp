/*
 * Wraps one OpenSSL SHA-256 context that is ready for input from construction on. Bytes go in
 * through Add, and Finish returns the value and starts the context again; both Of functions run
 * that sequence on a local object.
 */
#include "common/ContentDigest.h"

#include <openssl/evp.h>

#include <vector>

#include "common/Exception.h"
#include "common/ReadWrite.h"

namespace Common {

void ContentDigest::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

ContentDigest::ContentDigest() : m_context(EVP_MD_CTX_new()) {
  if (!m_context) throw ExSSLCrypto(InitFailed);
  Start();
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::Start() {
  if (EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) throw ExSSLCrypto(InitFailed);
}

void ContentDigest::Add(const void* bytes, std::size_t n) {
  // An empty piece does not change the digest, so it skips OpenSSL, and `bytes` may then be null.
  if (n != 0 && EVP_DigestUpdate(m_context.get(), bytes, n) != 1) throw ExSSLCrypto(UpdateFailed);
}

ContentDigest::Value ContentDigest::Finish() {
  Value value{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_context.get(), value.data(), &length) != 1 || length != value.size()) {
    throw ExSSLCrypto(FinalFailed);
  }
  // A finalised context takes no more data until it is initialised again. If this restart throws,
  // the computed value is lost with it.
  Start();
  return value;
}

ContentDigest::Value ContentDigest::Of(IRead& source) {
  ContentDigest digest;
  std::vector<char> buffer(256 * 1024);
  // A read of zero bytes ends the loop; a short read is just a smaller piece.
  for (std::size_t read = source.Read(buffer.data(), buffer.size()); read != 0;
       read = source.Read(buffer.data(), buffer.size())) {
    digest.Add(buffer.data(), read);
  }
  return digest.Finish();
}

ContentDigest::Value ContentDigest::Of(const std::string& bytes) {
  ContentDigest digest;
  digest.Add(bytes.data(), bytes.size());
  return digest.Finish();
}

}  // namespace Common
