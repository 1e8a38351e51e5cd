#include "testing/WebMethods.h"

#include <json-c/json.h>

#include <algorithm>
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
    static Json String(const std::string& text)
    {
        return Json(json_object_new_string_len(text.data(), static_cast<int>(text.size())));
    }
    Json(Json&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Json& operator=(Json&& other) noexcept
    {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Json() { json_object_put(value_); }

    Json& Set(const char* key, Json value)
    {
        json_object_object_add(value_, key, value.Release());
        return *this;
    }
    Json& Set(const char* key, const std::string& text)
    {
        json_object_object_add(value_, key, json_object_new_string_len(text.data(), static_cast<int>(text.size())));
        return *this;
    }
    Json& Set(const char* key, const char* text) { return Set(key, std::string(text)); }
    Json& SetBool(const char* key, bool value)
    {
        json_object_object_add(value_, key, json_object_new_boolean(value));
        return *this;
    }
    Json& SetInt(const char* key, std::int64_t value)
    {
        json_object_object_add(value_, key, json_object_new_int64(value));
        return *this;
    }
    Json& SetNull(const char* key)
    {
        json_object_object_add(value_, key, nullptr);
        return *this;
    }
    Json& Push(Json value)
    {
        json_object_array_add(value_, value.Release());
        return *this;
    }
    std::string Text() const
    {
        return json_object_to_json_string_ext(value_, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    }

private:
    explicit Json(json_object* value) : value_(value) {}
    json_object* Release() { return std::exchange(value_, nullptr); }
    json_object* value_;
};

Json Success()
{
    Json answer = Json::Object();
    answer.SetBool("success", true);
    return answer;
}

HttpAnswer JsonAnswer(const Json& json, int status = 200)
{
    HttpAnswer answer;
    answer.status = status;
    answer.contentType = "application/json; charset=utf-8";
    answer.body = json.Text();
    return answer;
}

HttpAnswer ErrorAnswer(const ServiceError& error)
{
    Json envelope = Json::Object();
    envelope.Set("errorid", error.errorId).Set("message", error.what());
    if (!error.data.empty()) {
        Json data = Json::Object();
        for (const auto& [name, value] : error.data)
            data.Set(name.c_str(), value);
        envelope.Set("data", std::move(data));
    }
    for (const auto& [name, value] : error.topLevel)
        envelope.Set(name.c_str(), value);
    return JsonAnswer(envelope, error.status);
}

ServiceError Invalid(const std::string& message)
{
    return ServiceError(400, "INVALID_VALUE", message);
}

Json EntryJson(const EntryInfo& entry)
{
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
        if (entry.childrenListed) {
            json.SetInt("children", static_cast<std::int64_t>(entry.children.size()));
            Json children = Json::Array();
            for (const auto& child : entry.children)
                children.Push(EntryJson(child));
            json.Set("entries", std::move(children));
        }
    } else {
        json.SetInt("size", entry.size)
            .Set("mimetype", entry.mimeType)
            .SetBool("versionable", true)
            .Set("aspect", Json::Array());
    }
    return json;
}

Json EntriesJson(const EntryInfo& listed)
{
    Json entries = Json::Array();
    if (!listed.isFolder) {
        entries.Push(EntryJson(listed));
        return entries;
    }
    for (const auto& child : listed.children)
        entries.Push(EntryJson(child));
    return entries;
}

// The outcome of one path stands at the top level of the answer, those of several paths in "entries".
template <class Item, class Fill>
HttpAnswer OneOrEntries(const std::vector<Item>& items, Fill fill)
{
    Json answer = Success();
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
void AppendFastDirLine(std::string& body, const EntryInfo& entry)
{
    body += entry.isFolder ? "folder|" : "file|";
    body += entry.entryId + "|" + FormatStamp(entry.modifyTime) + "|" + FormatStamp(entry.createTime) + "|" +
            std::to_string(entry.isFolder ? 0 : entry.size) + "|" + entry.path + "\r\n";
}

// A folder's line before its files' lines (a reader links a file to a folder listed earlier), then its
// subfolders, each with its own subtree.
void AppendFastDirFolder(std::string& body, const EntryInfo& folder)
{
    AppendFastDirLine(body, folder);
    for (const auto& child : folder.children)
        if (!child.isFolder)
            AppendFastDirLine(body, child);
    for (const auto& child : folder.children)
        if (child.isFolder)
            AppendFastDirFolder(body, child);
}

Json VersionJson(const ApplicationVersion& version)
{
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

ParamItem One(const char* name)
{
    return {{name}, 1, 1};
}
ParamItem Optional(const char* name)
{
    return {{name}, 0, 1};
}
ParamItem Many(const char* name)
{
    return {{name}, 1, kMany};
}

std::string Names(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "'" : ", '") + name + "'";
    return text;
}

// Checks that the parameters arrived exactly in the order of the items (then "clienttype" and
// "clientversion"); the message names the first fault.
void CheckOrder(const std::vector<ParamItem>& items, const NameValues& received)
{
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
            bool matches = pos + item.names.size() <= received.size();
            for (std::size_t i = 0; matches && i < item.names.size(); ++i)
                matches = received[pos + i].first == item.names[i];
            if (!matches)
                break;
            pos += item.names.size();
            ++count;
        }
        if (count < item.min) {
            std::string next = pos < received.size() ? received[pos].first : std::string();
            if (!next.empty() && !known(next))
                throw Invalid("unknown parameter '" + next + "'");
            if (seenLater(pos, item.names.front()))
                throw Invalid("parameter '" + next + "' is out of order or repeated: " + Names(item.names) +
                              " comes first");
            throw Invalid("missing parameter " + Names(item.names));
        }
    }
    if (pos < received.size()) {
        const std::string& name = received[pos].first;
        throw Invalid(known(name) ? "parameter '" + name + "' is out of order or repeated"
                                  : "unknown parameter '" + name + "'");
    }
}

}  // namespace

