#pragma once
// The service this installation talks to, as the installation recorded it, and the key by which the
// edition introduces itself to the service.

#include <string>

// "quillon" in the server edition, else "hvxe"; the login sends it as the application key.
std::wstring GetApplicationKey();

// The machine-wide setting "URL", read anew at every call (an installer may change it). Throws
// ExRegistryError when it is missing or cannot be read. Any thread.
std::wstring GetServiceUrl();

// The UTF-8 form of GetServiceUrl followed by "hvx/": the root of the web API. Throws as GetServiceUrl.
std::string GetApiRootUrl();

// The host name of GetServiceUrl, in lower case, as libcurl's URL parser finds it; empty when the
// setting is not a URL with a host. Throws as GetServiceUrl.
std::wstring GetServiceHostName();
