/*
 * Fills the list of document kinds once, in the constructor, in steps whose order matters. The
 * registry pass collects types that carry their program id as a provisional name, and
 * ApplyDisplayNames then trades that id for the display name and replaces the whole list with the
 * types it could name. Template files are appended last, because that replacement would otherwise
 * drop them. Instance shares one loaded object with the whole process.
 */
#include "shell/explorer/FileTypesLoader.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/CaseFold.h"
#include "platform/KnownFolders.h"
#include "platform/TextCodec.h"

namespace Explorer {

namespace {

namespace fs = std::filesystem;

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

std::wstring Join(const std::wstring& key, const std::wstring& subkey) {
  return key.empty() ? subkey : key + L"\\" + subkey;
}

// The stored type and bytes of a value of a key of the classes root; nothing when either is missing.
std::optional<Platform::RegistryValue> RawValue(Com::ShellRegistry& registry, const std::wstring& key,
                                                const std::wstring& name) {
  std::vector<Com::NamedValue> values;
  // A key that cannot be listed counts the same as a key without the value, so callers need only
  // one test.
  if (registry.EnumValues(Com::ShellRoot::ClassesRoot, key, &values) != 0) {
    return std::nullopt;
  }
  for (const Com::NamedValue& value : values) {
    if (EqualNoCase(value.name, name)) {
      return value.value;
    }
  }
  return std::nullopt;
}

// A text value up to its first NUL (the first string of a multi-string); empty when missing or of another
// type.
std::wstring StringValue(Com::ShellRegistry& registry, const std::wstring& key, const std::wstring& name) {
  const std::optional<Platform::RegistryValue> value = RawValue(registry, key, name);
  if (!value || (value->type != Platform::kRegSz && value->type != Platform::kRegMultiSz)) {
    return {};
  }
  std::wstring text;
  // Units are stored low byte first: 41 00 gives 0x41. The bound i + 1 leaves out an odd last byte
  // instead of reading past the end.
  for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
    const wchar_t unit = static_cast<wchar_t>(value->data[i] | value->data[i + 1] << 8);
    if (unit == L'\0') {
      break;
    }
    text += unit;
  }
  return text;
}

// The "ShellNew" key under `key` or, depth first, under its subkeys; empty when there is none.
std::wstring FindShellNewKey(Com::ShellRegistry& registry, const std::wstring& key) {
  // The key's own "ShellNew" wins over any deeper one. A subkey that cannot be listed ends only
  // its own branch; the caller's loop goes on with the next.
  if (registry.KeyExists(Com::ShellRoot::ClassesRoot, Join(key, L"ShellNew"))) {
    return Join(key, L"ShellNew");
  }
  std::vector<std::wstring> subkeys;
  if (registry.EnumKeys(Com::ShellRoot::ClassesRoot, key, &subkeys) != 0) {
    return {};
  }
  for (const std::wstring& subkey : subkeys) {
    if (std::wstring found = FindShellNewKey(registry, Join(key, subkey)); !found.empty()) {
      return found;
    }
  }
  return {};
}

}  // namespace

FileTypesLoader::FileTypesLoader(Com::ShellRegistry& registry, std::vector<std::wstring> templateFolders)
    : m_templateFolders(std::move(templateFolders)) {
  try {
    LoadFromRegistry(registry);
    ApplyDisplayNames(registry);
  } catch (const std::runtime_error&) {
    // Types loaded before the failure go as well, since their names may still be program ids.
    // Template files do not need the registry and are loaded all the same.
    m_types.clear();
  }
  LoadTemplateFiles();
}

std::shared_ptr<FileTypesLoader> FileTypesLoader::Instance() {
  static std::mutex lock;
  static std::shared_ptr<FileTypesLoader> instance;
  // Held during loading, so two first callers cannot both build a loader. If loading throws, the
  // pointer is still null and the next call tries again.
  std::lock_guard guard(lock);
  if (!instance) {
    Com::ShellRegistry registry = Com::ShellRegistry::Default();
    std::vector<std::wstring> folders;
    if (std::wstring user = UserTemplatesFolder(); !user.empty()) {
      folders.push_back(std::move(user));
    }
    instance = std::make_shared<FileTypesLoader>(registry, std::move(folders));
  }
  return instance;
}

void FileTypesLoader::LoadFromRegistry(Com::ShellRegistry& registry) {
  std::vector<std::wstring> names;
  if (registry.EnumKeys(Com::ShellRoot::ClassesRoot, L"", &names) != 0) {
    return;
  }
  for (const std::wstring& name : names) {
    if (name.empty() || name.front() != L'.' || !registry.KeyExists(Com::ShellRoot::ClassesRoot, name)) {
      continue;
    }
    if (const std::wstring shellNew = FindShellNewKey(registry, name); !shellNew.empty()) {
      AddType(registry, name, shellNew);
    }
  }
}

