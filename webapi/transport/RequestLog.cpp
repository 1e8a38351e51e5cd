/*
 * Turns the events of a request into wide text and writes them as records with a time and a
 * request number. The event functions build UTF-8 text, replace the values of secret names while
 * doing so, and convert the result at the end; Write only adds the record's head, so masking has
 * to happen before it. Nothing is shared between calls, and both maskers and the form field loop
 * rely on the same name test.
 */
#include "webapi/transport/RequestLog.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>

#include "common/DateTime.h"
#include "common/Text.h"

namespace HVXClient::RequestLog {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the JSON string whose opening quote is at `open`: the index of its closing quote, or the
// text's size when it is cut off.
std::size_t StringEnd(const std::string& text, std::size_t open) {
  // A backslash skips the character after it, so an escaped quote does not end the string.
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return text.size();
}

}  // namespace

bool IsSecretName(std::string_view name) {
  // The length is compared first because a view need not end in a null character; it also makes
  // "tickets" no match.
  return (name.size() == 6 && strncasecmp(name.data(), "ticket", 6) == 0) ||
         (name.size() == 8 && strncasecmp(name.data(), "password", 8) == 0);
}

std::wstring RequestEvent(bool isPost, const std::string& url, const std::string& cookieHeader,
                          const std::vector<std::pair<std::string, std::string>>& formFields) {
  std::string text = isPost ? "[REQUEST METHOD=POST]\r\n" : "[REQUEST METHOD=GET]\r\n";
  text += "URL=" + url + "\r\n";
  if (!cookieHeader.empty()) text += MaskCookies(cookieHeader) + "\r\n";
  for (const auto& [name, value] : formFields) {
    text += name + "=" + (IsSecretName(name) ? std::string("***") : value) + "\r\n";
  }
  return Common::FromUtf8(text);
}

std::wstring HeadersEvent(const std::map<std::string, std::string>& headers) {
  std::string text = "[RESPONSE HEADERS]\r\n";
  for (const auto& [name, value] : headers) {
    text += name;
    if (!value.empty()) {
      text += ": ";
      text += strcasecmp(name.c_str(), "Set-Cookie") == 0 ? MaskCookies(value) : value;
    }
    text += "\r\n";
  }
  return Common::FromUtf8(text);
}

std::wstring BodyEvent(const std::vector<unsigned char>& body) {
  // Cutting before masking bounds the scan, and a secret value split by the cut is still masked up
  // to the end.
  const std::size_t length = std::min(body.size(), kMaxLoggedBody);
  std::string text = "[RESPONSE BODY]\r\n";
  text += MaskJsonSecrets(std::string(reinterpret_cast<const char*>(body.data()), length));
  text += "\r\n";
  return Common::FromUtf8(text);
}

std::wstring SendingEvent(int step, std::size_t bytes) {
  return L"Sending some data to server (" + std::to_wstring(step) + L") -- " + std::to_wstring(bytes) + L" bytes";
}

std::wstring ProgressEvent(std::int64_t uploaded, std::int64_t uploadTotal, std::int64_t downloaded,
                           std::int64_t downloadTotal) {
  // The fixed text takes 114 characters and four 64-bit numbers at most 20 each, so 194 and the
  // terminator fit.
  char text[200];
  std::snprintf(text, sizeof text,
                "[Upload progress info] Uploaded: %" PRId64 "; Total to upload: %" PRId64
                "\r\n[Download progress info] Downloaded: %" PRId64 "; Total to download: %" PRId64 "\r\n",
                uploaded, uploadTotal, downloaded, downloadTotal);
  return Common::FromUtf8(text);
}

void Write(Common::ILogText& log, std::uint64_t number, const std::wstring& event) {
  log.Write(L"[" + Common::ToWString(Common::DateTime::LocalNow()) + L"][ID=" + std::to_wstring(number) + L"]\r\n" +
            event);
}

std::string MaskCookies(const std::string& cookies) {
  std::string masked;
  std::size_t start = 0;
  // With "<=", text ending in ';' gets one last empty pair and keeps its semicolon.
  while (start <= cookies.size()) {
    std::size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(start, end - start);
    const std::size_t nameStart = pair.find_first_not_of(' ');
    // The first '=' ends the name; later ones belong to the value. In " ticket=xyz" the name
    // starts at 1 and '=' is at 7, giving " ticket=***".
    const std::size_t equals = pair.find('=');
    if (nameStart != std::string::npos && equals != std::string::npos &&
        IsSecretName(std::string_view(pair).substr(nameStart, equals - nameStart))) {
      pair.replace(equals + 1, std::string::npos, "***");
    }
    masked += pair;
    if (end == cookies.size()) break;
    masked += ';';
    start = end + 1;
  }
  return masked;
}

std::string MaskJsonSecrets(std::string text) {
  std::size_t i = 0;
  while ((i = text.find('"', i)) != std::string::npos) {
    const std::size_t keyEnd = StringEnd(text, i);
    if (keyEnd == text.size()) break;
    const bool secret = IsSecretName(std::string_view(text).substr(i + 1, keyEnd - i - 1));
    std::size_t next = keyEnd + 1;
    while (next < text.size() && IsSpace(text[next])) ++next;
    if (next >= text.size() || text[next] != ':') {
      i = keyEnd + 1;  // a string value, not a key
      continue;
    }
    ++next;
    while (next < text.size() && IsSpace(text[next])) ++next;
    if (secret && next < text.size() && text[next] == '"') {
      const std::size_t valueEnd = StringEnd(text, next);
      text.replace(next + 1, valueEnd - next - 1, "***");
      next += 5;  // past the opening quote, the mask and the closing quote
    }
    // A value that was not masked is scanned next, so nested members are reached and a plain
    // string value is skipped as a non-key. After a masked value that was cut off, this index is
    // one past the text's size, where find returns npos and the loop ends.
    i = next;
  }
  return text;
}

}  // namespace HVXClient::RequestLog
