/*
 * Turns a ShellLink into desktop entry text and puts that text on disk. FormatShellLink checks the
 * fields before it hands out any text, and SaveShellLink calls it first, so a bad field fails
 * before a folder or file is made. Saving then makes the folders, fills a temporary file and
 * renames it over the target. Each step returns an error code, and the first failure ends the
 * work.
 */
#include "platform/ShellLink.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {

namespace {

// A character a desktop entry value cannot hold, even escaped.
bool IsUnrepresentable(wchar_t c) {
  const bool control = (c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || c == 0x7f;
  const bool surrogate = c >= 0xd800 && c <= 0xdfff;
  return control || surrogate || c > 0x10ffff;
}

bool IsRepresentable(const std::wstring& text) {
  for (wchar_t c : text) {
    if (IsUnrepresentable(c)) return false;
  }
  return true;
}

// The value escapes of the format. A space at either end would be taken for padding, so it is "\s".
std::string EscapeValue(const std::wstring& value) {
  std::wstring out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const wchar_t c = value[i];
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'\t': out += L"\\t"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      // Only the outer spaces change: " a b " becomes "\sa b\s", and a value of one space becomes
      // "\s".
      case L' ': out += (i == 0 || i + 1 == value.size()) ? L"\\s" : L" "; break;
      default: out += c;
    }
  }
  return EncodeUtf8(out);
}

// One argument of Exec: quoted, so no character of the path is reserved; '%' starts a field code anywhere.
std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring out = L"\"";
  for (wchar_t c : argument) {
    if (c == L'"' || c == L'`' || c == L'$' || c == L'\\') {
      out += L'\\';
    } else if (c == L'%') {
      out += L'%';
    }
    out += c;
  }
  return out + L"\"";
}

// Creates the missing folders of `folder`, each with mode 0700.
DWORD MakeFolders(const std::string& folder) {
  // The search starts at 1 to step over the root slash, which would give an empty first part.
  // "/a/b" makes "/a", then "/a/b"; parents come first because mkdir makes one level only.
  for (std::string::size_type slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Win32ErrorFromErrno(errno, part);
    }
    if (slash == std::string::npos) return kErrorSuccess;
  }
}

DWORD WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Win32ErrorFromErrno(errno);
    }
    // write may take only part of the text, so the next round goes on from the first byte not yet
    // written.
    done += static_cast<std::size_t>(n);
  }
  return kErrorSuccess;
}

DWORD WriteNewFile(int fd, const std::string& text) {
  if (DWORD error = WriteAll(fd, text); error != kErrorSuccess) return error;
  // mkostemp creates the file with mode 0600, hence the explicit 0644. The fsync comes before the
  // caller's rename, so the target name does not get to point at data still unwritten after a
  // crash.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return Win32ErrorFromErrno(errno);
  return kErrorSuccess;
}

}  // namespace

DWORD FormatShellLink(const ShellLink& link, std::string& text) {
  if (!IsRepresentable(link.targetPath) || !IsRepresentable(link.workingDirectory) ||
      !IsRepresentable(link.description)) {
    return kErrorInvalidName;
  }
  std::wstring command;
  if (!link.environment.empty()) {
    command = L"env ";
    for (const std::wstring& variable : link.environment) {
      const std::wstring::size_type equals = variable.find(L'=');
      // Only the first '=' counts: "A=b=c" passes with the name A, while "=b" and "A" are refused.
      if (equals == 0 || equals == std::wstring::npos || !IsRepresentable(variable)) {
        return kErrorInvalidName;
      }
      command += QuoteArgument(variable) + L" ";
    }
  }
  command += QuoteArgument(link.targetPath);
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + EscapeValue(link.description) + "\n";
  // Two layers of escaping, quoting first and value escapes second, since a reader undoes them in
  // the reverse order. A target /a$b is quoted as "/a\$b" and stored as "/a\\$b".
  out += "Exec=" + EscapeValue(command) + "\n";
  if (!link.workingDirectory.empty()) {
    out += "Path=" + EscapeValue(link.workingDirectory) + "\n";
  }
  text = std::move(out);
  return kErrorSuccess;
}

DWORD SaveShellLink(const ShellLink& link, const std::wstring& path) {
  std::string text;
  if (DWORD error = FormatShellLink(link, text); error != kErrorSuccess) return error;
  const std::string target = FileNameToBytes(path);
  const std::string::size_type slash = target.rfind('/');
  // The path must be absolute and end in a file name, so "/a/" is refused. A NUL would cut the
  // path short in the system calls below.
  if (target.empty() || target[0] != '/' || slash + 1 == target.size() || target.find('\0') != std::string::npos) {
    return kErrorInvalidParameter;
  }
  if (slash > 0) {
    if (DWORD error = MakeFolders(target.substr(0, slash)); error != kErrorSuccess) return error;
  }
  // The temporary file lies in the target's own folder, because rename cannot move a file across
  // file systems.
  std::string temporary = target + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno, temporary);
  DWORD error = WriteNewFile(fd, text);
  // A close error counts only when nothing failed earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && error == kErrorSuccess && errno != EINTR) error = Win32ErrorFromErrno(errno);
  if (error == kErrorSuccess && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = Win32ErrorFromErrno(errno, target);
  }
  if (error != kErrorSuccess) ::unlink(temporary.c_str());
  return error;
}

}  // namespace Platform