void FileTypesLoader::AddType(Com::ShellRegistry& registry, const std::wstring& extension,
                              const std::wstring& shellNew) {
  if (extension == L".lnk") {
    return;
  }
  auto type = std::make_shared<FileType>();
  type->extension = extension;
  // This is the program id for now; ApplyDisplayNames looks up its key and puts the display name
  // here.
  type->name = StringValue(registry, extension, L"");
  if (type->name.empty()) {
    return;
  }
  // The first value present decides, in the order "NullFile", "Data", "FileName"; a key with none
  // of them offers no type. For "NullFile" both the data pointer and the template path stay empty.
  if (RawValue(registry, shellNew, L"NullFile")) {
    // Empty content.
  } else if (const std::optional<Platform::RegistryValue> data = RawValue(registry, shellNew, L"Data")) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    // "Hi" stored as 48 00 69 00 00 00 becomes 48 69 00, a dataSize of 3. Values of other types
    // are copied byte for byte.
    if (data->type == Platform::kRegSz || data->type == Platform::kRegMultiSz) {
      // Text: the low byte of each stored unit, the terminating NUL included.
      for (std::size_t i = 0; i + 1 < data->data.size(); i += 2) {
        bytes->push_back(data->data[i]);
      }
    } else {
      *bytes = data->data;
    }
    type->dataSize = bytes->size();
    type->data = std::move(bytes);
  } else if (RawValue(registry, shellNew, L"FileName")) {
    type->templatePath = FindTemplateFile(StringValue(registry, shellNew, L"FileName"));
  } else {
    return;
  }
  m_types.push_back(std::move(type));
}

std::wstring FileTypesLoader::FindTemplateFile(const std::wstring& fileName) const {
  // Folder order is precedence: the first folder holding the file wins. Links are followed, and a
  // folder that cannot be examined is passed over, because the error code takes the place of an
  // exception.
  for (const std::wstring& folder : m_templateFolders) {
    const std::wstring candidate = folder + L"/" + fileName;
    std::error_code error;
    const fs::file_status status = fs::status(Platform::FileNameToBytes(candidate), error);
    if (!error && fs::exists(status) && !fs::is_directory(status)) {
      return candidate;
    }
  }
  return {};
}

void FileTypesLoader::ApplyDisplayNames(Com::ShellRegistry& registry) {
  std::vector<std::wstring> names;
  if (registry.EnumKeys(Com::ShellRoot::ClassesRoot, L"", &names) != 0) {
    return;
  }
  std::vector<std::shared_ptr<FileType>> named;
  for (const std::wstring& name : names) {
    if (!name.empty() && name.front() == L'.') {
      continue;
    }
    // Each program id key takes at most one type. If ".htm" and ".html" both carry "htmlfile", the
    // one loaded first is named and the other stays behind in m_types, to be dropped at the end.
    for (auto it = m_types.begin(); it != m_types.end(); ++it) {
      if ((*it)->name != name || !registry.KeyExists(Com::ShellRoot::ClassesRoot, name)) {
        continue;
      }
      if (std::wstring display = StringValue(registry, name, L""); !display.empty()) {
        (*it)->name = std::move(display);
        // The pointer is copied before erase destroys the list's own. The loop must then stop, as
        // erase invalidates the iterator; a renamed type is also out of reach of later keys.
        named.push_back(*it);
        m_types.erase(it);
        break;
      }
    }
  }
  // Only the types that found a display name are offered.
  m_types = std::move(named);
}

void FileTypesLoader::LoadTemplateFiles() {
  // front() below needs at least one folder; Instance passes none when the user has no Templates
  // folder.
  if (m_templateFolders.empty()) {
    return;
  }
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(Platform::FileNameToBytes(m_templateFolders.front()), error)) {
    const std::string name = entry.path().filename().string();
    std::error_code typeError;
    if (!name.empty() && name.front() != '.' && entry.is_regular_file(typeError)) {
      files.push_back(entry.path());
    }
  }
  // Directory iteration has no defined order, so sorting is what makes the menu order stable.
  // Paths compare by their bytes: "B.txt" comes before "a.txt".
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    auto type = std::make_shared<FileType>();
    // Only the last extension is split off: "a.tar.gz" gives the name "a.tar" and the extension
    // ".gz".
    const std::string stem = file.stem().string();
    type->extension = Platform::FileNameFromBytes(file.extension().string());
    type->name = Platform::FileNameFromBytes(stem.empty() ? file.filename().string() : stem);
    type->templatePath = Platform::FileNameFromBytes(file.string());
    m_types.push_back(std::move(type));
  }
}

std::wstring UserTemplatesFolder() {
  std::wstring home;
  if (Platform::GetKnownFolderPath(Platform::KnownFolder::Profile, false, home) != 0) {
    return {};
  }
  const std::string homeBytes = Platform::FileNameToBytes(home);
  std::wstring configFolder;
  if (Platform::GetKnownFolderPath(Platform::KnownFolder::UserConfig, false, configFolder) != 0) {
    return {};
  }
  const std::string config = Platform::FileNameToBytes(configFolder);
  // A line XDG_TEMPLATES_DIR="$HOME/Templates" or "/absolute/path".
  std::ifstream dirs(config + "/user-dirs.dirs");
  // A file that could not be opened yields no lines, which leads to the default after the loop.
  // Otherwise the first line that fits decides.
  for (std::string line; std::getline(dirs, line);) {
    const std::string key = "XDG_TEMPLATES_DIR=\"";
    // The length test keeps the opening quote from also passing as the closing one: the key alone
    // has 19 characters and at least 20 are needed.
    if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') {
      continue;
    }
    // For "$HOME/Templates" in quotes the line has 35 characters, so 35 - 19 - 1 = 15 are taken,
    // without the quotes.
    std::string path = line.substr(key.size(), line.size() - key.size() - 1);
    if (path.starts_with("$HOME")) {
      path = homeBytes + path.substr(5);
    }
    // "$HOME/" alone means the desktop has no Templates folder.
    if (path.empty() || path.front() != '/' ||
        fs::path(path + "/").lexically_normal() == fs::path(homeBytes + "/").lexically_normal()) {
      return {};
    }
    return Platform::FileNameFromBytes(path);
  }
  return home + L"/Templates";
}

}  // namespace Explorer
