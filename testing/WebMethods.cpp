/*
 * Answers HTTP requests the way a file storage web service would, with ServiceModel holding the
 * data. The constructor fills the methods_ table with one handler per method name. For a request,
 * OnHeader may first pick a reset or a file for the body, then Handle takes a fault if one is due
 * and passes the request to Dispatch, which checks parameters and ticket and calls the handler.
 * Handlers report errors by throwing ServiceError; Handle turns it into a JSON answer, applies
 * delivery faults and records the request. applications_ and files_ are each guarded by a mutex of
 * their own.
 */
#include "testing/WebMethods.h"

#include "common/Text.h"
#include "testing/Gzip.h"

#include <json-c/json.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace Testing {

namespace {

// An owned json-c value with just what the answers need.
class Json {
 public:
  static Json Object() { return Json(json_object_new_object()); }
  static Json Array() { return Json(json_object_new_array()); }
  static Json String(const std::string& text) {
    return Json(json_object_new_string_len(text.data(), static_cast<int>(text.size())));
  }
  // Each value has one owner: a move leaves null behind, and json_object_put does nothing with
  // null. The declared moves also rule out copying.
  Json(Json&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Json& operator=(Json&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Json() { json_object_put(value_); }

  // json_object_object_add takes over the reference it is given, so the value is released here;
  // the destructor would otherwise free it a second time.
  Json& Set(const char* key, Json value) {
    json_object_object_add(value_, key, value.Release());
    return *this;
  }
  Json& Set(const char* key, const std::string& text) {
    json_object_object_add(value_, key, json_object_new_string_len(text.data(), static_cast<int>(text.size())));
    return *this;
  }
  Json& Set(const char* key, const char* text) { return Set(key, std::string(text)); }
  Json& SetBool(const char* key, bool value) {
    json_object_object_add(value_, key, json_object_new_boolean(value));
    return *this;
  }
  Json& SetInt(const char* key, std::int64_t value) {
    json_object_object_add(value_, key, json_object_new_int64(value));
    return *this;
  }
  Json& SetNull(const char* key) {
    json_object_object_add(value_, key, nullptr);
    return *this;
  }
  Json& Push(Json value) {
    json_object_array_add(value_, value.Release());
    return *this;
  }
  // Without the second flag json-c would put a backslash before every "/", and so into each path
  // of an answer.
  std::string Text() const {
    return json_object_to_json_string_ext(value_, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  }

 private:
  explicit Json(json_object* value) : value_(value) {}
  json_object* Release() { return std::exchange(value_, nullptr); }
  json_object* value_;
};

Json Success() {
  Json answer = Json::Object();
  answer.SetBool("success", true);
  return answer;
}

HttpAnswer JsonAnswer(const Json& json, int status = 200) {
  HttpAnswer answer;
  answer.status = status;
  answer.contentType = "application/json; charset=utf-8";
  answer.body = json.Text();
  return answer;
}

// The fields of data go into a nested object that is left out when empty, while those of topLevel
// go beside errorid and message. topLevel is written last, and json-c replaces a key that exists,
// so a field named "message" there would win.
HttpAnswer ErrorAnswer(const ServiceError& error) {
  Json envelope = Json::Object();
  envelope.Set("errorid", error.errorId).Set("message", error.what());
  if (!error.data.empty()) {
    Json data = Json::Object();
    for (const auto& [name, value] : error.data) data.Set(name.c_str(), value);
    envelope.Set("data", std::move(data));
  }
  for (const auto& [name, value] : error.topLevel) envelope.Set(name.c_str(), value);
  return JsonAnswer(envelope, error.status);
}

ServiceError Invalid(const std::string& message) { return ServiceError(400, "INVALID_VALUE", message); }

// A file of the scratch folder removed with its last holder.
struct ScratchFile {
  std::string path;
  // Held through a shared pointer in HttpAnswer::holder, so the file stays on disk as long as the
  // answer that sends it.
  ~ScratchFile() { ::unlink(path.c_str()); }
};

// JSON names are case-sensitive, and these differ in their capitals, as "createMemberDisplayName"
// and "modifyMemberdisplayname" do, so they must not be made alike. The check-out fields and
// "workingcopy" appear only when they apply.
Json EntryJson(const EntryInfo& entry) {
  Json json = Json::Object();
  json.Set("type", entry.isFolder ? "folder" : "file")
      .Set("entryId", entry.entryId)
      .Set("entryName", entry.name)
      .Set("createTime", FormatStamp(entry.createTime))
      .Set("createMember", entry.createMember)
      .Set("createMemberDisplayName", entry.createMemberName)
      .Set("modifyTime", FormatStamp(entry.modifyTime))
      .Set("modifyMember", entry.modifyMember)
      .Set("modifyMemberdisplayname", entry.modifyMemberName);
  if (entry.isFolder) {
    json.SetBool("notifications", false);
    // "children" and "entries" are written only for a folder whose content was listed, so a reader
    // can tell an empty folder (0 and an empty array) from one that was not looked into. Each
    // child goes through this function again, down to the depth the model listed.
    if (entry.childrenListed) {
      json.SetInt("children", static_cast<std::int64_t>(entry.children.size()));
      Json children = Json::Array();
      for (const auto& child : entry.children) children.Push(EntryJson(child));
      json.Set("entries", std::move(children));
    }
  } else {
    json.SetInt("size", entry.size)
        .Set("mimetype", entry.mimeType)
        .SetBool("versionable", true)
        .Set("aspect", Json::Array());
  }
  if (!entry.checkoutMember.empty())
    json.Set("checkoutmemberid", entry.checkoutMember).Set("checkoutmemberdisplayname", entry.checkoutMemberName);
  if (!entry.checkedoutPairPath.empty()) json.Set("checkedoutPairPath", entry.checkedoutPairPath);
  if (entry.workingCopy) json.SetBool("workingcopy", true);
  return json;
}

Json DeletedJson(const DeletedInfo& deleted) {
  const EntryInfo& entry = deleted.entry;
  Json json = Json::Object();
  json.Set("entryId", entry.entryId).Set("entryName", entry.name).Set("deleteCookie", deleted.deleteCookie);
  if (!entry.isFolder) json.SetInt("size", entry.size).Set("mimetype", entry.mimeType);
  json.Set("createTime", FormatStamp(entry.createTime))
      .Set("createMember", entry.createMember)
      .Set("createMemberDisplayName", entry.createMemberName)
      .Set("modifyTime", FormatStamp(entry.modifyTime))
      .Set("modifyMember", entry.modifyMember)
      .Set("modifyMemberdisplayname", entry.modifyMemberName);
  return json;
}

// A folder gives its children and not itself, a file gives an array with just itself, so the
// caller gets an array in both cases.
Json EntriesJson(const EntryInfo& listed) {
  Json entries = Json::Array();
  if (!listed.isFolder) {
    entries.Push(EntryJson(listed));
    return entries;
  }
  for (const auto& child : listed.children) entries.Push(EntryJson(child));
  return entries;
}

// The outcome of one path stands at the top level of the answer, those of several paths in "entries".
template <class Item, class Fill>
HttpAnswer OneOrEntries(const std::vector<Item>& items, Fill fill) {
  Json answer = Success();
  // With one item fill writes into the answer itself, so it may replace what Success put there:
  // "del" of one path that fails turns the top-level "success" from true to false. With two paths
  // the top level stays true and each entry has its own "success". No items give an empty
  // "entries".
  if (items.size() == 1) {
    fill(answer, items.front());
  } else {
    Json entries = Json::Array();
    for (const auto& item : items) {
      Json json = Json::Object();
      fill(json, item);
      entries.Push(std::move(json));
    }
    answer.Set("entries", std::move(entries));
  }
  return JsonAnswer(answer);
}

// One FastDir line: kind, id, modification time, creation time, size, absolute path.
void AppendFastDirLine(std::string& body, const EntryInfo& entry) {
  // A folder has size 0. The path stands last, so a "|" in it cannot shift the other fields. A
  // file of 12 bytes gives "file|id|modified|created|12|/a/x.txt".
  body += entry.isFolder ? "folder|" : "file|";
  body += entry.entryId + "|" + FormatStamp(entry.modifyTime) + "|" + FormatStamp(entry.createTime) + "|" +
          std::to_string(entry.isFolder ? 0 : entry.size) + "|" + entry.path + "\r\n";
}

// A folder's line before its files' lines (a reader links a file to a folder listed earlier), then its
// subfolders, each with its own subtree.
void AppendFastDirFolder(std::string& body, const EntryInfo& folder) {
  // For /a with a subfolder b and a file x.txt the lines are /a, /a/x.txt, /a/b. The files need a
  // pass of their own because children may come mixed.
  AppendFastDirLine(body, folder);
  for (const auto& child : folder.children)
    if (!child.isFolder) AppendFastDirLine(body, child);
  for (const auto& child : folder.children)
    if (child.isFolder) AppendFastDirFolder(body, child);
}

Json VersionJson(const ApplicationVersion& version) {
  Json json = Json::Object();
  json.Set("version", version.version)
      .Set("buildTime", version.buildTime)
      .Set("releaseNotesUrl", version.releaseNotesUrl)
      .Set("installUrl", version.installUrl);
  return json;
}

using Transport = WebMethods::Transport;
using ParamItem = WebMethods::ParamItem;

const int kMany = -1;

// A ParamItem is a group of names that arrive next to each other, with the least and the most
// times the group may occur.
ParamItem One(const std::string& name) { return {{name}, 1, 1}; }
ParamItem Optional(const std::string& name) { return {{name}, 0, 1}; }

// The parameters of one "putfile" file, with the suffix of its number in a call of several.
void AddPutFileItems(std::vector<ParamItem>& items, const std::string& suffix) {
  // The order here is the order strict mode demands. With suffix "2" the names become
  // "filespaceid2", "path2" and so on; with an empty one they stay plain.
  for (const char* name : {"filespaceid", "path", "replace"}) items.push_back(One(name + suffix));
  for (const char* name :
       {"modifytime", "createtime", "versiontime", "memberid", "deletecookie", "localmodifytime", "entryId"})
    items.push_back(Optional(name + suffix));
  // One item with two names: both arrive, in this order, or neither does.
  items.push_back({{"startPosition" + suffix, "commitUpload" + suffix}, 0, 1});
}

// Gives -1 when the parameter is absent, which callers take as the form for one file. At most six
// digits are let through, so the largest value is 999999 and stoi cannot overflow; an empty value,
// a sign or a letter is refused.
int CountParameter(const NameValues& received, const std::string& name) {
  for (const auto& [key, value] : received) {
    if (key != name) continue;
    if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
      throw Invalid("parameter '" + name + "' is '" + value + "', not a count");
    return std::stoi(value);
  }
  return -1;
}

// "putfile": "upcount" first and numbered parameters for several files, plain names for one.
std::vector<ParamItem> PutFileSchema(const NameValues& received) {
  std::vector<ParamItem> items;
  // Only a leading "upcount" selects the numbered form. Found later, it is no item of the plain
  // schema, and strict mode reports it as unknown.
  if (received.empty() || received.front().first != "upcount") {
    AddPutFileItems(items, "");
    return items;
  }
  int count = CountParameter(received, "upcount");
  items.push_back(One("upcount"));
  for (int i = 1; i <= count; ++i) AddPutFileItems(items, std::to_string(i));
  return items;
}

// "getfile": "path" for one file; "path1".."pathN" and then "upcount" for several.
std::vector<ParamItem> GetFileSchema(const NameValues& received) {
  std::vector<ParamItem> items{One("filespaceid"), Optional("versiontime")};
  // The count arrives after the paths but decides how many are expected, so it is looked up first.
  // With upcount=2 the items are filespaceid, an optional versiontime, path1, path2, upcount.
  int count = CountParameter(received, "upcount");
  if (count < 0) {
    items.push_back(One("path"));
    return items;
  }
  for (int i = 1; i <= count; ++i) items.push_back(One("path" + std::to_string(i)));
  items.push_back(One("upcount"));
  return items;
}
ParamItem Many(const char* name) { return {{name}, 1, kMany}; }

std::string Names(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "'" : ", '") + name + "'";
  return text;
}

// Checks that the parameters arrived exactly in the order of the items (then "clienttype" and
// "clientversion"); the message names the first fault.
void CheckOrder(const std::vector<ParamItem>& items, const NameValues& received) {
  // Walks the items once with pos on the next received parameter; each item takes as many groups
  // as match, up to its maximum. For "mkdir" with filespaceid, path, path, clienttype and
  // clientversion, pos goes 0, 1, 3, 4, 5, and ending at 5 means nothing is left over.
  std::vector<ParamItem> expected = items;
  expected.push_back(One("clienttype"));
  expected.push_back(One("clientversion"));
  auto known = [&](const std::string& name) {
    return std::any_of(expected.begin(), expected.end(), [&](const ParamItem& item) {
      return std::find(item.names.begin(), item.names.end(), name) != item.names.end();
    });
  };
  auto seenLater = [&](std::size_t from, const std::string& name) {
    return std::any_of(received.begin() + static_cast<std::ptrdiff_t>(from), received.end(),
                       [&](const auto& pair) { return pair.first == name; });
  };
  std::size_t pos = 0;
  for (const auto& item : expected) {
    int count = 0;
    while (item.max == kMany || count < item.max) {
      // A group matches whole or not at all, and the size test keeps the comparison from reading
      // past the last parameter.
      bool matches = pos + item.names.size() <= received.size();
      for (std::size_t i = 0; matches && i < item.names.size(); ++i) matches = received[pos + i].first == item.names[i];
      if (!matches) break;
      pos += item.names.size();
      ++count;
    }
    // Too few groups has three causes, told apart in this order: the next parameter is one the
    // method does not know, the wanted one stands later in the request, or it is not there at all.
    // next is empty when the parameters have run out.
    if (count < item.min) {
      std::string next = pos < received.size() ? received[pos].first : std::string();
      if (!next.empty() && !known(next)) throw Invalid("unknown parameter '" + next + "'");
      if (seenLater(pos, item.names.front()))
        throw Invalid("parameter '" + next + "' is out of order or repeated: " + Names(item.names) + " comes first");
      throw Invalid("missing parameter " + Names(item.names));
    }
  }
  if (pos < received.size()) {
    const std::string& name = received[pos].first;
    throw Invalid(known(name) ? "parameter '" + name + "' is out of order or repeated"
                              : "unknown parameter '" + name + "'");
  }
}

bool IsForm(const WireRequest& request) { return request.verb == "POST" && request.bodyKind == BodyKind::Multipart; }

// Query values must come percent-encoded as the client encodes them: the bytes A-Z, a-z, 0-9, "-", ".",
// "_" and "~" as they are, every other byte as "%" and two upper-case hexadecimal digits. The values of
// "clienttype" and "clientversion" are sent as they are and not checked.
void CheckQueryEncoding(std::string_view target) {
  // "a%2Fb" passes, while "a%2fb", "a/b" and "a+b" are refused at the first faulty byte. The check
  // works on the raw target, where the escapes are still visible.
  auto unreserved = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  };
  auto upperHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    std::string_view item = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), item.size() + 1));
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = item.substr(0, equals);
    std::string_view value = item.substr(equals + 1);
    if (name == "clienttype" || name == "clientversion") continue;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (unreserved(value[i])) continue;
      // The escape needs both digits inside the value: "%2F" has size 3 and 0 + 2 is below it, but
      // "%2" has size 2 and is refused.
      if (value[i] == '%' && i + 2 < value.size() && upperHex(value[i + 1]) && upperHex(value[i + 2])) {
        i += 2;
        continue;
      }
      std::string what = value[i] == '%' ? "the escape '" + std::string(value.substr(i, 3)) +
                                               "', not '%' and two upper-case hexadecimal digits"
                                         : "'" + std::string(1, value[i]) + "' not percent-encoded";
      throw Invalid("query parameter '" + std::string(name) + "' has " + what);
    }
  }
}

