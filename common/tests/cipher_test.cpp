#include "common/Cipher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

// A 16-character key text, as the login dialog passes it.
const unsigned char kKey[] = "Kq7#vR2!pX9@mL4$";
const unsigned char kOtherKey[] = "Kq7#vR2!pX9@mL4%";

std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

int ReasonOf(const std::function<void()>& action) {
  int reason = -1;
  ExpectThrows<ExSSLCrypto>(action, [&](const ExSSLCrypto& e) { reason = e.GetReason(); });
  return reason;
}

// Recorded with the OpenSSL command-line tool on the same key and inputs:
//   printf '%s' "$INPUT" | openssl enc -bf-cbc -K 4b71372376523221705839406d4c3424
//     -iv 0000000000000000 -provider legacy -provider default | xxd -p -u   (one command line)
struct KnownAnswer {
  std::string input;
  std::string encryptedHex;
};
const KnownAnswer kBlowfishAnswers[] = {
    {"", "1B476702FCFD8C52"},                          // nothing in: one padding block out
    {"12345678", "ED7603834E655F204714D883C95BD0CD"},  // one whole block: a whole padding block follows
    {"secret", "7375F4900B8FF0FF"},
    {"p\xC3\xA4ssw\xC3\xB6rd with 21B", "70351908A1A5F0B0941D05FB41872CA35CB99F8ACA9C0A45"},  // UTF-8, 19 bytes
};

TEST(SSLCipherBlowfish, MatchesTheOpenSslToolAndDecryptsBack) {
  const SSLCipher cipher("BF");
  EXPECT_EQ(cipher.GetKeyLength(), 16);
  for (const KnownAnswer& answer : kBlowfishAnswers) {
    std::vector<unsigned char> encrypted{0xEE};  // replaced, not appended to
    cipher.Encrypt(kKey, answer.input.data(), answer.input.size(), encrypted);
    EXPECT_EQ(Hex(encrypted), answer.encryptedHex) << answer.input;

    std::vector<unsigned char> decrypted{0xEE};
    cipher.Decrypt(kKey, encrypted.data(), encrypted.size(), decrypted);
    EXPECT_EQ(std::string(decrypted.begin(), decrypted.end()), answer.input);
  }
}

TEST(SSLCipherBlowfish, NameAliasFindsTheSameCipher) {
  const std::string input = "secret";
  std::vector<unsigned char> viaAlias;
  SSLCipher("blowfish").Encrypt(kKey, input.data(), input.size(), viaAlias);
  EXPECT_EQ(Hex(viaAlias), "7375F4900B8FF0FF");
}

TEST(SSLCipherBlowfish, FirstUseFromManyThreadsAtOnce) {
  // The providers are loaded by whichever thread comes first; every thread must still get a working cipher.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      std::vector<unsigned char> out;
      SSLCipher("BF").Encrypt(kKey, "secret", 6, out);
      results[i] = Hex(out);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, "7375F4900B8FF0FF");
}

TEST(SSLCipherFailures, CarryTheReasonOfTheFailedStep) {
  EXPECT_EQ(ReasonOf([] { SSLCipher("XYZ"); }), SSLCipher::UnknownCipher);

  const SSLCipher cipher("BF");
  std::vector<unsigned char> out;
  // Decrypting with another key: the padding check at the end fails. Fixed inputs, so this is deterministic.
  const std::vector<unsigned char> encrypted = {0x73, 0x75, 0xF4, 0x90, 0x0B, 0x8F, 0xF0, 0xFF};
  EXPECT_EQ(ReasonOf([&] { cipher.Decrypt(kOtherKey, encrypted.data(), encrypted.size(), out); }),
            SSLCipher::DecryptFinalFailed);
  // A text that is no whole number of blocks (damaged or cut off).
  EXPECT_EQ(ReasonOf([&] { cipher.Decrypt(kKey, encrypted.data(), 5, out); }), SSLCipher::DecryptFinalFailed);
  // Nothing at all to decrypt is no valid cipher text either.
  EXPECT_EQ(ReasonOf([&] { cipher.Decrypt(kKey, encrypted.data(), 0, out); }), SSLCipher::DecryptFinalFailed);
}

TEST(SSLCipherOtherCiphers, DefaultProviderStaysAvailable) {
  // Loading the legacy provider must not take the default one's ciphers away.
  const SSLCipher cipher("AES-128-CBC");
  const std::string input = "0123456789abcdef0";  // 17 bytes: two blocks
  std::vector<unsigned char> encrypted;
  cipher.Encrypt(kKey, input.data(), input.size(), encrypted);
  EXPECT_EQ(encrypted.size(), 32u);
  std::vector<unsigned char> decrypted;
  cipher.Decrypt(kKey, encrypted.data(), encrypted.size(), decrypted);
  EXPECT_EQ(std::string(decrypted.begin(), decrypted.end()), input);
}

}  // namespace
}  // namespace Common
