/*
 * Builds a complete HTTP or HTTPS test service in its constructor and takes it down in its
 * destructor. A fresh scratch folder comes first, then the model, the web methods that refer to
 * it, and last the server that calls those methods. Teardown runs in reverse, so no object
 * outlives one it refers to.
 */
#include "testing/WebStandIn.h"

#include "testing/HttpServer.h"
#include "testing/TestCertificates.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Testing {

namespace {

std::string MakeScratchFolder(const std::string& parent) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (!parent.empty() ? parent : std::string(tmp && *tmp ? tmp : "/tmp")) + "/hvx-standin-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  return pattern;
}

}  // namespace

WebStandIn::WebStandIn() : WebStandIn(Options()) {}

// The folder is made from options_ because the parameter is already moved from; this relies on
// options_ being declared before scratch_.
WebStandIn::WebStandIn(Options options)
    : options_(std::move(options)), scratch_(MakeScratchFolder(options_.scratchParent)) {
  try {
    model_ = std::make_unique<ServiceModel>(scratch_);
    methods_ = std::make_unique<WebMethods>(*model_, recorder_, options_.apiRoot, scratch_);
    methods_->SetStrict(options_.strict);
    HttpServer::Options serverOptions;
    serverOptions.address = options_.address;
    serverOptions.port = options_.port;
    serverOptions.https = options_.https;
    serverOptions.scratchFolder = scratch_;
    if (options_.https) {
      serverOptions.certificates = MakeTestCertificates();
      caFile_ = scratch_ + "/ca.pem";
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the server exists.
      std::ofstream(caFile_) << serverOptions.certificates.caCertificatePem;
    }
    server_ = std::make_unique<HttpServer>(serverOptions, *methods_);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the folder has to be removed here,
    // once the server is gone.
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
    throw;
  }
}

WebStandIn::~WebStandIn() {
  Stop();
  server_.reset();
  methods_.reset();
  model_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(scratch_, ignored);
}

std::uint16_t WebStandIn::Port() const { return server_->Port(); }

std::string WebStandIn::BaseUrl() const {
  std::string host = options_.address.find(':') != std::string::npos ? "[" + options_.address + "]" : options_.address;
  return std::string(options_.https ? "https" : "http") + "://" + host + ":" + std::to_string(Port());
}

std::string WebStandIn::RootUrl() const { return BaseUrl() + options_.apiRoot; }

void WebStandIn::HoldAnswers() { server_->HoldAnswers(); }

void WebStandIn::ReleaseAnswers() { server_->ReleaseAnswers(); }

std::size_t WebStandIn::HeldAnswers() const { return server_->HeldAnswers(); }

bool WebStandIn::WaitForHeldAnswers(std::size_t count, std::chrono::milliseconds timeout) const {
  return server_->WaitForHeldAnswers(count, timeout);
}

void WebStandIn::Stop() {
  if (methods_) methods_->Faults().StopHolding();
  if (server_) server_->Stop();
}

}  // namespace Testing
