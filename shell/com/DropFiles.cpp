/*
 * Turns path lists and virtual file descriptors into the byte blocks of data objects and back. The
 * Put helpers append little-endian values to a growing vector; Dword, Qword and Unit read them
 * back without bounds checks, so the parsers test the block's size before using them. GetDropFiles
 * and SetDropFiles connect the path form to a data object, while DragQueryFileW answers from a
 * global memory handle. No state is kept between calls.
 */
#include "shell/com/DropFiles.h"

#include <algorithm>
#include <cwchar>

#include "platform/TextCodec.h"
#include "shell/com/DataObject.h"

namespace Com {

namespace {

// Shifting the value out low byte first gives the same layout whatever the byte order of the
// machine: 20 becomes 14 00 00 00 in hex.
void PutDword(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void PutQword(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
  PutDword(bytes, static_cast<std::uint32_t>(value));
  PutDword(bytes, static_cast<std::uint32_t>(value >> 32));
}

void PutUnits(std::vector<std::uint8_t>& bytes, const std::u16string& units) {
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

// Needs four readable bytes at `at`, which need not be aligned. Each byte is widened before its
// shift, since a byte of 0x80 or more shifted by 24 as a signed int would not fit.
std::uint32_t Dword(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint64_t Qword(const std::uint8_t* at) { return Dword(at) | static_cast<std::uint64_t>(Dword(at + 4)) << 32; }

char16_t Unit(const std::uint8_t* at) { return static_cast<char16_t>(at[0] | at[1] << 8); }

}  // namespace

std::optional<std::vector<std::uint8_t>> PackDropFiles(const std::vector<std::wstring>& paths) {
  std::vector<std::uint8_t> bytes;
  PutDword(bytes, kDropFilesHeaderSize);  // pFiles
  PutDword(bytes, 0);                     // pt.x
  PutDword(bytes, 0);                     // pt.y
  PutDword(bytes, 0);                     // fNC
  PutDword(bytes, 1);                     // fWide
  for (const std::wstring& path : paths) {
    if (path.empty()) {
      return std::nullopt;
    }
    PutUnits(bytes, Platform::EncodeUtf16(path));
    PutUnits(bytes, std::u16string(1, u'\0'));
  }
  // With no paths this unit directly follows the header, giving 22 bytes that parse back to an
  // empty list.
  PutUnits(bytes, std::u16string(1, u'\0'));
  return bytes;
}

std::optional<std::vector<std::wstring>> ParseDropFiles(const std::vector<std::uint8_t>& block) {
  if (block.size() < kDropFilesHeaderSize) {
    return std::nullopt;
  }
  const std::uint32_t offset = Dword(block.data());
  // fWide lies at byte 16, after pFiles (4 bytes), pt (8) and fNC (4).
  const bool wide = Dword(block.data() + 16) != 0;
  // An offset equal to the block's size passes: both loops below then stop at once and the result
  // is an empty list, not a failure.
  if (offset < kDropFilesHeaderSize || offset > block.size()) {
    return std::nullopt;
  }
  std::vector<std::wstring> paths;
  std::size_t at = offset;
  if (wide) {
    for (;;) {
      std::u16string units;
      bool ended = false;
      // A unit needs two bytes, so an odd byte left at the end is never read.
      for (; at + 1 < block.size(); at += 2) {
        const char16_t unit = Unit(block.data() + at);
        if (unit == 0) {
          ended = true;
          // The break skips the loop's own increment, so the zero is stepped over here; otherwise
          // the next name would start on it and look like the end of the list.
          at += 2;
          break;
        }
        units.push_back(unit);
      }
      if (!ended || units.empty()) {
        break;
      }
      paths.push_back(Platform::DecodeUtf16(units));
    }
  } else {
    for (;;) {
      const auto begin = block.begin() + static_cast<std::ptrdiff_t>(at);
      const auto zero = std::find(begin, block.end(), 0);
      // After a last name whose zero ends the block, begin equals block.end(), find returns that
      // same end, and the loop stops without reading.
      if (zero == block.end() || zero == begin) {
        break;
      }
      paths.push_back(Platform::FileNameFromBytes(std::string(begin, zero)));
      at = static_cast<std::size_t>(zero - block.begin()) + 1;
    }
  }
  return paths;
}

std::uint32_t DragQueryFileW(HDROP drop, std::uint32_t index, wchar_t* buffer, std::uint32_t size) {
  const std::optional<std::vector<std::wstring>> paths = ParseDropFiles(GlobalBytes(drop));
  if (!paths) {
    return 0;
  }
  if (index == 0xFFFFFFFFu) {
    return static_cast<std::uint32_t>(paths->size());
  }
  if (index >= paths->size()) {
    return 0;
  }
  const std::wstring& path = (*paths)[index];
  if (buffer == nullptr) {
    return static_cast<std::uint32_t>(path.size());
  }
  // Keeps size - 1 below from wrapping round to a huge count.
  if (size == 0) {
    return 0;
  }
  // A path of 10 characters with size 4 copies 3 and a zero, and returns 3, so a cut path shows
  // only by comparison with the length from a null buffer.
  const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
  std::wmemcpy(buffer, path.data(), copied);
  buffer[copied] = L'\0';
  return static_cast<std::uint32_t>(copied);
}

std::optional<std::vector<std::uint8_t>> PackFileGroupDescriptor(const std::vector<FileDescriptor>& files) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(4 + files.size() * kFileDescriptorSize);
  PutDword(bytes, static_cast<std::uint32_t>(files.size()));
  for (const FileDescriptor& file : files) {
    const std::u16string name = Platform::EncodeUtf16(file.name);
    // Measured after encoding, because the field counts UTF-16 units: 259 fit with their zero, 260
    // do not.
    if (name.size() >= kFileDescriptorNameUnits) {
      return std::nullopt;
    }
    PutDword(bytes, file.flags);
    PutDword(bytes, file.clsid.data1);
    bytes.push_back(static_cast<std::uint8_t>(file.clsid.data2));
    bytes.push_back(static_cast<std::uint8_t>(file.clsid.data2 >> 8));
    bytes.push_back(static_cast<std::uint8_t>(file.clsid.data3));
    bytes.push_back(static_cast<std::uint8_t>(file.clsid.data3 >> 8));
    bytes.insert(bytes.end(), file.clsid.data4.begin(), file.clsid.data4.end());
    PutDword(bytes, static_cast<std::uint32_t>(file.sizeX));
    PutDword(bytes, static_cast<std::uint32_t>(file.sizeY));
    PutDword(bytes, static_cast<std::uint32_t>(file.pointX));
    PutDword(bytes, static_cast<std::uint32_t>(file.pointY));
    PutDword(bytes, file.attributes);
    PutQword(bytes, file.creationTime);
    PutQword(bytes, file.accessTime);
    PutQword(bytes, file.writeTime);
    PutDword(bytes, static_cast<std::uint32_t>(file.size >> 32));  // nFileSizeHigh comes first
    PutDword(bytes, static_cast<std::uint32_t>(file.size));
    PutUnits(bytes, name);
    // Fills the fixed name field and supplies its terminating zero. A name of 5 units takes 10
    // bytes and 510 of padding, which with the 72 bytes before it makes 592.
    bytes.resize(bytes.size() + (kFileDescriptorNameUnits - name.size()) * 2, 0);
  }
  return bytes;
}

std::optional<std::vector<FileDescriptor>> ParseFileGroupDescriptor(const std::vector<std::uint8_t>& block) {
  if (block.size() < 4) {
    return std::nullopt;
  }
  const std::uint64_t count = Dword(block.data());
  // Dividing the size avoids multiplying an untested count, and bounds the reserve below by what
  // the block really holds: 1188 bytes allow (1188 - 4) / 592 = 2 files.
  if ((block.size() - 4) / kFileDescriptorSize < count) {
    return std::nullopt;
  }
  std::vector<FileDescriptor> files;
  files.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* at = block.data() + 4 + i * kFileDescriptorSize;
    FileDescriptor file;
    file.flags = Dword(at);
    file.clsid.data1 = Dword(at + 4);
    file.clsid.data2 = Unit(at + 8);
    file.clsid.data3 = Unit(at + 10);
    std::copy(at + 12, at + 20, file.clsid.data4.begin());
    file.sizeX = static_cast<std::int32_t>(Dword(at + 20));
    file.sizeY = static_cast<std::int32_t>(Dword(at + 24));
    file.pointX = static_cast<std::int32_t>(Dword(at + 28));
    file.pointY = static_cast<std::int32_t>(Dword(at + 32));
    file.attributes = Dword(at + 36);
    file.creationTime = Qword(at + 40);
    file.accessTime = Qword(at + 48);
    file.writeTime = Qword(at + 56);
    // The high half is widened before the shift; in 32 bits, shifting by 32 would be undefined.
    file.size = static_cast<std::uint64_t>(Dword(at + 64)) << 32 | Dword(at + 68);
    std::u16string name;
    for (std::size_t unit = 0; unit < kFileDescriptorNameUnits; ++unit) {
      const char16_t value = Unit(at + 72 + unit * 2);
      if (value == 0) {
        break;
      }
      name.push_back(value);
    }
    file.name = Platform::DecodeUtf16(name);
    files.push_back(std::move(file));
  }
  return files;
}

// The output is cleared first, so every false return leaves it empty. True can also come with an
// empty list, when the block is valid but names nothing.
bool GetDropFiles(IDataObject* object, std::vector<std::wstring>* paths) {
  paths->clear();
  std::vector<std::uint8_t> block;
  if (!GetFormatBytes(object, CF_HDROP, -1, &block)) {
    return false;
  }
  std::optional<std::vector<std::wstring>> parsed = ParseDropFiles(block);
  if (!parsed) {
    return false;
  }
  *paths = std::move(*parsed);
  return true;
}

// Packing comes first, so an empty path leaves the object untouched.
HRESULT SetDropFiles(IDataObject* object, const std::vector<std::wstring>& paths) {
  const std::optional<std::vector<std::uint8_t>> block = PackDropFiles(paths);
  if (!block) {
    return E_INVALIDARG;
  }
  return SetFormatBytes(object, CF_HDROP, *block);
}

}  // namespace Com