// The parameters of a request in strict mode, after checking that it came in the method's HTTP form.
NameValues StrictParameters(Transport transport, const WireRequest& request, const std::string& method) {
  // The transport decides whether the query or the form gives the parameters, and a query string
  // next to a form is refused rather than ignored. Names and order are not looked at yet; Dispatch
  // runs CheckOrder on the result.
  std::string got = request.verb + (request.mediaType.empty() ? std::string() : " " + request.mediaType);
  switch (transport) {
    case Transport::Form:
      if (!IsForm(request)) throw Invalid("method '" + method + "' takes a multipart/form-data POST, not " + got);
      if (!request.query.empty()) throw Invalid("method '" + method + "' takes no query string parameters");
      if (!request.parts.empty())
        throw Invalid("method '" + method + "' takes no file parts; got '" + request.parts.front().name + "'");
      return request.formFields;
    case Transport::QueryGet:
      if (request.verb != "GET" || request.body)
        throw Invalid("method '" + method + "' takes a GET without body, not " + got);
      return request.query;
    case Transport::FileGet:
      if (request.verb == "GET" && !request.body) return request.query;
      if (!IsForm(request) || !request.query.empty() || !request.parts.empty())
        throw Invalid("method '" + method + "' takes a query GET or a form POST without parts, not " + got);
      return request.formFields;
    case Transport::Upload:
      if (request.verb != "POST") throw Invalid("method '" + method + "' takes a POST, not " + request.verb);
      if (request.bodyKind == BodyKind::Multipart) {
        if (!request.query.empty())
          throw Invalid("method '" + method + "' takes no query string parameters next to a form");
        return request.formFields;
      }
      if (!request.body || request.body->Size() == 0)
        throw Invalid("a file without bytes comes as a form with one empty part, not as an empty body");
      return request.query;
  }
  return {};
}

