#pragma once
// The web API client. Every request to the service goes through one client object; this header holds
// the interface of the HTTP request operations it hands out.

#include <vector>

#include "common/Json.h"
#include "common/Operation.h"

namespace HVXClient {

class Client {
 public:
  // An HTTP request operation of the client. Begin, End, Abort and the other operations are those of
  // Common::Operation; the readers below describe the answer and are called by the completion's receiver
  // after the completion (they are not locked).
  class Request : public Common::Operation {
   public:
    // The HTTP status of the answer; 0 before an answer arrived.
    virtual int GetStatusCode() const = 0;
    // The status is 200 or 206.
    virtual bool IsSuccess() const = 0;
    // The answer's body as far as it was collected in memory (bytes that went to a response writer or
    // target are not here).
    virtual const std::vector<unsigned char>& GetBody() const = 0;
    // The body parsed as JSON, parsed on the first call and kept. A body that is not JSON throws the
    // parser's exception (boost::bad_any_cast) at every call.
    virtual const Common::JsonRoot& GetJson() = 0;
  };
};

}  // namespace HVXClient
