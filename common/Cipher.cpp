#include "common/Cipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <memory>

#include "common/Exception.h"

namespace Common {
namespace {

// Holds the providers from the first cipher to process exit. Loading "legacy" by hand switches off the
// automatic loading of "default", so both are loaded; they are unloaded again before OpenSSL's own
// clean-up at exit (which was registered earlier, so it runs later).
class ProviderHolder {
 public:
  ProviderHolder()
      : m_legacy(OSSL_PROVIDER_load(nullptr, "legacy")), m_default(OSSL_PROVIDER_load(nullptr, "default")) {}
  ~ProviderHolder() {
    if (m_default != nullptr) OSSL_PROVIDER_unload(m_default);
    if (m_legacy != nullptr) OSSL_PROVIDER_unload(m_legacy);
  }
  ProviderHolder(const ProviderHolder&) = delete;
  ProviderHolder& operator=(const ProviderHolder&) = delete;

 private:
  OSSL_PROVIDER* m_legacy;
  OSSL_PROVIDER* m_default;
};

void LoadProvidersOnce() {
  static const ProviderHolder holder;  // created once, thread-safely
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// One direction of the cipher: the OpenSSL steps and the reasons their failures carry.
struct Direction {
  int (*init)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*);
  int (*update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  int (*final)(EVP_CIPHER_CTX*, unsigned char*, int*);
  int initFailed;
  int updateFailed;
  int finalFailed;
};

constexpr std::size_t kOutputSlack = 1024;  // more than one block of any cipher

void Run(const EVP_CIPHER* cipher, const Direction& direction, const unsigned char* key, const void* input,
         std::size_t length, std::vector<unsigned char>& output) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || direction.init(context.get(), cipher, nullptr, key, nullptr) != 1) {
    throw ExSSLCrypto(direction.initFailed);
  }
  // EVP counts in int.
  if (length > static_cast<std::size_t>(INT_MAX) - kOutputSlack) {
    throw ExSSLCrypto(direction.updateFailed);
  }
  output.resize(length + kOutputSlack);
  int produced = 0;
  if (direction.update(context.get(), output.data(), &produced, static_cast<const unsigned char*>(input),
                       static_cast<int>(length)) != 1) {
    throw ExSSLCrypto(direction.updateFailed);
  }
  int tail = 0;
  if (direction.final(context.get(), output.data() + produced, &tail) != 1) {
    throw ExSSLCrypto(direction.finalFailed);
  }
  output.resize(static_cast<std::size_t>(produced) + static_cast<std::size_t>(tail));
}

const Direction kEncrypt{EVP_EncryptInit_ex,
                         EVP_EncryptUpdate,
                         EVP_EncryptFinal_ex,
                         SSLCipher::EncryptInitFailed,
                         SSLCipher::EncryptUpdateFailed,
                         SSLCipher::EncryptFinalFailed};
const Direction kDecrypt{EVP_DecryptInit_ex,
                         EVP_DecryptUpdate,
                         EVP_DecryptFinal_ex,
                         SSLCipher::DecryptInitFailed,
                         SSLCipher::DecryptUpdateFailed,
                         SSLCipher::DecryptFinalFailed};

}  // namespace

SSLCipher::SSLCipher(const std::string& name) {
  LoadProvidersOnce();
  m_cipher = EVP_get_cipherbyname(name.c_str());
  if (m_cipher == nullptr) {
    throw ExSSLCrypto(UnknownCipher);
  }
}

int SSLCipher::GetKeyLength() const { return EVP_CIPHER_get_key_length(m_cipher); }

void SSLCipher::Encrypt(const unsigned char* key, const void* input, std::size_t length,
                        std::vector<unsigned char>& output) const {
  Run(m_cipher, kEncrypt, key, input, length, output);
}

void SSLCipher::Decrypt(const unsigned char* key, const void* input, std::size_t length,
                        std::vector<unsigned char>& output) const {
  Run(m_cipher, kDecrypt, key, input, length, output);
}

}  // namespace Common