HttpAnswer StatusFaultAnswer(const Fault& fault) {
  HttpAnswer answer;
  answer.status = fault.status;
  // An empty body is replaced by a JSON error that names the status. Without a content type the
  // first character decides: "{" means JSON, anything else is sent as HTML.
  answer.body = fault.body.empty() ? "{\"errorid\":\"SOME_ERROR_NO_MESSAGE\",\"message\":\"injected status " +
                                         std::to_string(fault.status) + "\"}"
                                   : fault.body;
  answer.contentType = !fault.contentType.empty()       ? fault.contentType
                       : answer.body.rfind("{", 0) == 0 ? "application/json; charset=utf-8"
                                                        : "text/html";
  return answer;
}

}  // namespace

// What a handler sees of one request.
struct WebMethods::Call {
  const WireRequest& request;
  NameValues params;
  std::string memberId;  // empty for methods without a ticket
  const std::string* ticket = nullptr;
  const Fault* fault = nullptr;  // the fault this request meets, if any

  bool Meets(Fault::Kind kind) const { return fault && fault->kind == kind; }

  // The first match wins. Outside strict mode the query stands before the form fields, so a name
  // sent in both places takes its value from the query.
  std::optional<std::string> Find(const std::string& name) const {
    for (const auto& [key, value] : params)
      if (key == name) return value;
    return std::nullopt;
  }
  std::string Get(const std::string& name) const {
    auto value = Find(name);
    if (!value) throw Invalid("missing parameter '" + name + "'");
    return *value;
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : params)
      if (key == name) values.push_back(value);
    return values;
  }
  static bool ParseBool(const std::string& name, const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    throw Invalid("parameter '" + name + "' is '" + text + "', not 'true' or 'false'");
  }
  bool Bool(const std::string& name) const { return ParseBool(name, Get(name)); }
  std::optional<bool> OptionalBool(const std::string& name) const {
    auto text = Find(name);
    return text ? std::optional<bool>(ParseBool(name, *text)) : std::nullopt;
  }
  // An absent date and the all-zero one give the same result, while text that does not parse is an
  // error.
  std::optional<Stamp> OptionalStamp(const std::string& name) const {
    auto text = Find(name);
    // The client's form of a date that is not set.
    if (!text || *text == "0000-00-00-00:00:00.000") return std::nullopt;
    auto stamp = ParseParameterStamp(*text);
    if (!stamp) throw Invalid("parameter '" + name + "' is '" + *text + "', not a date-time YYYY-MM-DD-hh:mm:ss.mmm");
    return stamp;
  }
  // Pairs of two names in the order they arrived ("path" then "newpath").
  std::vector<std::pair<std::string, std::string>> Pairs(const std::string& first, const std::string& second) const {
    // path=a, newpath=b, path=c, newpath=d gives (a, b) and (c, d). pending holds the first name's
    // value until its partner comes, so two first names in a row, a second name alone and an open
    // pair at the end are each refused; other names between them are passed over.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<std::string> pending;
    for (const auto& [key, value] : params) {
      if (key == first) {
        if (pending) throw Invalid("parameter '" + first + "' without '" + second + "'");
        pending = value;
      } else if (key == second) {
        if (!pending) throw Invalid("parameter '" + second + "' without '" + first + "'");
        pairs.emplace_back(*pending, value);
        pending.reset();
      }
    }
    if (pending || pairs.empty()) throw Invalid("parameters '" + first + "' and '" + second + "' must come in pairs");
    return pairs;
  }
};

// Dispatch reads this to check a call before it runs the handler: ticket says whether the member
// must be authenticated, and params counts only when schema is empty.
struct WebMethods::MethodDefinition {
  Transport transport;
  bool ticket;
  std::vector<ParamItem> params;
  std::function<HttpAnswer(const Call&)> handler;
  Schema schema;  // when set, gives the parameters from what arrived (numbered parameters)
};

// apiRoot must end in "/", since Handle takes what follows it as the method name.
WebMethods::WebMethods(ServiceModel& model, Recorder& recorder, std::string apiRoot, std::string scratchFolder)
    : model_(model), recorder_(recorder), apiRoot_(std::move(apiRoot)), scratch_(std::move(scratchFolder)) {
  applications_["hvxexplorer"] = {
      ApplicationVersion{"1.0.0.0", "2024-01-01 00:00:00", "https://127.0.0.1/notes", "https://127.0.0.1/install"},
      ApplicationVersion{"1.1.0.0", "2024-02-01 00:00:00", "https://127.0.0.1/dev-notes",
                         "https://127.0.0.1/dev-install"}};
  AddAccountMethods();
  AddFolderMethods();
  AddFileMethods();
  AddNewFilespacePage();
}

// The root is found by searching backwards from the last character but one, which skips the
// closing slash: "/api/hvx/" has 9 characters, the search starts at index 7 and finds the slash at
// 4, and the first 5 characters are "/api/".
void WebMethods::AddNewFilespacePage() {
  // The service's pages live one folder above the API root ("/api/" for "/api/hvx/"). The upper half of the
  // page is a button that "creates" the filespace: it goes on to the page's "created" form (the same address
  // with "created=1" added), which closes its window, as the service's page does when it is done; with
  // "close=now" in the address the click closes the window itself. The lower half is a text field.
  const std::string root = apiRoot_.substr(0, apiRoot_.rfind('/', apiRoot_.size() - 2) + 1);
  ServeFile(root + "createfilespace.php", "text/html; charset=utf-8", R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Create a filespace</title></head>
<body style="margin:0">
<button id="create" style="position:fixed;left:0;top:0;width:100%;height:50%;border:0;background:#2a7;color:#fff;font-size:24px">Create filespace</button>
<input id="name" style="position:fixed;left:0;top:50%;width:100%;height:50%;font-size:24px">
<script>
const query = new URLSearchParams(location.search);
if (query.get("created") === "1") {
  document.title = "Filespace created";
  document.getElementById("create").textContent = "Filespace created";
  setTimeout(function () { window.close(); }, 200);
}
document.getElementById("create").onclick = function () {
  if (query.get("close") === "now") {
    window.close();
  } else {
    location.search = location.search + "&created=1";
  }
};
</script>
</body></html>
)");
}

