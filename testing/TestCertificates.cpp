/*
 * Makes a certificate authority and a server certificate in memory and returns them as PEM text.
 * MakeTestCertificates makes a key and an unsigned certificate for each, sets the issuer, adds the
 * extensions and signs both with the CA's key. Check and Fail turn a failed OpenSSL step into an
 * exception, and Owned frees what was made so far when that happens. The CA's key is not returned,
 * so nothing more can be signed with it afterwards.
 */
#include "testing/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace Testing {

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

[[noreturn]] void Fail(const char* step) {
  char reason[256] = "";
  // Takes the oldest entry of this thread's error queue, the first failure rather than what
  // followed from it.
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  throw std::runtime_error(std::string("test certificate: ") + step + ": " + reason);
}

void Check(int ok, const char* step) {
  // Accepts only 1, as some OpenSSL calls report failure with a negative number. X509_sign returns
  // the signature's size instead, so its callers test it themselves.
  if (ok != 1) Fail(step);
}

Owned<EVP_PKEY> NewKey() {
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) Fail("key generation");
  return key;
}

// The context names both certificates because values such as "hash" and "keyid" are computed from
// them. The subject's public key must be set before.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension) Fail(value);
  Check(X509_add_ext(certificate, extension.get(), -1), "add extension");
}

Owned<X509> NewCertificate(const std::string& commonName, EVP_PKEY* key) {
  Owned<X509> certificate(X509_new());
  if (!certificate) Fail("X509_new");
  // The field counts from zero: 2 means version 3, which extensions need.
  Check(X509_set_version(certificate.get(), 2), "version");
  Owned<BIGNUM> serial(BN_new());
  Check(BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "serial");
  if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) Fail("serial");
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 24 * 3600);
  Check(X509_set_pubkey(certificate.get(), key), "public key");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
        "subject");
  return certificate;
}

std::string ToPem(X509* certificate) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(bio.get(), certificate), "PEM certificate");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string ToPem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "PEM key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates MakeTestCertificates(const std::string& caName) {
  Owned<EVP_PKEY> caKey = NewKey();
  Owned<X509> ca = NewCertificate(caName, caKey.get());
  Check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())), "CA issuer");
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Signing comes after the last change, since the signature covers the extensions too.
  if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) <= 0) Fail("CA signature");

  Owned<EVP_PKEY> serverKey = NewKey();
  Owned<X509> server = NewCertificate("127.0.0.1", serverKey.get());
  Check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())), "server issuer");
  AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), ca.get(), NID_subject_alt_name,
               (std::string("IP:127.0.0.1,IP:::1,DNS:localhost,DNS:") + kStandInTestName).c_str());
  // Copies the CA's subject key identifier, so the CA must have received its own before this call.
  AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(server.get(), caKey.get(), EVP_sha256()) <= 0) Fail("server signature");

  return {ToPem(ca.get()), ToPem(server.get()), ToPem(serverKey.get())};
}

}  // namespace Testing
