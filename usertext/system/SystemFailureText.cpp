/*
 * Turns a failure of files, the registry, the pipes and other system parts into the text a user
 * reads. A failure is offered to two tables of rules, files first; the first rule whose class
 * matches makes the text, and an empty result from the first table sends the failure on to the
 * second. SystemErrorToText supplies the explanation that the rules append for a carried system
 * error. When both tables give nothing, SystemFailureToUserText falls back to a general sentence
 * with the class and what() text. Inner failures are looked at only in that fallback, through the
 * same two tables.
 */
#include "usertext/system/SystemFailureText.h"

#include <optional>
#include <typeinfo>

#include "common/Exception.h"
#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/Json.h"
#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/RegistryAccessor.h"
#include "platform/SystemError.h"
#include "usertext/system/FailureTextIds.h"
#include "usertext/system/TextRule.h"

using namespace UserText;

namespace {

std::wstring Text(unsigned id) { return LoadAppString(id); }

std::wstring Number(long long value) { return Common::ToWString(value); }

// A line feed and the specific text of the inner failure, when there is one and it has a text.
std::wstring InnerText(const std::exception& e) {
  // Only classes derived from Common::Exception can carry an inner failure; for a standard
  // exception the cast gives null and the text stays empty.
  const auto* own = dynamic_cast<const Common::Exception*>(&e);
  if (own == nullptr || own->GetNested() == nullptr) {
    return {};
  }
  // The specific text is asked for, not the user text, so an inner failure without a rule adds
  // nothing instead of a second general sentence.
  const std::wstring inner = SystemFailureToSpecificText(*own->GetNested());
  return inner.empty() ? std::wstring() : L"\n" + inner;
}

// Because `e` is a reference to a polymorphic class, typeid gives the class of the object itself
// and not std::exception. A std::runtime_error("Eof") ends as " (std::runtime_error, what =
// 'Eof')".
std::wstring ClassAndWhat(const std::exception& e) {
  return L" (" + Common::FromUtf8(Common::ReadableTypeName(typeid(e))) + L", what = '" + Common::FromUtf8(e.what()) +
         L"')";
}

// Rule 9.
std::wstring FileText(const Common::ExFile& e) {
  // Left unset here because every branch below, the default included, assigns it; a new branch has
  // to do the same before FormatAppString reads it.
  unsigned id;
  switch (e.GetOperation()) {
    case Common::ExFile::Open: id = kStrCannotOpenFile; break;
    case Common::ExFile::GetTime: id = kStrCannotGetTime; break;
    case Common::ExFile::Information: id = kStrCannotGetInformation; break;
    default: id = kStrCannotAccessFile; break;
  }
  return FormatAppString(id, {e.GetPath()}) + L"\n" + SystemErrorToText(e);
}

// Rule 10.
std::wstring FileListText(const Common::ExFileList& e) {
  switch (e.GetOperation()) {
    case Common::ExFileList::FindFailed:
      return FormatAppString(kStrCannotEnumerate, {e.GetPath()}) + L"\n" + SystemErrorToText(e);
    case Common::ExFileList::NextAtTheEnd: return Text(kStrInternalError) + L"\n[end of file list]";
    // No sentence of its own for other operations: the text starts with the line feed and holds
    // only the system's explanation, without the path.
    default: return L"\n" + SystemErrorToText(e);
  }
}

// Rule 12.
std::wstring AbortText(const Common::ExAbort&) { return Text(kStrAborted); }

// Rule 13.
std::wstring SystemErrorMiscText(const ExSystemErrorMisc& e) { return e.GetUserText() + L"\n" + SystemErrorToText(e); }

// Rule 15: the text the server made.
std::wstring ErrorResponseText(const ExErrorResponse& e) { return ErrorResponseToText(e); }

// Rule 16.
std::wstring InternalErrorText(const ExInternalError& e) {
  std::wstring text = Text(kStrInternalError) + L"\n[Generic error, reason = " + Number(e.GetReason()) + L", error = " +
                      Number(e.GetError());
  if (!e.GetDetail().empty()) {
    text += L", details = " + Common::FromUtf8(e.GetDetail());
  }
  text += L"]";
  // An error of 0 means there is no system error to explain; SystemErrorToText would answer it
  // with its ERROR_SUCCESS sentence, so the line is left out.
  if (e.GetError() != 0) {
    text += L"\n" + SystemErrorToText(e);
  }
  return text;
}

// Rule 17.
std::wstring RegistryErrorText(const ExRegistryError& e) {
  std::wstring text;
  switch (e.GetReason()) {
    case ExRegistryError::OpenKey: text = FormatAppString(kStrRegistryOpen, {e.GetValueName()}); break;
    case ExRegistryError::QueryValue: text = FormatAppString(kStrRegistryGet, {e.GetValueName()}); break;
    case ExRegistryError::SetValue: text = FormatAppString(kStrRegistrySet, {e.GetValueName()}); break;
    case ExRegistryError::DeleteValue: text = FormatAppString(kStrRegistryDelete, {e.GetValueName()}); break;
    // The general text has no place for a value name, so the name is dropped for a reason outside
    // the four above.
    default: text = Text(kStrRegistryError); break;
  }
  return text + L"\n" + SystemErrorToText(e);
}

// Rule 18.
std::wstring FileUtilsText(const Common::ExFileUtils& e) {
  std::wstring text;
  switch (e.GetOperation()) {
    case Common::ExFileUtils::CreateDirectory: text = FormatAppString(kStrCannotCreateFolder, {e.GetPath()}); break;
    case Common::ExFileUtils::Move:
      // The second path is the source and the first the destination, so they are passed in reverse
      // to fill "from" and then "to".
      text = FormatAppString(kStrCannotMoveFromTo, {e.GetSecondPath(), e.GetPath()});
      break;
    case Common::ExFileUtils::GetAttributes: text = FormatAppString(kStrCannotGetAttributes, {e.GetPath()}); break;
    case Common::ExFileUtils::DeleteFile: text = FormatAppString(kStrCannotDeleteFile, {e.GetPath()}); break;
    case Common::ExFileUtils::RemoveDirectory: text = FormatAppString(kStrCannotDeleteFolder, {e.GetPath()}); break;
    default: text = FormatAppString(kStrCannotAccessFile, {e.GetPath()}); break;
  }
  text += L"\n" + SystemErrorToText(e);
  if (e.GetOperation() == Common::ExFileUtils::Move) {
    // A failed move in a synchronized folder may leave a rename half done.
    text += L"\n" + Text(kStrResyncFolders);
  }
  return text;
}

// Rule 20: the text names the missing key.
std::wstring JsonPairNotFoundText(const Common::ExJsonPairNotFound& e) {
  // The key comes from what(), which brings its own prefix: a missing "name" reads "Json value not
  // found : ExJsonPairNotFound: key = name".
  return Text(kStrJsonValueNotFound) + L" : " + Common::FromUtf8(e.what());
}

// The failures of files and lists of files, then of the system around them, in the order they are tried.
constexpr Rule kFileRules[] = {
    RuleFor<Common::ExFile, FileText>,
    RuleFor<Common::ExFileList, FileListText>,
};
// Order matters, as a rule also matches classes derived from its own. ExSystemError has to stay
// below the classes built on it, such as ExPipe and ExRegistryError, or its rule would take them
// first and their reason would be lost.
constexpr Rule kSystemRules[] = {
    RuleFor<Common::ExAbort, AbortText>,
    RuleFor<ExSystemErrorMisc, SystemErrorMiscText>,
    RuleFor<ExPipe, PipeErrorToText>,
    RuleFor<ExErrorResponse, ErrorResponseText>,
    RuleFor<ExInternalError, InternalErrorText>,
    RuleFor<ExRegistryError, RegistryErrorText>,
    RuleFor<Common::ExFileUtils, FileUtilsText>,
    RuleFor<Common::ExSystemError, SystemErrorToText>,
    RuleFor<Common::ExJsonPairNotFound, JsonPairNotFoundText>,
};

// The text of the first rule of `rules` that knows the class of `e`.
template <std::size_t N>
std::wstring FirstRuleText(const Rule (&rules)[N], const std::exception& e) {
  for (Rule rule : rules) {
    // Tests whether the rule knew the class, not whether it gave words: a matching rule with an
    // empty text still ends the search in this table.
    if (std::optional<std::wstring> text = rule(e)) {
      return *text;
    }
  }
  return {};
}

}  // namespace