// What a handler sees of one request.
struct WebMethods::Call {
    const WireRequest& request;
    NameValues params;
    std::string memberId;  // empty for methods without a ticket
    const std::string* ticket = nullptr;

    std::optional<std::string> Find(const std::string& name) const
    {
        for (const auto& [key, value] : params)
            if (key == name)
                return value;
        return std::nullopt;
    }
    std::string Get(const std::string& name) const
    {
        auto value = Find(name);
        if (!value)
            throw Invalid("missing parameter '" + name + "'");
        return *value;
    }
    std::vector<std::string> All(const std::string& name) const
    {
        std::vector<std::string> values;
        for (const auto& [key, value] : params)
            if (key == name)
                values.push_back(value);
        return values;
    }
    static bool ParseBool(const std::string& name, const std::string& text)
    {
        if (text == "true")
            return true;
        if (text == "false")
            return false;
        throw Invalid("parameter '" + name + "' is '" + text + "', not 'true' or 'false'");
    }
    bool Bool(const std::string& name) const { return ParseBool(name, Get(name)); }
    std::optional<bool> OptionalBool(const std::string& name) const
    {
        auto text = Find(name);
        return text ? std::optional<bool>(ParseBool(name, *text)) : std::nullopt;
    }
    std::optional<Stamp> OptionalStamp(const std::string& name) const
    {
        auto text = Find(name);
        if (!text)
            return std::nullopt;
        auto stamp = ParseParameterStamp(*text);
        if (!stamp)
            throw Invalid("parameter '" + name + "' is '" + *text + "', not a date-time YYYY-MM-DD-hh:mm:ss.mmm");
        return stamp;
    }
    // Pairs of two names in the order they arrived ("path" then "newpath").
    std::vector<std::pair<std::string, std::string>> Pairs(const std::string& first, const std::string& second) const
    {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::optional<std::string> pending;
        for (const auto& [key, value] : params) {
            if (key == first) {
                if (pending)
                    throw Invalid("parameter '" + first + "' without '" + second + "'");
                pending = value;
            } else if (key == second) {
                if (!pending)
                    throw Invalid("parameter '" + second + "' without '" + first + "'");
                pairs.emplace_back(*pending, value);
                pending.reset();
            }
        }
        if (pending || pairs.empty())
            throw Invalid("parameters '" + first + "' and '" + second + "' must come in pairs");
        return pairs;
    }
};

