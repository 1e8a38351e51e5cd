/*
 * Sorts service failures for the engine and supplies the default bodies of IServiceCalls.
 * IsRemoteFolderGone decides on the kind that ServiceFailure::Of gives. Each default body throws
 * what NotMade builds, so an implementation that only reads trees need override no more than the
 * pure virtual calls, and one that carries out changes overrides the calls it uses.
 */
#include "sync/ServiceCalls.h"

namespace HVXSync {

bool IsRemoteFolderGone(const Common::Exception& failure) {
  switch (ServiceFailure::Of(failure).kind) {
    // These five kinds all give true, a missing file included, since the path then leads to
    // nothing the mirror can use.
    case ServiceFailureKind::kFileMissing:
    case ServiceFailureKind::kFilespaceDenied:
    case ServiceFailureKind::kFilespaceMissing:
    case ServiceFailureKind::kFolderMissing:
    case ServiceFailureKind::kWrongPath: return true;
    // A kind added to the enum later lands here and counts as a failure that may pass, until it is
    // listed above.
    default: return false;
  }
}

namespace {

// Returns the exception instead of throwing it, so that the throw stands in each body and no
// return value is needed there.
ExInternalError NotMade(const char* method) {
  return ExInternalError(0, std::string("The service call \"") + method + "\" cannot be made here");
}

}  // namespace

// The exception comes while the call is being made, before there is an operation to run. A caller
// that wants to handle it must have the making of the call inside its try block, not just the
// running.
std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> IServiceCalls::DeleteEntry(const std::wstring&,
                                                                                            const std::wstring&,
                                                                                            const Common::DateTime&) {
  throw NotMade("del");
}
std::unique_ptr<ServiceCall<HVXClient::Records::CreatedEntryList>> IServiceCalls::MakeFolder(const std::wstring&,
                                                                                             const std::wstring&) {
  throw NotMade("mkdir");
}
std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> IServiceCalls::RenameEntry(const std::wstring&,
                                                                                      const std::wstring&,
                                                                                      const std::wstring&, bool) {
  throw NotMade("ren");
}
// Listing one folder has a default too, although ListTree has none: an implementation that
// provides ListTree doesn't thereby provide this call.
std::unique_ptr<ServiceCall<HVXClient::Records::DirEntryList>> IServiceCalls::ListEntry(const std::wstring&,
                                                                                        const std::wstring&) {
  throw NotMade("dir");
}
std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::DirEntry>>> IServiceCalls::ValidateAccess(
    const std::wstring&, const std::wstring&, const std::wstring&) {
  throw NotMade("validateaccess");
}
std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> IServiceCalls::Download(const std::wstring&,
                                                                                   const std::wstring&,
                                                                                   std::shared_ptr<Common::IWrite>) {
  throw NotMade("getfile");
}
std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::CreatedEntry>>> IServiceCalls::Upload(
    const UploadRequest&) {
  throw NotMade("putfile");
}
// The message names the service's method, so it reads the same here as for Upload; the text alone
// doesn't tell a batch from a single file.
std::unique_ptr<ServiceCall<std::vector<HVXClient::Records::CreatedEntry>>> IServiceCalls::UploadFiles(
    const std::vector<UploadRequest>&) {
  throw NotMade("putfile");
}
std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> IServiceCalls::DownloadFiles(
    const std::wstring&, const std::vector<std::wstring>&, std::shared_ptr<Common::IWrite>) {
  throw NotMade("getfile");
}

std::unique_ptr<ServiceCall<HVXClient::Records::CreatedEntryList>> IServiceCalls::MakeFolders(
    const std::wstring&, const std::vector<std::wstring>&) {
  throw NotMade("mkdir");
}
std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> IServiceCalls::DeleteEntries(
    const std::wstring&, const std::vector<std::wstring>&, const Common::DateTime&) {
  throw NotMade("del");
}
// Doesn't fall back to RenameEntry for each pair: an implementation that overrides the single call
// alone still refuses the batch, with no pair renamed.
std::unique_ptr<ServiceCall<HVXClient::Records::NoResult>> IServiceCalls::RenameEntries(
    const std::wstring&, const std::vector<std::pair<std::wstring, std::wstring>>&) {
  throw NotMade("ren");
}

}  // namespace HVXSync
