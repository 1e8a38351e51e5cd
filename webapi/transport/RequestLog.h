#pragma once
// The request log of the web client: one record per event of a request, written by the transport thread
// through a log text. A record is "[" + local time "YYYY-MM-DD hh:mm:ss" + "][ID=" + the request's number
// + "]", a line break, and the event text:
// - "[REQUEST METHOD=POST]" (GET without form fields or parts), "URL=" + the URL, the Cookie header, and
//   each form field as "name=value";
// - "[RESPONSE HEADERS]" and each received header, in name order, as "name: value" (or the name alone);
// - "[RESPONSE BODY]" and the answer's body, for answers kept in memory only;
// - "Sending some data to server (step) -- n bytes" for each piece of a request body;
// - the upload and download progress of form posts.
// The log never holds a secret: the ticket cookie shows as "ticket=***", form fields named "password" or
// "ticket" (any case) as "***", and so do the string values of the members "password" and "ticket" in
// logged bodies. A logged body is cut to its first 64 KiB.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/LogText.h"

namespace HVXClient::RequestLog {

inline constexpr std::size_t kMaxLoggedBody = 64 * 1024;

std::wstring RequestEvent(bool isPost, const std::string& url, const std::string& cookieHeader,
                          const std::vector<std::pair<std::string, std::string>>& formFields);
std::wstring HeadersEvent(const std::map<std::string, std::string>& headers);
std::wstring BodyEvent(const std::vector<unsigned char>& body);
std::wstring SendingEvent(int step, std::size_t bytes);
std::wstring ProgressEvent(std::int64_t uploaded, std::int64_t uploadTotal, std::int64_t downloaded,
                           std::int64_t downloadTotal);

// A name whose value is a secret: "password" or "ticket", in any case.
bool IsSecretName(std::string_view name);

// Writes one record.
void Write(Common::ILogText& log, std::uint64_t number, const std::wstring& event);

// The Cookie (or Set-Cookie) text with the value of "ticket" (any case) replaced by "***".
std::string MaskCookies(const std::string& cookies);
// The text with the string values of the JSON members "password" and "ticket" (any case) replaced by
// "***"; a value cut off by the end of the text is masked to the end.
std::string MaskJsonSecrets(std::string text);

}  // namespace HVXClient::RequestLog