// Defined here and not in the class, because deleting the MethodDefinition objects needs their
// full type, which this source defines.
WebMethods::~WebMethods() = default;

// Replaces what was stored under the name. A null developer removes the developer version, and the
// answer then has no "developerversion"; otherwise the value is copied, so the caller's object
// need not live on.
void WebMethods::SetApplicationInformation(const std::string& name, const ApplicationVersion& current,
                                           const ApplicationVersion* developer) {
  std::lock_guard lock(applicationsMutex_);
  applications_[name] = {current, developer ? std::optional<ApplicationVersion>(*developer) : std::nullopt};
}

// The path must match exactly. For a GET these files are looked up before the API methods, so a
// path under the API root would hide the method of that name.
void WebMethods::ServeFile(const std::string& path, const std::string& contentType, const std::string& body) {
  std::lock_guard lock(filesMutex_);
  files_[path] = {contentType, body};
}

void WebMethods::Add(const std::string& name, Transport transport, bool ticket, std::vector<ParamItem> params,
                     std::function<HttpAnswer(const Call&)> handler, Schema schema) {
  // emplace keeps an entry that exists, so a second Add under the same name changes nothing.
  methods_.emplace(name, std::make_unique<MethodDefinition>(MethodDefinition{transport, ticket, std::move(params),
                                                                             std::move(handler), std::move(schema)}));
}

namespace {

// What the recorder keeps of a request (of its header, before the body arrived).
RecordedRequest RecordOf(const WireRequest& request, std::chrono::system_clock::time_point arrival) {
  RecordedRequest record;
  record.verb = request.verb;
  record.target = request.target;
  record.connectionId = request.connectionId;
  record.path = request.path;
  // The method is what follows the last slash; without any slash rfind gives npos, adding 1 makes
  // 0, and the whole path is taken.
  record.method = request.path.substr(request.path.rfind('/') + 1);
  record.query = request.query;
  record.formFields = request.formFields;
  for (const auto& part : request.parts)
    record.parts.push_back({part.name, part.fileName, part.contentType, part.size, Sha256Hex(request.PartBytes(part))});
  record.cookies = request.cookies;
  record.headers = request.headers;
  record.bodySize = request.body ? request.body->Size() : 0;
  record.arrival = arrival;
  return record;
}

}  // namespace

// Runs before the body is received, and decides where the body goes or whether the connection is
// cut while it arrives. Parameters that do not fit are not refused here; they leave Start without
// a body file, and the checks in Dispatch and PutFile deal with them.
HttpServer::Handler::Start WebMethods::OnHeader(const WireRequest& header) {
  RecordedRequest record = RecordOf(header, std::chrono::system_clock::now());
  Start start;
  start.inProgress = gauge_.Enter(record.method);
  if (std::optional<Fault> fault = faults_.TakeBeforeBody(record)) {
    start.resetAfterBodyBytes = fault->bytes;
    record.errorMessage = "injected: reset after " + std::to_string(fault->bytes) + " body bytes";
    recorder_.Add(std::move(record));
    return start;
  }
  // A raw piece that continues a chunked upload goes straight into the upload's file.
  if (record.method == "putfile" && header.mediaType != "multipart/form-data") {
    const std::string* entryId = nullptr;
    const std::string* startPosition = nullptr;
    bool several = false;
    for (const auto& [name, value] : header.query) {
      if (name == "entryId") entryId = &value;
      if (name == "startPosition") startPosition = &value;
      several = several || name == "upcount";
    }
    // At most 18 digits stay below the limit of a 64-bit integer, about 9.2e18, so stoll cannot
    // throw. A call with "upcount" is left out, as several files do not come as one raw piece.
    if (entryId && startPosition && !several && !startPosition->empty() && startPosition->size() <= 18 &&
        startPosition->find_first_not_of("0123456789") == std::string::npos) {
      const std::int64_t offset = std::stoll(*startPosition);
      // The model decides whether the piece continues an upload it knows; when it gives no file,
      // bodyFile stays unset and no offset applies.
      if (std::optional<std::string> target = model_.PieceTarget(*entryId, offset)) {
        start.bodyFile = *target;
        start.bodyOffset = static_cast<std::uint64_t>(offset);
      }
    }
  }
  return start;
}

std::optional<HttpAnswer> WebMethods::FileAnswer(const WireRequest& request) {
  std::lock_guard lock(filesMutex_);
  const auto found = files_.find(request.path);
  if (found == files_.end() || request.verb != "GET") return std::nullopt;
  HttpAnswer answer;
  answer.contentType = found->second.first;
  answer.body = found->second.second;
  return answer;
}

// Errors thrown while the method runs become error answers here, so a handler never has to build
// one. The recorder gets the request at the end, when the status is known, except for a served
// file, which is recorded and returned early.
HttpAnswer WebMethods::Handle(WireRequest& request, std::chrono::system_clock::time_point arrival) {
  const Recorder::InFlight answering = recorder_.Begin();
  RecordedRequest record = RecordOf(request, arrival);

  HttpAnswer answer;
  std::optional<Fault> fault;
  try {
    // A request whose framing is broken is refused before anything else, since nothing after its header
    // could be read.
    if (!request.malformed.empty()) throw Invalid(request.malformed);
    // Served files come before the API check and before a fault is taken here, so loading a page
    // does not use up one meant for a method.
    if (std::optional<HttpAnswer> file = FileAnswer(request)) {
      record.status = file->status;
      recorder_.Add(std::move(record));
      return *file;
    }
    // The path must be the root, then a name without a further slash. With root "/api/hvx/",
    // "/api/hvx/dir" passes, while "/api/hvx/", "/api/hvx/a/b" and "/other" get 404.
    if (request.path.compare(0, apiRoot_.size(), apiRoot_) != 0 ||
        request.path.find('/', apiRoot_.size()) != std::string::npos || request.path.size() == apiRoot_.size())
      throw ServiceError(404, "INVALID_VALUE", "'" + request.path + "' is not a method under " + apiRoot_);
    fault = faults_.Take(record);
    // These four kinds take the place of the method: Dispatch is not called, so the request does
    // not reach the model. The remaining kinds go to the handler through Call or change the answer
    // afterwards.
    if (fault && fault->kind == Fault::Kind::Status) {
      answer = StatusFaultAnswer(*fault);
      record.errorId = "injected";
    } else if (fault && fault->kind == Fault::Kind::NotAuthenticated200) {
      // An error envelope sent with HTTP status 200, so a client has to look into the body to
      // notice it.
      answer = ErrorAnswer(ServiceError(200, "NOT_AUTHENTICATED", "injected: not authenticated"));
      record.errorId = "NOT_AUTHENTICATED";
    } else if (fault && fault->kind == Fault::Kind::Stall) {
      answer.stall = fault->duration;
    } else if (fault && fault->kind == Fault::Kind::Reset) {
      answer.cut = HttpAnswer::Cut::Reset;
    } else {
      if (!request.wireFault.empty()) throw Invalid(request.wireFault);
      answer = Dispatch(request, record.method, fault ? &*fault : nullptr);
    }
  } catch (const ServiceError& error) {
    answer = ErrorAnswer(error);
    record.errorId = error.errorId;
    record.errorMessage = error.what();
  } catch (const std::exception& error) {
    answer = ErrorAnswer(ServiceError(500, "SOME_ERROR_NO_MESSAGE", error.what()));
    record.errorId = "SOME_ERROR_NO_MESSAGE";
    record.errorMessage = error.what();
  }
  // Delivery faults meet error answers as well as good ones.
  if (fault) ApplyDeliveryFault(*fault, record.method, answer);
  // With broken framing the start of a next request cannot be found, so the connection is not used
  // again.
  if (!request.malformed.empty()) answer.close = true;
  // 0 means that the client got no status at all, as after a stall or a reset. An answer cut after
  // its headers or within its body is recorded with its own status.
  record.status = answer.stall.count() > 0 || answer.cut == HttpAnswer::Cut::Reset ? 0 : answer.status;
  recorder_.Add(std::move(record));
  return answer;
}