struct WebMethods::Spec {
    Transport transport;
    bool ticket;
    std::vector<ParamItem> params;
    std::function<HttpAnswer(const Call&)> handler;
};

WebMethods::WebMethods(ServiceModel& model, Recorder& recorder, std::string apiRoot)
    : model_(model), recorder_(recorder), apiRoot_(std::move(apiRoot))
{
    applications_["hvxexplorer"] = {ApplicationVersion{"1.0.0.0", "2024-01-01 00:00:00", "https://127.0.0.1/notes",
                                                       "https://127.0.0.1/install"},
                                    ApplicationVersion{"1.1.0.0", "2024-02-01 00:00:00",
                                                       "https://127.0.0.1/dev-notes", "https://127.0.0.1/dev-install"}};
    AddAccountMethods();
    AddFolderMethods();
}

WebMethods::~WebMethods() = default;

void WebMethods::SetApplicationInformation(const std::string& name, const ApplicationVersion& current,
                                           const ApplicationVersion* developer)
{
    std::lock_guard lock(applicationsMutex_);
    applications_[name] = {current, developer ? std::optional<ApplicationVersion>(*developer) : std::nullopt};
}

void WebMethods::Add(const std::string& name, Transport transport, bool ticket, std::vector<ParamItem> params,
                     std::function<HttpAnswer(const Call&)> handler)
{
    methods_.emplace(name, std::make_unique<Spec>(Spec{transport, ticket, std::move(params), std::move(handler)}));
}

HttpAnswer WebMethods::Handle(WireRequest& request, std::chrono::system_clock::time_point arrival)
{
    RecordedRequest record;
    record.verb = request.verb;
    record.path = request.path;
    record.method = request.path.substr(request.path.rfind('/') + 1);
    record.query = request.query;
    record.formFields = request.formFields;
    for (const auto& part : request.parts)
        record.parts.push_back({part.name, part.fileName, part.contentType, part.size, Sha256Hex(request.PartBytes(part))});
    record.cookies = request.cookies;
    record.headers = request.headers;
    record.bodySize = request.body ? request.body->Size() : 0;
    record.arrival = arrival;

    HttpAnswer answer;
    try {
        if (request.path.compare(0, apiRoot_.size(), apiRoot_) != 0 ||
            request.path.find('/', apiRoot_.size()) != std::string::npos || request.path.size() == apiRoot_.size())
            throw ServiceError(404, "INVALID_VALUE", "'" + request.path + "' is not a method under " + apiRoot_);
        if (!request.wireFault.empty())
            throw Invalid(request.wireFault);
        answer = Dispatch(request, record.method);
    } catch (const ServiceError& error) {
        answer = ErrorAnswer(error);
        record.errorId = error.errorId;
        record.errorMessage = error.what();
    } catch (const std::exception& error) {
        answer = ErrorAnswer(ServiceError(500, "SOME_ERROR_NO_MESSAGE", error.what()));
        record.errorId = "SOME_ERROR_NO_MESSAGE";
        record.errorMessage = error.what();
    }
    record.status = answer.status;
    recorder_.Add(std::move(record));
    return answer;
}

