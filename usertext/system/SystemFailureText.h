#pragma once
// The text a user reads for a failure of the system below the web client: files, folders, the registry,
// the pipes and the manager's error answers. usertext/ExceptionText.h adds the web client's and the simple
// sync's failures on top; a program that meets none of those (a shell library) links only this layer.
//
// No state: any thread may call any of these at any time. They throw only what loading a text or allocating
// memory throws.

#include <exception>
#include <string>

namespace Common {
class ExSystemError;
}  // namespace Common
class ExErrorResponse;
class ExPipe;

// The text for the user; never empty. A class without a rule here gives "Can't perform required
// operation", its inner failure's text and its class and what() text.
std::wstring SystemFailureToUserText(const std::exception& e);

// The text of the first rule of this layer that knows the class of `e`, or empty when none does.
std::wstring SystemFailureToSpecificText(const std::exception& e);

// The text of a failure no rule knows: "Can't perform required operation", then `innerText` (a line feed
// and the inner failure's text, or empty), then the class and what() text of `e`.
std::wstring UnknownFailureText(const std::exception& e, const std::wstring& innerText);

// The system's explanation of the error `e` carries, as one line.
std::wstring SystemErrorToText(const Common::ExSystemError& e);

// The text a server sent with its error answer.
std::wstring ErrorResponseToText(const ExErrorResponse& e);

// The internal-error text with the pipe step (reason) and the system error.
std::wstring PipeErrorToText(const ExPipe& e);
