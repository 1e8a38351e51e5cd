#pragma once
// The answer that reports a failed request. The pipe server sends it when a request handler throws;
// the client raises it again as ExErrorResponse.

#include <string>
#include <utility>

#include "ipc/PipeArchive.h"
#include "ipc/messages/RequestBase.h"

class CHVXResponseError : public CHVXRequestBase {
 public:
  CHVXResponseError() = default;
  // The detail stays empty.
  explicit CHVXResponseError(std::wstring message) : m_message(std::move(message)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_message& m_detail;
  }

  // The text for the user.
  std::wstring m_message;
  // The error id of a failed web API call ("MAX_LOGINS_EXCEEDS", "SHOULD_CHANGE_PASSWORD"...): filled by
  // the server edition's sync service; the manager's own pipe server leaves it empty.
  std::string m_detail;
};