// What a fault changes of an answer that was made (a good one or an error).
void WebMethods::ApplyDeliveryFault(const Fault& fault, const std::string& method, HttpAnswer& answer) {
  // Runs on error answers too, so the fastdir kinds test method and status before they touch the
  // text, and the others work on whatever body is there. Only one kind applies per request.
  switch (fault.kind) {
    case Fault::Kind::Delay: answer.delay = fault.duration; break;
    case Fault::Kind::CloseAfterHeaders: answer.cut = HttpAnswer::Cut::AfterHeaders; break;
    case Fault::Kind::CloseMidBody:
      answer.cut = HttpAnswer::Cut::MidBody;
      answer.cutAfter = fault.bytes;
      break;
    case Fault::Kind::SlowSender: answer.bytesPerSecond = std::max<std::uint64_t>(fault.bytes, 1); break;
    case Fault::Kind::WithoutLength: answer.withoutLength = true; break;
    // The function is stored and not called here, so this object must exist as long as the answer
    // does.
    case Fault::Kind::Held: answer.hold = [this] { faults_.WaitWhileHeld(); }; break;
    case Fault::Kind::Gzip:
      if (answer.bodyFile.empty()) {
        answer.body = GzipBytes(answer.body);
      } else {
        auto encoded = std::make_shared<ScratchFile>();
        encoded->path = scratch_ + "/answer-" + std::to_string(++zipCounter_) + ".gz";
        // The source is read before bodyFile and holder are replaced, since dropping the old
        // holder may remove the file it kept. Only the selected range is compressed, so the new
        // offset is 0 and the length is that of the compressed file.
        answer.bodyLength = GzipFile(answer.bodyFile, answer.bodyOffset, answer.bodyLength, encoded->path);
        answer.bodyFile = encoded->path;
        answer.bodyOffset = 0;
        answer.holder = encoded;
      }
      answer.headers.emplace_back("Content-Encoding", "gzip");
      break;
    case Fault::Kind::FastDirMalformedLine:
      // The text starts with "BEGIN" and a line end: find gives 5, and 5 + 2 = 7 puts the bad line
      // right after it, before the first real one.
      if (method == "fastdir" && answer.status == 200)
        answer.body.insert(answer.body.find("\r\n") + 2, "folder|not-an-identifier|2020-13-01 00:00:00.000|x|0|/\r\n");
      break;
    case Fault::Kind::FastDirWithoutEnd:
      // The last 5 characters are "END" and its line end, so the listing stops after a whole line
      // and only the end mark is missing.
      if (method == "fastdir" && answer.status == 200 && answer.body.size() >= 5)
        answer.body.resize(answer.body.size() - 5);
      break;
    default: break;
  }
}

// Unknown method first, then parameters, then ticket: a call with several faults is answered with
// the first of these. The handler can therefore count on checked parameters and, where the
// definition asks for a ticket, on memberId.
HttpAnswer WebMethods::Dispatch(WireRequest& request, const std::string& method, const Fault* fault) {
  auto it = methods_.find(method);
  if (it == methods_.end()) throw Invalid("unknown method '" + method + "'");
  const MethodDefinition& definition = *it->second;
  Call call{request, {}, {}, nullptr, fault};
  if (strict_) {
    // StrictParameters runs before CheckOrder because it picks the query or the form as the
    // source, and a schema computes the expected items from what arrived there.
    CheckQueryEncoding(request.target);
    call.params = StrictParameters(definition.transport, request, method);
    CheckOrder(definition.schema ? definition.schema(call.params) : definition.params, call.params);
  } else {
    // The lenient way merges both sources and checks only that needed items are there by their
    // first name. Order, unknown names and encoding do not matter, and a missing second name of a
    // pair shows up in the handler.
    call.params = request.query;
    call.params.insert(call.params.end(), request.formFields.begin(), request.formFields.end());
    for (const auto& item : definition.schema ? definition.schema(call.params) : definition.params)
      if (item.min > 0 && !call.Find(item.names.front()))
        throw Invalid("missing parameter '" + item.names.front() + "'");
  }
  if (definition.ticket) {
    call.ticket = request.Cookie("ticket");
    call.memberId = model_.Authenticate(call.ticket);
  }
  return definition.handler(call);
}

