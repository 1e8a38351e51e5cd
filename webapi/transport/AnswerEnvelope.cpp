/*
 * Turns the body of a finished request into its JSON object and raises the failure it describes.
 * ParseResponse parses, lets CheckErrorId look for an error and, when asked, checks the HTTP
 * status; CheckSuccess and HasData work on an object parsed that way. The helpers in the unnamed
 * namespace each read one part of the error, and CheckErrorId joins the parts into a single
 * ExAPIFailure. No state is kept between calls.
 */
#include "webapi/transport/AnswerEnvelope.h"

#include <map>
#include <string>
#include <vector>

#include "common/Json.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/JsonFlag.h"

namespace HVXClient {
namespace {

std::string ErrorIdText(json_object* value) {
  if (Common::JsonIsInt(value)) return std::to_string(Common::JsonGetInt64(value));
  std::string text;
  Common::JsonGetString(text, value);
  return text;
}

std::string ErrorMessage(lh_table* object) {
  std::string message;
  // "message" wins when both names are present; with neither, the text stays empty and the failure
  // is still raised.
  if (Common::JsonFindEntry(object, "message") != nullptr) {
    Common::JsonGetString(message, Common::JsonGetMember(object, "message"));
  } else if (Common::JsonFindEntry(object, "errormessage") != nullptr) {
    Common::JsonGetString(message, Common::JsonGetMember(object, "errormessage"));
  }
  return message;
}

std::map<std::string, std::wstring> ErrorData(lh_table* object) {
  std::map<std::string, std::wstring> data;
  if (Common::JsonFindEntry(object, "data") == nullptr) return data;
  std::map<std::string, json_object*> members;
  Common::JsonToMap(Common::JsonGetMember(object, "data"), members);
  for (const auto& [name, value] : members) Common::JsonGetWString(data[name], value);
  return data;
}

// The service's own exception, or an absent one.
ExAPIInternalError ServiceException(lh_table* object) {
  // A default-constructed exception counts as absent, which is how CheckErrorId knows to leave the
  // nested exception null.
  if (Common::JsonFindEntry(object, "exception") == nullptr) return ExAPIInternalError();
  lh_table* exception = Common::JsonGetObject(Common::JsonGetMember(object, "exception"));
  std::string className, message;
  Common::JsonGetString(className, Common::JsonGetMember(exception, "class"));
  Common::JsonGetString(message, Common::JsonGetMember(exception, "message"));
  std::vector<std::string> trace;
  for (json_object* line : Common::JsonArray(Common::JsonGetMember(exception, "trace"))) {
    Common::JsonGetString(trace.emplace_back(), line);
  }
  return ExAPIInternalError(std::move(className), std::move(message), std::move(trace));
}

}  // namespace

lh_table* ApiEnvelope::ParseResponse(Client::Request& request, bool checkStatus) {
  lh_table* object;
  try {
    object = Common::JsonGetObject(request.GetJson().Get());
  } catch (const std::exception&) {
    // Throws for a status that is no success, so the next line is reached only with 200 or 206: an
    // HTML page sent with 502 ends as kHttpStatus, the same page with 200 as kNotJson.
    CheckStatus(request);
    throw ExClient(ExClient::kNotJson);
  }
  // Must run before the status check: a 403 whose body has an errorid would otherwise lose its id,
  // message and data to a plain kHttpStatus.
  CheckErrorId(request, object);
  if (checkStatus) CheckStatus(request);
  return object;
}

void ApiEnvelope::CheckErrorId(const Client::Request& request, lh_table* object) {
  if (Common::JsonFindEntry(object, "errorid") == nullptr) return;
  std::string errorId = ErrorIdText(Common::JsonGetMember(object, "errorid"));
  std::string message = ErrorMessage(object);
  std::map<std::string, std::wstring> data = ErrorData(object);
  // All parts are read before the throw below, so an exception raised while reading one of them
  // leaves here in place of the ExAPIFailure.
  ExAPIInternalError serviceException = ServiceException(object);
  std::shared_ptr<const Common::Exception> nested;
  if (!serviceException.IsAbsent()) nested = std::make_shared<ExAPIInternalError>(std::move(serviceException));
  throw ExAPIFailure(ExAPIFailure::kErrorId, request.GetStatusCode(), std::move(errorId), std::move(message),
                     std::move(data), std::move(nested));
}

void ApiEnvelope::CheckStatus(const Client::Request& request) {
  if (!request.IsSuccess()) throw ExAPIFailure(ExAPIFailure::kHttpStatus, request.GetStatusCode());
}

void ApiEnvelope::CheckSuccess(const Client::Request& request, lh_table* object) {
  try {
    if (Common::JsonFindEntry(object, "success") != nullptr && JsonGetFlag(Common::JsonGetMember(object, "success"))) {
      return;
    }
  } catch (const std::exception&) {
    // An unreadable flag confirms nothing.
  }
  // Stands outside the try, so the handler above cannot swallow it; a missing, false or unreadable
  // flag all end here.
  throw ExAPIFailure(ExAPIFailure::kNotConfirmed, request.GetStatusCode());
}

bool ApiEnvelope::HasData(lh_table* object) {
  try {
    if (Common::JsonFindEntry(object, "data") == nullptr) return false;
    std::string text;
    Common::JsonGetString(text, Common::JsonGetMember(object, "data"));
    return !text.empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace HVXClient
