#pragma once
// The answer envelope of the web service. Every answer that is not a file or a FastDir listing is a JSON
// object: "errorid" (a string or an integer) tells a failure, with "message" (or "errormessage"), "data"
// (details, each member read as text) and "exception" (the service's own failure: "class", "message",
// "trace"); "success" confirms success for the methods that need it. The result readers of the method
// catalogue read every answer through these functions, which raise the envelope's failures.
//
// The functions are members of one struct so that the catalogue (HVXClient::API<wchar_t>) offers them
// under its own name. They run on the thread that reads the finished request.

#include <json-c/json.h>

#include "webapi/transport/Client.h"

namespace HVXClient {

struct ApiEnvelope {
  // The answer's JSON object (null when the body is JSON but no object). A body that is not JSON is
  // reported by its status when that is no success (ExAPIFailure reason 1), else as ExClient reason 2.
  // Then the envelope's failure is raised (CheckErrorId), and with `checkStatus` a status that is no
  // success (CheckStatus). So an error answer with an envelope is reported by its errorid whatever its
  // status.
  static lh_table* ParseResponse(Client::Request& request, bool checkStatus);
  // Raises ExAPIFailure reason 0 when the object has "errorid", with the request's status, the error id
  // (an integer as its decimal text), the message, the data and, when the envelope describes the
  // service's exception, an ExAPIInternalError as the nested exception. A described exception that lacks
  // "class", "message" or "trace" raises Common::ExJsonPairNotFound instead.
  static void CheckErrorId(const Client::Request& request, lh_table* object);
  // Raises ExAPIFailure reason 1 with the status when it is neither 200 nor 206.
  static void CheckStatus(const Client::Request& request);
  // Raises ExAPIFailure reason 2 with the status unless "success" reads as true (JsonGetFlag, so the
  // text "false" does not confirm).
  static void CheckSuccess(const Client::Request& request, lh_table* object);
  // "data" exists and its text is not empty.
  static bool HasData(lh_table* object);
};

}  // namespace HVXClient