void WebMethods::AddAccountMethods() {
  // The lambdas capture this reference, which stands for the model itself and not for the local
  // name, so the handlers stay valid after the function returns.
  ServiceModel& model = model_;
  Add("login", Transport::Form, false,
      {One("username"), One("orgname"), One("password"), One("applicationkey"), One("force"), One("forcegmt")},
      [&model](const Call& call) {
        // The value has no effect; reading it refuses anything but "true" or "false".
        call.Bool("forcegmt");
        LoginResult result =
            model.Login(call.Get("username"), call.Get("orgname"), call.Get("password"), call.Bool("force"));
        Json answer = Success();
        answer.Set("ticket", result.ticket).SetBool("changepasswordonnextlogin", result.changePasswordOnNextLogin);
        return JsonAnswer(answer);
      });
  Add("logoff", Transport::Form, true, {}, [&model](const Call& call) {
    model.Logoff(*call.ticket);
    return JsonAnswer(Success());
  });
  Add("getorganization", Transport::Form, true, {One("orgid")}, [&model](const Call& call) {
    OrganizationInfo org = model.Organization(call.memberId, call.Get("orgid"));
    Json data = Json::Object();
    data.Set("orgId", org.orgId)
        .Set("title", org.title)
        .Set("shortname", org.shortname)
        .SetInt("maxsyncfolders", org.maxSyncFolders)
        .SetBool("readonly", org.readOnly);
    Json answer = Success();
    answer.Set("data", std::move(data));
    return JsonAnswer(answer);
  });
  Add("getorganizations", Transport::Form, true, {}, [&model](const Call& call) {
    Json list = Json::Array();
    for (const auto& org : model.Organizations(call.memberId)) {
      Json item = Json::Object();
      item.Set("orgId", org.orgId).Set("title", org.title).Set("shortname", org.shortname);
      list.Push(std::move(item));
    }
    Json answer = Success();
    answer.Set("organizations", std::move(list));
    return JsonAnswer(answer);
  });
  Add("getmember", Transport::Form, true, {Optional("memberid")}, [&model](const Call& call) {
    MemberInfo member = model.Member(call.memberId, call.Find("memberid").value_or(""));
    const MemberSeed& seed = member.seed;
    Json data = Json::Object();
    // Fields that the seed does not provide get fixed values. Null and an empty string are kept
    // apart, as "division" and "homeSite" show.
    data.Set("orgId", member.orgId)
        .Set("orgTitle", member.orgTitle)
        .Set("orgShortname", seed.orgShortname)
        .Set("memberId", seed.memberId)
        .Set("shortname", seed.memberId)
        .Set("type", seed.type)
        .Set("licensetype", "collaboration_license")
        .Set("homeSite", "")
        .SetNull("division")
        .Set("firstName", seed.firstName)
        .Set("lastName", seed.lastName)
        .Set("emailAddress", seed.email)
        .SetNull("sms")
        .SetNull("address")
        .SetNull("phoneNumbers")
        .SetNull("country")
        .Set("timeZone", "UTC")
        .SetNull("comments")
        .SetNull("bbpin")
        .SetNull("expirationtime")
        .SetBool("loginEnabled", true)
        .SetBool("authorizeAnonymousAccess", false)
        .SetBool("siteCreator", false)
        .SetBool("fileSpaceCreator", seed.fileSpaceCreator)
        .SetBool("forumCreator", false)
        .SetBool("calendarCreator", false)
        .SetBool("manageGroups", false)
        .SetBool("pageCreator", false)
        .SetBool("quickShare", false)
        .SetBool("isOrgAdmin", false)
        .SetBool("isCommunityAdmin", false)
        .Set("createTime", FormatStamp(member.createTime))
        .Set("createMember", "system")
        .Set("modifyTime", FormatStamp(member.createTime))
        .Set("modifyMember", "system")
        .SetInt("timezoneOffset", 0);
    Json answer = Success();
    answer.Set("data", std::move(data));
    return JsonAnswer(answer);
  });
  Add("getfeatures", Transport::Form, true, {}, [&model](const Call&) {
    Json features = Json::Array();
    for (const auto& feature : model.Features()) features.Push(Json::String(feature));
    Json answer = Success();
    answer.Set("features", std::move(features));
    return JsonAnswer(answer);
  });
  Add("getapplicationinformation", Transport::QueryGet, false, {One("name")}, [this](const Call& call) {
    // Held until the answer is built, since the iterator points into the map and
    // SetApplicationInformation may replace the entry meanwhile.
    std::lock_guard lock(applicationsMutex_);
    auto it = applications_.find(call.Get("name"));
    if (it == applications_.end())
      throw ServiceError(404, "INVALID_VALUE", "no application '" + call.Get("name") + "'");
    Json answer = Success();
    answer.Set("currentversion", VersionJson(it->second.first));
    if (it->second.second) answer.Set("developerversion", VersionJson(*it->second.second));
    return JsonAnswer(answer);
  });
  Add("validateaccess", Transport::Form, true, {One("filespaceid"), One("path"), One("accesslevel")},
      [&model](const Call& call) {
        auto wanted = AccessLevelFromText(call.Get("accesslevel"));
        if (!wanted) throw Invalid("access level '" + call.Get("accesslevel") + "' is unknown");
        // No access at all and too little access are both 403 but with different error ids, so
        // they are tested apart. The comparison relies on AccessLevel being declared from the
        // weakest to the strongest.
        AccessLevel level = model.Level(call.memberId, call.Get("filespaceid"));
        if (level == AccessLevel::None)
          throw ServiceError(403, "ACCESS_TO_FILESPACE_DENIED", "no access to the filespace");
        if (level < *wanted)
          throw ServiceError(403, "USER_HAS_NO_AUTHORITY_TO_RESOURCE",
                             std::string("the member is ") + AccessLevelText(level));
        // A path that is not there is no error: the answer still says success, with an empty
        // "entries".
        std::optional<EntryInfo> listed = model.ListIfPresent(call.memberId, call.Get("filespaceid"), call.Get("path"));
        Json answer = Success();
        answer.Set("entries", listed ? EntriesJson(*listed) : Json::Array());
        return JsonAnswer(answer);
      });
  Add("getresourceacllevel", Transport::Form, true, {One("resourceid"), One("resourcetype")},
      [&model](const Call& call) {
        static const char* const kTypes[] = {"forum", "filespace", "page", "calendar", "site"};
        std::string type = call.Get("resourcetype");
        if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes))
          throw Invalid("resource type '" + type + "' is unknown");
        // Only filespaces exist here; every other resource is out of reach.
        AccessLevel level =
            type == "filespace" ? model.Level(call.memberId, call.Get("resourceid")) : AccessLevel::None;
        Json answer = Success();
        answer.Set("ACLEntryLevel", AccessLevelText(level));
        return JsonAnswer(answer);
      });
  Add("deletefilespace", Transport::Form, true, {One("filespaceid")}, [&model](const Call& call) {
    model.DeleteFilespace(call.memberId, call.Get("filespaceid"));
    return JsonAnswer(Success());
  });
}

void WebMethods::AddFolderMethods() {
  ServiceModel& model = model_;
  Add("getfilespaces", Transport::Form, true, {One("ShowAnonymous")}, [&model](const Call& call) {
    Json list = Json::Array();
    // The keys differ from those of "getfilespace" for the same values: "orgDisplayName" and
    // "authority" here, "orgTitle" and "access" there. "ACLAnonymousAccess" is a number, not a
    // boolean.
    for (const auto& fs : model.Filespaces(call.memberId, call.Bool("ShowAnonymous"))) {
      Json item = Json::Object();
      item.Set("orgId", fs.orgId)
          .Set("orgDisplayName", fs.orgTitle)
          .Set("orgShortname", fs.orgShortname)
          .Set("fileSpaceId", fs.fileSpaceId)
          .Set("ftppath", fs.ftppath)
          .Set("shortname", fs.shortname)
          .Set("title", fs.title)
          .Set("description", fs.description)
          .Set("authority", AccessLevelText(fs.access))
          .SetInt("ACLAnonymousAccess", fs.isPublic ? 1 : 0);
      list.Push(std::move(item));
    }
    Json answer = Success();
    answer.Set("filespaces", std::move(list));
    return JsonAnswer(answer);
  });
  Add("getfilespace", Transport::Form, true, {One("filespaceid")}, [&model](const Call& call) {
    FilespaceInfo fs = model.Filespace(call.memberId, call.Get("filespaceid"));
    Json answer = Success();
    answer.Set("orgId", fs.orgId)
        .Set("orgTitle", fs.orgTitle)
        .Set("orgShortname", fs.orgShortname)
        .Set("fileSpaceId", fs.fileSpaceId)
        .Set("ftppath", fs.ftppath)
        .Set("shortname", fs.shortname)
        .Set("title", fs.title)
        .Set("description", fs.description)
        .Set("access", AccessLevelText(fs.access));
    return JsonAnswer(answer);
  });
  const std::vector<ParamItem> listing{One("wanthidden"), One("filespaceid"), One("path"), Optional("recursive"),
                                       One("wantaspects")};
  Add("dir", Transport::Form, true, listing, [&model](const Call& call) {
    call.Bool("wantaspects");
    // "recursive" left out means false here but true in "fastdir".
    EntryInfo listed = model.List(call.memberId, call.Get("filespaceid"), call.Get("path"),
                                  call.OptionalBool("recursive").value_or(false), call.Bool("wanthidden"));
    Json answer = Success();
    answer.Set("entries", EntriesJson(listed));
    return JsonAnswer(answer);
  });
  Add("fastdir", Transport::Form, true, listing, [&model](const Call& call) {
    call.Bool("wantaspects");
    EntryInfo listed = model.ListFolder(call.memberId, call.Get("filespaceid"), call.Get("path"),
                                        call.OptionalBool("recursive").value_or(true), call.Bool("wanthidden"));
    HttpAnswer answer;
    answer.contentType = "text/plain; charset=utf-8";
    // BEGIN and END let a reader notice a listing that was cut short. The two FastDir faults edit
    // this text by position, so a change of these lines must be made there as well.
    answer.body = "BEGIN\r\n";
    AppendFastDirFolder(answer.body, listed);
    answer.body += "END\r\n";
    return answer;
  });
  Add("lastdirchange", Transport::Form, true, {One("filespaceid"), One("path")}, [&model](const Call& call) {
    Stamp stamp = model.LastChange(call.memberId, call.Get("filespaceid"), call.Get("path"));
    Json answer = Success();
    answer.Set("lastUpdatedDateTime", FormatStamp(stamp));
    return JsonAnswer(answer);
  });
  Add("mkdir", Transport::Form, true, {One("filespaceid"), Many("path")}, [&model](const Call& call) {
    std::vector<CreatedEntry> created = model.MakeFolders(call.memberId, call.Get("filespaceid"), call.All("path"));
    return OneOrEntries(created, [](Json& json, const CreatedEntry& entry) {
      json.Set("entryId", entry.entryId).Set("path", entry.path);
    });
  });
  Add("ren", Transport::Form, true,
      {One("filespaceid"), Optional("newfilespaceid"), One("replace"), One("merge"), {{"path", "newpath"}, 1, kMany}},
      [&model](const Call& call) {
        model.Rename(call.memberId, call.Get("filespaceid"), call.Find("newfilespaceid"), call.Pairs("path", "newpath"),
                     call.Bool("replace"), call.Bool("merge"));
        return JsonAnswer(Success());
      });
  Add("del", Transport::Form, true, {One("recursive"), One("filespaceid"), Many("path"), Optional("modifyTime")},
      [&model](const Call& call) {
        std::vector<std::string> paths = call.All("path");
        std::vector<DeleteOutcome> outcomes = model.Delete(call.memberId, call.Get("filespaceid"), paths,
                                                           call.Bool("recursive"), call.OptionalStamp("modifyTime"));
        return OneOrEntries(outcomes, [](Json& json, const DeleteOutcome& outcome) {
          json.Set("path", outcome.path).SetBool("success", outcome.success);
        });
      });
  Add("copy", Transport::Form, true,
      {One("filespaceid"), One("path"), Optional("newfilespaceid"), One("newpath"), One("replace"), One("merge"),
       Optional("versiontime")},
      [&model](const Call& call) {
        model.Copy(call.memberId, call.Get("filespaceid"), call.Get("path"), call.Find("newfilespaceid"),
                   call.Get("newpath"), call.OptionalStamp("versiontime"), call.Bool("replace"), call.Bool("merge"));
        return JsonAnswer(Success());
      });
}

}  // namespace Testing

