#pragma once
// The text a user reads for any failure: in the manager's error boxes and dialogs, in the error answers the
// pipe server sends, and in the shell libraries' own boxes.
//
// One formatter knows every exception class of the system: it picks the string-table text (ipc/AppStrings.h,
// so the server edition's product name where a text names the product) for the class and its reason, fills
// in paths and the service address, and adds the system's explanation of a carried system error and the text
// of an inner failure. A class it does not know still gives a text naming its class and its what() text, so
// that support can tell what happened: a user never sees an empty message.
//
// It lives above the pipes (ipc/) and the web client's transport (webapi/transport/) because it must see the
// failures of both; every program that shows failures links it.
//
// No state: any thread may call any of these at any time. They throw only what loading a text, reading the
// service address (GetServiceUrl: ExRegistryError when the machine's "URL" setting is missing, for the texts
// that name the service) or allocating memory throws.

#include <stdexcept>
#include <string>

#include "usertext/system/SystemFailureText.h"

namespace Common {
class ExLogError;
class ExSystemError;
}  // namespace Common
namespace HVXClient {
class ExAPIFailure;
}  // namespace HVXClient
class ExErrorResponse;
class ExPipe;

// The text for the user; never empty.
std::wstring ExceptionToUserText(const std::exception& e);

// The text of the first rule that knows the class of `e` (a class is known by its rules and by those of its
// bases), or empty when none does or the rule gives nothing.
std::wstring ExceptionToSpecificText(const std::exception& e);

// For the log window's clear command: a read-only log or a log file that could not be deleted get texts of
// their own; anything else is ExceptionToUserText.
std::wstring LogErrorToText(const Common::ExLogError& e);

// The service's refusal: its message, or its error id when it gave no message.
std::wstring APIFailureToText(const HVXClient::ExAPIFailure& e);

// SystemErrorToText, ErrorResponseToText and PipeErrorToText: usertext/system/SystemFailureText.h.
