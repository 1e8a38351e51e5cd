#pragma once
// The web API of the stand-in: for each method its HTTP form (a multipart form post, or a query GET),
// its parameters in the order the client sends them, whether it needs the "ticket" cookie, and how the
// answer is written (the JSON envelope, or the FastDir text). In strict mode every deviation from that
// form is answered with status 400 and the error id "INVALID_VALUE", so wire faults of the client show
// up in its tests; lenient mode accepts parameters in any order and either HTTP form. Every request is
// recorded. Test code.

#include "testing/Faults.h"
#include "testing/HttpServer.h"
#include "testing/Recorder.h"
#include "testing/RequestGauge.h"
#include "testing/ServiceModel.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Testing {

struct ApplicationVersion {
  std::string version;
  std::string buildTime;
  std::string releaseNotesUrl;
  std::string installUrl;
};

class WebMethods : public HttpServer::Handler {
 public:
  // apiRoot is the path prefix of every method, ending in "hvx/" (for example "/api/hvx/"); zip
  // archives of "getfile" are made in scratchFolder.
  WebMethods(ServiceModel& model, Recorder& recorder, std::string apiRoot, std::string scratchFolder);
  ~WebMethods() override;
  WebMethods(const WebMethods&) = delete;
  WebMethods& operator=(const WebMethods&) = delete;

  void SetStrict(bool strict) { strict_ = strict; }
  bool IsStrict() const { return strict_; }
  // What "getapplicationinformation" answers for an application name; "hvxexplorer" is there from the start.
  void SetApplicationInformation(const std::string& name, const ApplicationVersion& current,
                                 const ApplicationVersion* developer);

  // A file answered to a GET of exactly `path` (outside the API root), for clients that fetch a plain file
  // from the service's host (a proxy script). Any thread.
  void ServeFile(const std::string& path, const std::string& contentType, const std::string& body);

  // Faults met by the next requests (see Faults.h).
  FaultPlan& Faults() { return faults_; }
  // Requests in progress, per method.
  RequestGauge& Gauge() { return gauge_; }

  // The HttpServer handler: any thread.
  Start OnHeader(const WireRequest& header) override;
  HttpAnswer Handle(WireRequest& request, std::chrono::system_clock::time_point arrival) override;

  struct Call;  // one request as a method handler sees it
  enum class Transport {
    Form,      // POST multipart/form-data, parameters as form fields
    QueryGet,  // GET, parameters in the query string
    FileGet,   // "getfile": a query GET for one path, a form POST without parts for several
    Upload,    // "putfile": a raw POST with query parameters, or a form POST with file parts
  };
  // A group of parameter names that repeats as a unit (ren's "path", "newpath"), min..max times.
  struct ParamItem {
    std::vector<std::string> names;
    int min = 1;
    int max = 1;  // -1: any number
  };

 private:
  struct MethodDefinition;
  using Schema = std::function<std::vector<ParamItem>(const NameValues& received)>;
  void Add(const std::string& name, Transport transport, bool ticket, std::vector<ParamItem> params,
           std::function<HttpAnswer(const Call&)> handler, Schema schema = nullptr);
  void AddAccountMethods();
  void AddFolderMethods();
  void AddFileMethods();
  // The service's New Filespace page (createfilespace.php beside the API root), which closes its window
  // when clicked.
  void AddNewFilespacePage();
  HttpAnswer Dispatch(WireRequest& request, const std::string& method, const Fault* fault);
  void ApplyDeliveryFault(const Fault& fault, const std::string& method, HttpAnswer& answer);
  HttpAnswer GetFile(const Call& call);
  std::optional<HttpAnswer> FileAnswer(const WireRequest& request);
  HttpAnswer PutFile(const Call& call);

  ServiceModel& model_;
  Recorder& recorder_;
  const std::string apiRoot_;
  const std::string scratch_;
  std::atomic<std::uint64_t> zipCounter_{0};  // scratch files of answers (zip archives, gzip bodies)
  FaultPlan faults_;
  RequestGauge gauge_;
  std::atomic<bool> strict_{true};
  std::mutex applicationsMutex_;
  std::map<std::string, std::pair<ApplicationVersion, std::optional<ApplicationVersion>>> applications_;
  std::map<std::string, std::unique_ptr<MethodDefinition>> methods_;  // filled by the constructor, then read only
  std::mutex filesMutex_;
  std::map<std::string, std::pair<std::string, std::string>> files_;  // path -> type, body; guarded by filesMutex_
};

}  // namespace Testing
