#pragma once
// A throw-away certificate authority and a server certificate for 127.0.0.1, ::1, localhost and
// kStandInTestName, made with OpenSSL when a stand-in starts, so client tests verify the server's
// certificate for real. Test code.

#include <string>

namespace Testing {

// A name no resolver knows (".test" is reserved) that a test may map to loopback where only the program
// that resolves it sees the mapping: a proxy in a mount namespace of its own, for example, reached by a
// client that sends loopback addresses direct.
inline constexpr const char* kStandInTestName = "standin.hvx.test";

struct TestCertificates {
  std::string caCertificatePem;      // the CA a client trusts
  std::string serverCertificatePem;  // the server's certificate, signed by the CA
  std::string serverKeyPem;          // the server's private key (PKCS#8, unencrypted)
};

// A new CA (common name caName) and a server certificate signed by it, valid from an hour ago for two
// days. Throws std::runtime_error with OpenSSL's reason when a step fails.
TestCertificates MakeTestCertificates(const std::string& caName = "HVX test CA");

}  // namespace Testing