namespace Testing {

namespace {

std::int64_t ParseOffset(const std::string& name, const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    throw Invalid("parameter '" + name + "' is '" + text + "', not a byte offset");
  return std::stoll(text);
}

// "bytes=N-" or "bytes=N-M" of a file of this size, as first and last byte.
std::pair<std::uint64_t, std::uint64_t> ParseRange(const std::string& header, std::uint64_t size) {
  // For 100 bytes, "bytes=90-" gives 90 to 99, "bytes=90-200" is cut to the same, and "bytes=100-"
  // is a 416. "bytes=-5" has no first number and several ranges leave a comma in the second, so
  // both are a 400.
  std::size_t dash = header.find('-');
  if (header.rfind("bytes=", 0) != 0 || dash == std::string::npos)
    throw Invalid("Range '" + header + "' is not 'bytes=N-'");
  std::string first = header.substr(6, dash - 6);
  std::string last = header.substr(dash + 1);
  std::uint64_t begin = static_cast<std::uint64_t>(ParseOffset("Range", first));
  std::uint64_t end = last.empty() ? size - 1 : static_cast<std::uint64_t>(ParseOffset("Range", last));
  // For an empty file size - 1 wraps to the largest number, but begin >= 0 holds for every begin,
  // so the request ends here.
  if (begin >= size || end < begin)
    throw ServiceError(416, "INVALID_VALUE",
                       "Range '" + header + "' is outside the " + std::to_string(size) + " bytes");
  return {begin, std::min(end, size - 1)};
}

void AddZipEntry(zipFile zip, const std::string& name, const std::string& contentPath) {
  // Zip entries hold raw deflate data, which is what the negative window size below asks for; the
  // last argument allows entries larger than 4 GiB.
  zip_fileinfo info{};
  // Bit 11: the entry name is UTF-8.
  if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_BEST_SPEED, 0,
                              -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1 << 11, 1) != ZIP_OK)
    throw std::runtime_error("zip entry " + name);
  std::ifstream in(contentPath, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  // The last read usually fills only part of the buffer and ends the stream's good state; gcount
  // still tells how much to write, so the tail is not lost.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0 && zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(in.gcount())) != ZIP_OK)
      throw std::runtime_error("zip write " + name);
  }
  zipCloseFileInZip(zip);
}

}  // namespace

HttpAnswer WebMethods::GetFile(const Call& call) {
  std::string fileSpaceId = call.Get("filespaceid");
  std::optional<Stamp> version = call.OptionalStamp("versiontime");
  // Without "upcount" one file is sent as it is; with it the answer is a zip, even for a count of
  // 1.
  int count = CountParameter(call.params, "upcount");
  HttpAnswer answer;
  if (count < 0) {
    StoredFile file = model_.OpenFile(call.memberId, fileSpaceId, call.Get("path"), version);
    answer.contentType = file.mimeType;
    answer.bodyFile = file.contentPath;
    answer.holder = file.holder;
    answer.bodyLength = static_cast<std::uint64_t>(file.size);
    std::string range = call.request.Header("Range");
    if (!range.empty() && !call.Meets(Fault::Kind::IgnoreRange)) {
      auto [first, last] = ParseRange(range, answer.bodyLength);
      answer.status = 206;
      answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                       std::to_string(answer.bodyLength));
      // Of 100 bytes, "bytes=90-" gives first 90 and last 99: offset 90, length 99 - 90 + 1 = 10,
      // and the header says "bytes 90-99/100". The header has to be built before bodyLength
      // shrinks to the range, since it states the full size.
      answer.bodyOffset = first;
      answer.bodyLength = last - first + 1;
    }
    return answer;
  }
  if (count == 0) throw Invalid("'upcount' 0 asks for no file");
  std::vector<std::pair<std::string, StoredFile>> files;
  // Every file is opened before the archive is made, so one bad path gives an error answer and no
  // archive. The vector also keeps the opened files' holders until their content has been copied.
  for (int i = 1; i <= count; ++i) {
    std::string path = call.Get("path" + std::to_string(i));
    files.emplace_back(path, model_.OpenFile(call.memberId, fileSpaceId, path, version));
  }
  if (call.Meets(Fault::Kind::ZipMissingEntry)) files.pop_back();
  // The local name hides minizip's type zipFile, which is why the next lines write ::zipFile. The
  // object exists before the archive does, so the file is removed also when a step below throws.
  auto zipFile = std::make_shared<ScratchFile>();
  zipFile->path = scratch_ + "/answer-" + std::to_string(++zipCounter_) + ".zip";
  ::zipFile zip = zipOpen64(zipFile->path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("cannot create " + zipFile->path);
  try {
    // Entries are named exactly by the requested paths.
    for (const auto& [path, file] : files) AddZipEntry(zip, path, file.contentPath);
    if (call.Meets(Fault::Kind::ZipExtraEntry) && !files.empty())
      AddZipEntry(zip, "/not-requested.bin", files.front().second.contentPath);
    // The name climbs out of the folder a client unpacks into, so a test can see how the client
    // takes it.
    if (call.Meets(Fault::Kind::ZipEscapingEntry) && !files.empty())
      AddZipEntry(zip, "../escape", files.front().second.contentPath);
  } catch (...) {
    zipClose(zip, nullptr);
    throw;
  }
  // Closing writes the archive's directory at its end, so the size is read only after it.
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot finish " + zipFile->path);
  answer.contentType = "application/zip";
  answer.bodyFile = zipFile->path;
  answer.bodyLength = std::filesystem::file_size(zipFile->path);
  answer.holder = zipFile;
  return answer;
}