std::wstring SystemFailureToUserText(const std::exception& e) {
  std::wstring text = SystemFailureToSpecificText(e);
  return text.empty() ? UnknownFailureText(e, InnerText(e)) : text;
}

std::wstring SystemFailureToSpecificText(const std::exception& e) {
  std::wstring text = FirstRuleText(kFileRules, e);
  return text.empty() ? FirstRuleText(kSystemRules, e) : text;
}

std::wstring UnknownFailureText(const std::exception& e, const std::wstring& innerText) {
  // `innerText` goes in as it is, so the caller must supply its leading line feed; the class
  // follows the inner text on the same line.
  return Text(kStrCannotPerform) + innerText + ClassAndWhat(e);
}

std::wstring SystemErrorToText(const Common::ExSystemError& e) {
  if (e.GetError() == Platform::kErrorSuccess) {
    return Text(kStrCannotPerform) + L" (ExSystemError with ERROR_SUCCESS)";
  }
  // The errno value goes along with the error number so that a message can still be found where
  // the number alone has none.
  std::optional<std::wstring> text = Platform::FindSystemMessageText(e.GetError(), e.GetErrno());
  if (!text) {
    return Text(kStrCannotPerform) + L" (ExSystemError with error code = " + Number(e.GetError()) + L")";
  }
  // Trims white space at both ends only; a line break inside the message stays. For "Access is
  // denied.\r\n", first is 0 and last is 16, so 17 characters are kept.
  const std::wstring::size_type first = text->find_first_not_of(L" \t\r\n");
  const std::wstring::size_type last = text->find_last_not_of(L" \t\r\n");
  // A message of nothing but white space gives npos, which must not reach substr, so the result is
  // empty.
  return first == std::wstring::npos ? std::wstring() : text->substr(first, last - first + 1);
}

std::wstring ErrorResponseToText(const ExErrorResponse& e) { return e.GetMessage(); }

std::wstring PipeErrorToText(const ExPipe& e) {
  std::wstring text = Text(kStrInternalError) + L"\n[Pipe error, reason = " + Number(e.GetReason()) + L", error = " +
                      Number(e.GetError()) + L"]";
  if (e.GetError() != 0) {
    text += L"\n" + SystemErrorToText(e);
  }
  return text;
}
