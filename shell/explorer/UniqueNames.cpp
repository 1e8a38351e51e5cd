/*
 * Picks free names by collecting a folder's entry names in a hash set and counting upwards through
 * formatted candidates. The variants all end in the first MakeUniqueName; they differ in where the
 * listing comes from, which formats apply and whether the name must be split first. A result is
 * free only as of the listing used, since nothing here reserves it.
 */
#include "shell/explorer/UniqueNames.h"

#include <unordered_set>

#include "ipc/AppStrings.h"
#include "shell/explorer/ClientManager.h"

namespace Explorer {

namespace {
// The ordinary listing (not the fast one).
constexpr int kOrdinaryListing = 1;
}  // namespace

std::wstring MakeUniqueName(const std::vector<HVXClient::Records::DirEntry>& listing, const std::wstring& base,
                            const std::wstring& extension, unsigned firstFormat, unsigned numberedFormat) {
  std::unordered_set<std::wstring> taken;
  for (const HVXClient::Records::DirEntry& entry : listing) {
    taken.insert(entry.entryName);
  }
  // The dot is added here, so callers pass the extension without it.
  const std::wstring suffix = extension.empty() ? std::wstring() : L"." + extension;
  // The listing is finite, so some candidate is free.
  for (unsigned long long n = 1;; ++n) {
    // Gaps are filled: with "base" and "base (3)" taken, n = 1 fails and n = 2 returns "base (2)".
    const std::wstring candidate =
        (n == 1 ? FormatAppString(firstFormat, {base}) : FormatAppString(numberedFormat, {base, std::to_wstring(n)})) +
        suffix;
    if (!taken.contains(candidate)) {
      return candidate;
    }
  }
}

std::vector<HVXClient::Records::DirEntry> ListFolder(CHVXClientManager& client, const EntryLocation& folder) {
  // Returned by value, so the entries outlive the answer they were read from.
  return client.Dir(folder.filespaceId, folder.GetFullPath(), kOrdinaryListing)->m_result.entries;
}

std::wstring MakeUniqueName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& base,
                            const std::wstring& extension, unsigned firstFormat, unsigned numberedFormat) {
  return MakeUniqueName(ListFolder(client, folder), base, extension, firstFormat, numberedFormat);
}

std::wstring MakeUniquePlainName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& base) {
  return MakeUniqueName(client, folder, base, L"", kStrPlainName, kStrPlainNameNumbered);
}

std::wstring MakeUniqueCopyName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& base,
                                const std::wstring& extension) {
  return MakeUniqueName(client, folder, base, extension, kStrCopyName, kStrCopyNameNumbered);
}

std::wstring MakeUniqueCopyName(const std::vector<HVXClient::Records::DirEntry>& listing, const std::wstring& name) {
  const std::size_t dot = name.rfind(L'.');
  const bool hasExtension = dot != std::wstring::npos && dot > 0;
  // The dot itself is skipped because MakeUniqueName puts it back: "a.tar.gz" is passed as "a.tar"
  // and "gz".
  return MakeUniqueName(listing, hasExtension ? name.substr(0, dot) : name,
                        hasExtension ? name.substr(dot + 1) : std::wstring(), kStrCopyName, kStrCopyNameNumbered);
}

std::wstring MakeUniqueCopyName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& name) {
  return MakeUniqueCopyName(ListFolder(client, folder), name);
}

}  // namespace Explorer