HttpAnswer WebMethods::Dispatch(WireRequest& request, const std::string& method)
{
    auto it = methods_.find(method);
    if (it == methods_.end())
        throw Invalid("unknown method '" + method + "'");
    const Spec& spec = *it->second;
    Call call{request, {}, {}, nullptr};
    if (strict_) {
        if (spec.transport == Transport::Form) {
            if (request.verb != "POST" || request.bodyKind != BodyKind::Multipart)
                throw Invalid("method '" + method + "' takes a multipart/form-data POST, not " + request.verb +
                              (request.mediaType.empty() ? std::string() : " " + request.mediaType));
            if (!request.query.empty())
                throw Invalid("method '" + method + "' takes no query string parameters");
            if (!request.parts.empty())
                throw Invalid("method '" + method + "' takes no file parts; got '" + request.parts.front().name + "'");
            call.params = request.formFields;
        } else {
            if (request.verb != "GET" || request.body)
                throw Invalid("method '" + method + "' takes a GET without body, not " + request.verb);
            call.params = request.query;
        }
        CheckOrder(spec.params, call.params);
    } else {
        call.params = request.query;
        call.params.insert(call.params.end(), request.formFields.begin(), request.formFields.end());
        for (const auto& item : spec.params)
            if (item.min > 0 && !call.Find(item.names.front()))
                throw Invalid("missing parameter '" + item.names.front() + "'");
    }
    if (spec.ticket) {
        call.ticket = request.Cookie("ticket");
        call.memberId = model_.Authenticate(call.ticket);
    }
    return spec.handler(call);
}

void WebMethods::AddAccountMethods()
{
    ServiceModel& model = model_;
    Add("login", Transport::Form, false,
        {One("username"), One("orgname"), One("password"), One("applicationkey"), One("force"), One("forcegmt")},
        [&model](const Call& call) {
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
        for (const auto& feature : model.Features())
            features.Push(Json::String(feature));
        Json answer = Success();
        answer.Set("features", std::move(features));
        return JsonAnswer(answer);
    });
    Add("getapplicationinformation", Transport::QueryGet, false, {One("name")}, [this](const Call& call) {
        std::lock_guard lock(applicationsMutex_);
        auto it = applications_.find(call.Get("name"));
        if (it == applications_.end())
            throw ServiceError(404, "INVALID_VALUE", "no application '" + call.Get("name") + "'");
        Json answer = Success();
        answer.Set("currentversion", VersionJson(it->second.first));
        if (it->second.second)
            answer.Set("developerversion", VersionJson(*it->second.second));
        return JsonAnswer(answer);
    });
    Add("validateaccess", Transport::Form, true, {One("filespaceid"), One("path"), One("accesslevel")},
        [&model](const Call& call) {
            auto wanted = AccessLevelFromText(call.Get("accesslevel"));
            if (!wanted)
                throw Invalid("access level '" + call.Get("accesslevel") + "' is unknown");
            AccessLevel level = model.Level(call.memberId, call.Get("filespaceid"));
            if (level == AccessLevel::None)
                throw ServiceError(403, "ACCESS_TO_FILESPACE_DENIED", "no access to the filespace");
            if (level < *wanted)
                throw ServiceError(403, "USER_HAS_NO_AUTHORITY_TO_RESOURCE",
                                   std::string("the member is ") + AccessLevelText(level));
            EntryInfo listed = model.List(call.memberId, call.Get("filespaceid"), call.Get("path"), false, false);
            Json answer = Success();
            answer.Set("entries", EntriesJson(listed));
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

void WebMethods::AddFolderMethods()
{
    ServiceModel& model = model_;
    Add("getfilespaces", Transport::Form, true, {One("ShowAnonymous")}, [&model](const Call& call) {
        Json list = Json::Array();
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
        EntryInfo listed = model.List(call.memberId, call.Get("filespaceid"), call.Get("path"),
                                      call.OptionalBool("recursive").value_or(false), call.Bool("wanthidden"));
        Json answer = Success();
        answer.Set("entries", EntriesJson(listed));
        return JsonAnswer(answer);
    });
    Add("fastdir", Transport::Form, true, listing, [&model](const Call& call) {
        call.Bool("wantaspects");
        std::string path = call.Get("path");
        EntryInfo listed = model.List(call.memberId, call.Get("filespaceid"), path,
                                      call.OptionalBool("recursive").value_or(true), call.Bool("wanthidden"));
        if (!listed.isFolder)
            throw ServiceError(500, "FILE_DOES_NOT_EXIST", "'" + path + "' is a file, not a folder");
        HttpAnswer answer;
        answer.contentType = "text/plain; charset=utf-8";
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
            model.Rename(call.memberId, call.Get("filespaceid"), call.Find("newfilespaceid"),
                         call.Pairs("path", "newpath"), call.Bool("replace"), call.Bool("merge"));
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
