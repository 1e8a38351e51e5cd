/*
 * Carries dropped files between a data object and a local folder. GetVirtualFiles yields the
 * descriptors, OpenVirtualFile opens one file's content by index, and WriteStreamToFolder stores
 * that stream; CopyFileToFolder does the same for a file already on disk. Both writers pass a fill
 * callback to WriteIntoFolder, which checks the name and has Platform::WriteWholeFileInFolder run
 * the callback. The writers report errno values, while the data object calls answer HRESULTs or a
 * bool.
 */
#include "shell/com/DroppedFiles.h"

#include <array>
#include <cerrno>
#include <functional>
#include <memory>

#include "platform/TextCodec.h"
#include "platform/WholeFile.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"

namespace Com {

namespace {

// Writes what `fill` writes to a new file of `folder`, then gives it `name`.
int WriteIntoFolder(const std::wstring& folder, const std::wstring& name, bool replace,
                    const std::function<int(Platform::FileSink& sink, std::uint64_t* written)>& fill,
                    std::uint64_t* written) {
  // The name must already be in its reduced form: "b" passes, while "a/b" reduces to "b", differs
  // and gets EINVAL. Callers therefore run DroppedFileName first.
  const std::optional<std::wstring> checked = DroppedFileName(name);
  if (!checked || *checked != name) {
    return EINVAL;
  }
  std::uint64_t count = 0;
  const int error = Platform::WriteWholeFileInFolder(folder, Platform::FileNameToBytes(name), replace,
                                                     [&](Platform::FileSink& sink) { return fill(sink, &count); });
  // On failure the caller's count keeps its old value.
  if (error == 0 && written != nullptr) {
    *written = count;
  }
  return error;
}

}  // namespace

std::optional<std::wstring> DroppedFileName(const std::wstring& name) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept. "a/"
  // leaves an empty component, refused below.
  std::wstring last = name.substr(name.rfind(L'/') + 1);
  if (last.empty() || last == L"." || last == L".." || last.find(L'\0') != std::wstring::npos) {
    return std::nullopt;
  }
  return last;
}

int WriteStreamToFolder(const std::wstring& folder, const std::wstring& name, IStream* stream, bool replace,
                        std::uint64_t* written, const std::function<bool(std::uint64_t written)>& progress) {
  if (stream == nullptr) {
    return EINVAL;
  }
  return WriteIntoFolder(
      folder, name, replace,
      [stream, &progress](Platform::FileSink& sink, std::uint64_t* count) {
        std::array<std::uint8_t, 64 * 1024> buffer{};
        for (;;) {
          ULONG read = 0;
          // The stream's own HRESULT is not passed on; each read failure becomes EIO.
          if (Failed(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read))) {
            return EIO;
          }
          // The end is told by the count, not by the HRESULT, since S_FALSE also passes as
          // success. A short read is just a smaller piece.
          if (read == 0) {
            return 0;
          }
          if (const int error = sink.Write(buffer.data(), read); error != 0) {
            return error;
          }
          *count += read;
          // Asked after the write and before the next read, so a false after the last piece still
          // cancels a file whose bytes were all written.
          if (progress && !progress(*count)) {
            return ECANCELED;
          }
        }
      },
      written);
}

int CopyFileToFolder(const std::wstring& source, const std::wstring& folder, const std::wstring& name, bool replace,
                     std::uint64_t* written) {
  std::unique_ptr<Platform::FileSource> input;
  // Opened before WriteIntoFolder runs, so a source that cannot be read ends the call before the
  // folder is touched.
  if (const int error = Platform::OpenRegularFileForReading(source, input); error != 0) {
    return error;
  }
  return WriteIntoFolder(
      folder, name, replace,
      [&input](Platform::FileSink& sink, std::uint64_t* count) {
        std::array<std::uint8_t, 64 * 1024> buffer{};
        for (;;) {
          std::size_t read = 0;
          if (const int error = input->Read(buffer.data(), buffer.size(), read); error != 0) {
            return error;
          }
          if (read == 0) {
            return 0;
          }
          if (const int error = sink.Write(buffer.data(), read); error != 0) {
            return error;
          }
          *count += read;
        }
      },
      written);
}

bool GetVirtualFiles(IDataObject* object, std::vector<FileDescriptor>* files) {
  std::vector<std::uint8_t> bytes;
  // Index -1 asks for the format as a whole; OpenVirtualFile passes a file's index there instead.
  if (!GetFormatBytes(object, RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW), -1, &bytes)) {
    return false;
  }
  // `files` is replaced only after the whole descriptor block parsed; until then the caller's
  // vector stays as it was.
  std::optional<std::vector<FileDescriptor>> parsed = ParseFileGroupDescriptor(bytes);
  if (!parsed) {
    return false;
  }
  *files = std::move(*parsed);
  return true;
}

HRESULT OpenVirtualFile(IDataObject* object, std::int32_t index, IStream** stream) {
  if (object == nullptr || stream == nullptr) {
    return E_POINTER;
  }
  *stream = nullptr;
  const FORMATETC asked{RegisterClipboardFormatW(CFSTR_FILECONTENTS), nullptr, DVASPECT_CONTENT, index, TYMED_ISTREAM};
  STGMEDIUM medium;
  if (const HRESULT hr = object->GetData(&asked, &medium); Failed(hr)) {
    return hr;
  }
  // A source may succeed with another kind of medium. It is owned here all the same, so it is
  // released before the refusal.
  if (medium.tymed != TYMED_ISTREAM || medium.pstm == nullptr) {
    ReleaseStgMedium(&medium);
    return DV_E_TYMED;
  }
  // The caller's reference is taken first, because ReleaseStgMedium gives up the medium's own and
  // could otherwise end the stream.
  medium.pstm->AddRef();
  *stream = medium.pstm;
  ReleaseStgMedium(&medium);
  return S_OK;
}

DWORD GetDropEffect(IDataObject* object, const wchar_t* formatName, DWORD fallback) {
  std::vector<std::uint8_t> bytes;
  // Bytes past the fourth are ignored; fewer than four count as no value.
  if (!GetFormatBytes(object, RegisterClipboardFormatW(formatName), -1, &bytes) || bytes.size() < 4) {
    return fallback;
  }
  return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
         static_cast<DWORD>(bytes[3]) << 24;
}

HRESULT SetDropEffect(IDataObject* object, const wchar_t* formatName, DWORD effect) {
  // Lowest byte first whatever the host's byte order, matching GetDropEffect: 2 is stored as 02 00
  // 00 00.
  const std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(effect), static_cast<std::uint8_t>(effect >> 8),
                                        static_cast<std::uint8_t>(effect >> 16),
                                        static_cast<std::uint8_t>(effect >> 24)};
  return SetFormatBytes(object, RegisterClipboardFormatW(formatName), bytes);
}

}  // namespace Com