HttpAnswer WebMethods::PutFile(const Call& call) {
  const WireRequest& request = call.request;
  auto upload = [&](const std::string& suffix) {
    Upload file;
    file.fileSpaceId = call.Get("filespaceid" + suffix);
    file.path = call.Get("path" + suffix);
    file.replace = call.Bool("replace" + suffix);
    file.modifyTime = call.OptionalStamp("modifytime" + suffix);
    file.createTime = call.OptionalStamp("createtime" + suffix);
    call.OptionalStamp("versiontime" + suffix);
    call.OptionalStamp("localmodifytime" + suffix);
    file.entryId = call.Find("entryId" + suffix).value_or("");
    // Without a start position file keeps its default startPosition and commit. With one,
    // "commitUpload" must be there too, or Bool throws.
    if (auto start = call.Find("startPosition" + suffix)) {
      file.startPosition = ParseOffset("startPosition" + suffix, *start);
      file.commit = call.Bool("commitUpload" + suffix);
    }
    return file;
  };
  auto part = [&](const std::string& name) -> const FilePart& {
    for (const auto& candidate : request.parts)
      if (candidate.name == name) return candidate;
    throw Invalid("no file part '" + name + "'");
  };
  int count = CountParameter(call.params, "upcount");
  if (count < 0) {
    Upload file = upload("");
    // Strict mode accepts the form only for an empty file, since one with content must come as a
    // raw body. Otherwise the part may hold bytes, which are taken as they are.
    if (request.bodyKind == BodyKind::Multipart) {
      // A file without bytes: one empty part.
      if (strict_ && (request.parts.size() != 1 || request.parts[0].name != "upfile" || request.parts[0].size != 0))
        throw Invalid("a form upload of one file takes exactly one empty part 'upfile'");
      const FilePart& empty = part("upfile");
      file.bytes = request.PartBytes(empty);
      file.contentType = empty.contentType;
    } else {
      file.bytes = request.body ? request.body->Bytes() : std::string_view();
      // A body that has a file of its own is passed as bytesFile. Otherwise its path goes into
      // receivedInto, which covers a piece that OnHeader directed straight into the upload's file.
      if (request.body && request.body->IsOwnFile()) file.bytesFile = request.body->Path();
      if (request.body && !request.body->IsOwnFile()) file.receivedInto = request.body->Path();
      file.contentType = request.Header("Content-Type");
    }
    CreatedEntry created = model_.PutFile(call.memberId, file);
    Json answer = Success();
    answer.Set("entryId", created.entryId).Set("path", created.path);
    return JsonAnswer(answer);
  }
  // Checked before any file is stored, so a wrong number or name of parts changes nothing. For a
  // count of 2 the parts must be "upfile1" and "upfile2", in this order.
  if (strict_) {
    if (request.bodyKind != BodyKind::Multipart) throw Invalid("several files come as a multipart form");
    if (request.parts.size() != static_cast<std::size_t>(count))
      throw Invalid("'upcount' is " + std::to_string(count) + " but " + std::to_string(request.parts.size()) +
                    " file parts arrived");
    for (int i = 0; i < count; ++i)
      if (request.parts[i].name != "upfile" + std::to_string(i + 1))
        throw Invalid("file part " + std::to_string(i + 1) + " is named '" + request.parts[i].name + "'");
  }
  Json data = Json::Array();
  for (int i = 1; i <= count; ++i) {
    // Files are stored one by one as their parameters are read, so an error in file 2 is answered
    // after file 1 has already gone to the model.
    Upload file = upload(std::to_string(i));
    const FilePart& bytes = part("upfile" + std::to_string(i));
    file.bytes = request.PartBytes(bytes);
    file.contentType = bytes.contentType;
    CreatedEntry created = model_.PutFile(call.memberId, file);
    Json item = Json::Object();
    item.Set("entryId", created.entryId).Set("path", created.path);
    data.Push(std::move(item));
  }
  Json answer = Success();
  answer.Set("data", std::move(data));
  return JsonAnswer(answer);
}

void WebMethods::AddFileMethods() {
  ServiceModel& model = model_;
  // No fixed items: the expected parameters depend on the call, and GetFileSchema computes them.
  Add(
      "getfile", Transport::FileGet, true, {}, [this](const Call& call) { return GetFile(call); }, GetFileSchema);
  Add(
      "putfile", Transport::Upload, true, {}, [this](const Call& call) { return PutFile(call); }, PutFileSchema);
  const std::vector<ParamItem> filePath{One("filespaceid"), One("path")};
  Add("getfileversions", Transport::Form, true, filePath, [&model, this](const Call& call) {
    std::string fileSpaceId = call.Get("filespaceid");
    std::string path = call.Get("path");
    Json versions = Json::Array();
    auto all = model.Versions(call.memberId, fileSpaceId, path);
    for (const auto& version : all) {
      Json item = Json::Object();
      // The link's parameters stand in the order GetFileSchema expects: filespaceid, versiontime,
      // path. Strict mode still wants clienttype and clientversion added behind them. The time in
      // the link takes the parameter format, while "modifyTime" beside it takes that of answers.
      item.SetInt("size", version.size)
          .Set("link", apiRoot_ + "getfile?filespaceid=" + Common::UrlEncode(fileSpaceId) +
                           "&versiontime=" + Common::UrlEncode(FormatParameterStamp(version.modifyTime)) +
                           "&path=" + Common::UrlEncode(path))
          .Set("modifyTime", FormatStamp(version.modifyTime))
          .Set("modifyMember", version.modifyMember)
          .Set("modifyMemberdisplayname", version.modifyMemberName);
      versions.Push(std::move(item));
    }
    Json answer = Success();
    answer.SetInt("total", static_cast<std::int64_t>(all.size())).Set("versions", std::move(versions));
    return JsonAnswer(answer);
  });
  Add("getfilemetadata", Transport::Form, true, {One("filespaceid"), One("path"), One("aspect")},
      [&model](const Call& call) {
        Json list = Json::Array();
        for (const auto& [name, value] :
             model.Metadata(call.memberId, call.Get("filespaceid"), call.Get("path"), call.Get("aspect"))) {
          Json item = Json::Object();
          item.Set("name", name).Set("value", value);
          list.Push(std::move(item));
        }
        Json answer = Success();
        answer.Set("metadata", std::move(list));
        return JsonAnswer(answer);
      });
  // The two passes register four methods. folders is captured by value, because the loop variable
  // is gone when a handler runs.
  for (bool folders : {true, false}) {
    Add(folders ? "getdeletedfolders" : "getdeletedfiles", Transport::Form, true,
        {One("filespaceid"), One("path"), One("recursive")}, [&model, folders](const Call& call) {
          Json list = Json::Array();
          for (const auto& deleted :
               model.Deleted(call.memberId, call.Get("filespaceid"), call.Get("path"), folders, call.Bool("recursive")))
            list.Push(DeletedJson(deleted));
          Json answer = Success();
          answer.Set(folders ? "folders" : "files", std::move(list));
          return JsonAnswer(answer);
        });
    Add(folders ? "undeletefolder" : "undeletefile", Transport::Form, true,
        {One("filespaceid"), One("path"), One("deletecookie")}, [&model, folders](const Call& call) {
          EntryInfo restored = model.Undelete(call.memberId, call.Get("filespaceid"), call.Get("path"),
                                              call.Get("deletecookie"), folders);
          Json entries = Json::Array();
          // The restored entry itself is listed, also when it is a folder; EntriesJson would list
          // the folder's children instead.
          entries.Push(EntryJson(restored));
          Json answer = Success();
          answer.Set("entries", std::move(entries));
          return JsonAnswer(answer);
        });
  }
  Add("checkout", Transport::Form, true, filePath, [&model](const Call& call) {
    model.CheckOut(call.memberId, call.Get("filespaceid"), call.Get("path"));
    return JsonAnswer(Success());
  });
  Add("checkin", Transport::Form, true, filePath, [&model](const Call& call) {
    model.CheckIn(call.memberId, call.Get("filespaceid"), call.Get("path"));
    return JsonAnswer(Success());
  });
  Add("cancelcheckout", Transport::Form, true, filePath, [&model](const Call& call) {
    model.CancelCheckOut(call.memberId, call.Get("filespaceid"), call.Get("path"));
    return JsonAnswer(Success());
  });
}

}  // namespace Testing
