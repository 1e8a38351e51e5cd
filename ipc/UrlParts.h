#pragma once
// Parts of a URL, as libcurl's URL parser finds them.

#include <optional>
#include <string>

enum class UrlPart { Scheme, Host, Path, Whole };

// The part of `url` (UTF-8): the scheme in lower case, the host as written, the path ("/" when the URL names
// none), or the whole URL as the parser normalises it. Empty when the text is not a URL the parser accepts
// or has no such part.
std::optional<std::string> GetUrlPart(const std::string& url, UrlPart part);
