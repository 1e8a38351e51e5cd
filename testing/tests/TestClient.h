#pragma once
// A plain libcurl client for the stand-in's tests: multipart form posts the way the product's client
// sends them (parameters in order, then "clienttype" and "clientversion"), the "ticket" cookie, and
// certificate verification against the stand-in's CA. Answers are read with json-c.

#include "testing/WebStandIn.h"

#include <curl/curl.h>
#include <json-c/json.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Testing::Tests {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A parsed JSON value; empty when the body was not JSON.
class JsonValue {
 public:
  JsonValue() = default;
  explicit JsonValue(const std::string& text)
      : root_(json_tokener_parse(text.c_str()), [](json_object* o) { json_object_put(o); }), value_(root_.get()) {}
  bool Valid() const { return value_ != nullptr; }
  bool Has(const char* key) const {
    json_object* member = nullptr;
    return value_ && json_object_object_get_ex(value_, key, &member);
  }
  JsonValue operator[](const char* key) const {
    json_object* member = nullptr;
    if (!value_ || !json_object_object_get_ex(value_, key, &member))
      throw std::out_of_range(std::string("no member ") + key);
    return JsonValue(root_, member);
  }
  JsonValue At(std::size_t index) const {
    if (!value_ || index >= Size()) throw std::out_of_range("no element " + std::to_string(index));
    return JsonValue(root_, json_object_array_get_idx(value_, index));
  }
  std::size_t Size() const { return value_ ? json_object_array_length(value_) : 0; }
  std::string String() const { return value_ ? json_object_get_string(value_) : ""; }
  bool Bool() const { return json_object_get_boolean(value_); }
  std::int64_t Int() const { return json_object_get_int64(value_); }
  bool IsNull() const { return value_ == nullptr; }
  bool IsBool() const { return json_object_is_type(value_, json_type_boolean); }

 private:
  JsonValue(std::shared_ptr<json_object> root, json_object* value) : root_(std::move(root)), value_(value) {}
  std::shared_ptr<json_object> root_;
  json_object* value_ = nullptr;
};

struct Response {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;  // curl's error text
  long newConnections = 0;

  JsonValue Json() const { return JsonValue(body); }
  std::string ErrorId() const {
    JsonValue json = Json();
    return json.Has("errorid") ? json["errorid"].String() : "";
  }
  // "500 OPERATION_NOT_PERMITTED": the pair a client tests for.
  std::string Refusal() const { return std::to_string(status) + " " + ErrorId(); }
};

class TestClient {
 public:
  // caFile: the CA to trust (the stand-in's by default).
  explicit TestClient(const WebStandIn& service, std::string caFile = "")
      : TestClient(service.RootUrl(), caFile.empty() ? service.CaFile() : std::move(caFile)) {}
  // A stand-in elsewhere (another process): its root URL and CA file (empty for plain HTTP).
  TestClient(std::string rootUrl, std::string caFile)
      : root_(std::move(rootUrl)), caFile_(std::move(caFile)), curl_(curl_easy_init()) {}
  ~TestClient() { curl_easy_cleanup(curl_); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // A method called as a form post: the fields in order, then "clienttype" and "clientversion".
  Response Call(const std::string& method, Fields fields, const std::string& ticket = "") {
    fields.emplace_back("clienttype", "hvxe");
    fields.emplace_back("clientversion", "1.0");
    return Form(method, fields, ticket);
  }

  // A form post with exactly these fields.
  Response Form(const std::string& method, const Fields& fields, const std::string& ticket = "",
                const std::vector<std::pair<std::string, std::string>>& fileParts = {}) {
    Reset();
    curl_mime* mime = curl_mime_init(curl_);
    for (const auto& [name, value] : fields) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, name.c_str());
      curl_mime_data(part, value.data(), value.size());
    }
    for (const auto& [name, bytes] : fileParts) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, name.c_str());
      curl_mime_filename(part, "file");
      curl_mime_type(part, "application/octet-stream");
      curl_mime_data(part, bytes.data(), bytes.size());
    }
    curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime);
    Response response = Perform(root_ + method, ticket);
    curl_mime_free(mime);
    return response;
  }

  // Any verb on a URL relative to the API root ("dir?path=/"), with an optional raw body.
  Response Request(const std::string& verb, const std::string& relativeUrl, const std::string& ticket = "",
                   const std::string* body = nullptr, const std::vector<std::string>& headers = {}) {
    Reset();
    if (verb == "GET")
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    else
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, verb.c_str());
    if (body) {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_slist* list = nullptr;
    for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    Response response = Perform(root_ + relativeUrl, ticket);
    curl_slist_free_all(list);
    return response;
  }

  CURL* Handle() { return curl_; }
  const std::string& Root() const { return root_; }

  // Runs the handle as set up by the caller (options beyond the URL and the TLS setup).
  Response Perform(const std::string& url, const std::string& ticket) {
    Response response;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile_.empty() ? nullptr : caFile_.c_str());
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    std::string cookie = "ticket=" + ticket;
    curl_easy_setopt(curl_, CURLOPT_COOKIE, ticket.empty() ? nullptr : cookie.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &TestClient::Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &response.body);
    response.code = curl_easy_perform(curl_);
    response.error = error;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &response.newConnections);
    return response;
  }

  // Clears per-request options, keeping the connection for the next request; a time limit of 30 s
  // unless the caller sets another after this.
  void Reset() {
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
    if (!acceptEncoding_.empty()) curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, acceptEncoding_.c_str());
  }
  // Every later request offers these encodings ("gzip,deflate") and decodes the answer.
  void SetAcceptEncoding(std::string encodings) { acceptEncoding_ = std::move(encodings); }

 private:
  static size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  }

  std::string root_;
  std::string caFile_;
  std::string acceptEncoding_;
  CURL* curl_;
};

// Logs in and returns the ticket; fails the test through an exception when the login fails.
inline std::string LogIn(TestClient& client, const std::string& member, const std::string& org,
                         const std::string& password, bool force = false) {
  Response response = client.Call("login", {{"username", member},
                                            {"orgname", org},
                                            {"password", password},
                                            {"applicationkey", "hvxe"},
                                            {"force", force ? "true" : "false"},
                                            {"forcegmt", "true"}});
  JsonValue json = response.Json();
  if (response.status != 200 || !json.Has("ticket"))
    throw std::runtime_error("login failed: " + std::to_string(response.status) + " " + response.body);
  return json["ticket"].String();
}

}  // namespace Testing::Tests
