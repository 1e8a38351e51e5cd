// The kinds of new document: read from a seeded classes root as the desktop's "New" menu reads it, and from
// a Templates folder as this desktop's file managers read it.

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "shell/explorer/FileTypesLoader.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Two bytes per character, low byte first, as registry text is stored. Only the low 16 bits of a
// character are kept, so the texts must stay within that range. "abc" gives eight bytes with its
// terminator.
Bytes Utf16(const std::wstring& text, bool terminated = true) {
  Bytes bytes;
  for (wchar_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminated) {
    bytes.insert(bytes.end(), {0, 0});
  }
  return bytes;
}

class FileTypesTest : public ::testing::Test {
 protected:
  // Neither folder exists until a test creates it, so loading also has to work without them.
  fs::path Templates() const { return m_temp.path() / "Templates"; }
  fs::path CommonTemplates() const { return m_temp.path() / "common"; }

  // Creates the key below the machine's classes root if needed and sets one value. An ASSERT
  // leaves only this helper, not the test that called it, so a failed step is reported but the
  // test goes on.
  void Value(const std::wstring& key, const std::wstring& name, DWORD type, const Bytes& data) {
    std::unique_ptr<Platform::RegistryKey> opened;
    ASSERT_EQ(m_hives->CreateKey(Platform::RegistryRoot::LocalMachine, L"Software\\Classes\\" + key,
                                 Platform::kKeyWrite, &opened),
              0u);
    ASSERT_EQ(opened->SetValue(name, type, data.data(), static_cast<DWORD>(data.size())), 0u);
  }
  void Text(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
    Value(key, name, Platform::kRegSz, Utf16(text));
  }
  // An extension with its program id, whose key names the type, and its ShellNew value.
  void Type(const std::wstring& extension, const std::wstring& progId, const std::wstring& display) {
    // An empty value name is the key's default value. The default of the extension names the
    // program id, and the default of the program id's key is the type's display name.
    Text(extension, L"", progId);
    // With an empty display text the program id's key is not written at all, which lets a test
    // share or omit that key.
    if (!display.empty()) {
      Text(progId, L"", display);
    }
  }

  std::vector<std::shared_ptr<FileType>> Load() {
    Com::ShellRegistry registry(m_hives);
    // Each call builds a new loader, so it sees what the test has seeded by then. The user's
    // folder is passed first and the common one second.
    FileTypesLoader loader(registry, {Templates().wstring(), CommonTemplates().wstring()});
    return loader.Types();
  }
  static std::vector<std::wstring> Names(const std::vector<std::shared_ptr<FileType>>& types) {
    std::vector<std::wstring> names;
    for (const auto& type : types) {
      // Extension and name are joined with a space, so a type without an extension begins with
      // that space, as in " notes".
      names.push_back(type->extension + L" " + type->name);
    }
    return names;
  }

  // Declared before the hives, because their database paths are taken from it and because it is
  // then destroyed after them, when the files are no longer in use.
  TestSupport::TempFolder m_temp;
  std::shared_ptr<Platform::Registry> m_hives =
      Platform::CreateRegistry({(m_temp.path() / "machine.db").string(), Platform::HiveSharing::Machine},
                               {(m_temp.path() / "user.db").string(), Platform::HiveSharing::User});
};

TEST_F(FileTypesTest, ContentComesFromNullFileDataOrATemplateInThatOrder) {
  fs::create_directories(Templates());
  fs::create_directories(CommonTemplates());
  // The template exists only in the common folder, so finding it for .dot requires going on to the
  // second folder.
  std::ofstream(CommonTemplates() / "memo.dot") << "template";
  Type(L".txt", L"txtfile", L"Text Document");
  Text(L".txt\\ShellNew", L"NullFile", L"");
  Type(L".abc", L"abcfile", L"ABC Document");
  Text(L".abc\\ShellNew", L"Data", L"abc");  // eight stored bytes with the terminating NUL
  Type(L".bin", L"binfile", L"Binary Document");
  Value(L".bin\\ShellNew", L"Data", Platform::kRegBinary, {0x00, 0xFF, 0x10});
  Type(L".both", L"bothfile", L"Both");
  Text(L".both\\ShellNew", L"NullFile", L"");
  Text(L".both\\ShellNew", L"FileName", L"memo.dot");
  Type(L".dot", L"dotfile", L"Memo");
  Text(L".dot\\ShellNew", L"FileName", L"memo.dot");
  Type(L".gone", L"gonefile", L"Gone template");
  Text(L".gone\\ShellNew", L"FileName", L"nowhere.dot");
  // ShellNew below the program id's subkey, found depth first.
  Type(L".docx", L"Word.Document.12", L"Word Document");
  // ShellNew sits one level deeper here, but the display name still comes from the program id's
  // own key directly below the classes root.
  Text(L".docx\\Word.Document.12\\ShellNew", L"NullFile", L"");

  std::map<std::wstring, std::shared_ptr<FileType>> byExtension;
  for (const auto& type : Load()) {
    byExtension[type->extension] = type;
  }
  // The size is asserted first, because looking up an absent extension with the index operator
  // would insert a null pointer, and the next line would dereference it.
  ASSERT_EQ(byExtension.size(), 7u);
  EXPECT_EQ(byExtension[L".txt"]->name, L"Text Document");
  EXPECT_EQ(byExtension[L".txt"]->dataSize, 0u);
  EXPECT_EQ(byExtension[L".txt"]->templatePath, L"");
  // Text data is turned into one byte per character with its terminator kept, so eight stored
  // bytes become four. Binary data, as for .bin, is taken over unchanged.
  EXPECT_EQ(*byExtension[L".abc"]->data, (Bytes{'a', 'b', 'c', 0}));
  EXPECT_EQ(byExtension[L".abc"]->dataSize, 4u);
  EXPECT_EQ(*byExtension[L".bin"]->data, (Bytes{0x00, 0xFF, 0x10}));
  EXPECT_EQ(byExtension[L".both"]->templatePath, L"") << "NullFile wins";
  EXPECT_EQ(byExtension[L".dot"]->templatePath, (CommonTemplates() / "memo.dot").wstring());
  EXPECT_EQ(byExtension[L".gone"]->templatePath, L"") << "offered, creating an empty file";
  EXPECT_EQ(byExtension[L".docx"]->name, L"Word Document");
}

TEST_F(FileTypesTest, OnlyTypesWhoseProgramIdNamesThemAreOfferedOnceInTheOrderTheirKeysAreMet) {
  Type(L".a1", L"zeta", L"Zeta Document");
  Text(L".a1\\ShellNew", L"NullFile", L"");
  Type(L".a2", L"alpha", L"Alpha Document");
  Text(L".a2\\ShellNew", L"NullFile", L"");
  Type(L".a3", L"alpha", L"");  // shares alpha: only the first of the two is offered
  Text(L".a3\\ShellNew", L"NullFile", L"");
  Type(L".noname", L"unnamed", L"");  // a program id key without a default value
  // Another value makes the key exist without giving it a default, so the type has a program id
  // but no name to show and is left out.
  Text(L"unnamed", L"Other", L"x");
  Text(L".noname\\ShellNew", L"NullFile", L"");
  // The shortcut type has a name and a NullFile like those that are offered, so its absence from
  // the result is down to the extension itself.
  Type(L".lnk", L"lnkfile", L"Shortcut");
  Text(L".lnk\\ShellNew", L"NullFile", L"");
  Text(L".noprog\\ShellNew", L"NullFile", L"");  // no program id
  // This one has a ShellNew key, but with none of the values that supply content; .noshellnew has
  // a name and no such key at all.
  Type(L".nocontent", L"ncfile", L"No content");
  Text(L".nocontent\\ShellNew", L"Other", L"x");
  Type(L".noshellnew", L"nsfile", L"No ShellNew");
  // Two of the eight extensions remain. The order goes by program id, alpha before zeta, although
  // .a1 comes before .a2 both in the names and in the order of writing. The shared alpha yields
  // one entry, under .a2.
  EXPECT_EQ(Names(Load()), (std::vector<std::wstring>{L".a2 Alpha Document", L".a1 Zeta Document"}));
}

TEST_F(FileTypesTest, EachFileOfTheTemplatesFolderIsATypeAfterThoseOfTheRegistry) {
  Type(L".txt", L"txtfile", L"Text Document");
  Text(L".txt\\ShellNew", L"NullFile", L"");
  // A subfolder and a file whose name begins with a dot stand beside the two usable templates;
  // neither may appear in the result.
  fs::create_directories(Templates() / "folder");
  std::ofstream(Templates() / "Report.odt") << "odt";
  std::ofstream(Templates() / "notes") << "";
  std::ofstream(Templates() / ".hidden.txt") << "";
  const auto types = Load();
  // The name is the file name without its extension. "notes" has none and is offered all the same,
  // with an empty extension.
  EXPECT_EQ(Names(types), (std::vector<std::wstring>{L".txt Text Document", L".odt Report", L" notes"}));
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[1]->templatePath, (Templates() / "Report.odt").wstring());
  // A type from the folder carries the path of its file and no data, so the content is taken from
  // that file when a document is made.
  EXPECT_EQ(types[1]->data, nullptr);
}

TEST(UserTemplatesFolderTest, TheUserDirsSettingOrTheHomesTemplatesFolder) {
  TestSupport::TempFolder home;
  TestSupport::ScopedEnv homeEnv("HOME", home.path().string());
  // Both variables point into the test's folder, so the settings of the user running the test are
  // not read.
  TestSupport::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  // The config folder does not exist yet, so this is the fallback to Templates in the home folder.
  EXPECT_EQ(UserTemplatesFolder(), (home.path() / "Templates").wstring());
  fs::create_directories(home.path() / "config");
  struct Case {
    std::string line;
    std::wstring folder;
  };
  // $HOME is replaced by the home folder, an absolute path is taken as it stands, and a setting
  // that names the home folder itself gives an empty path, not the home folder and not the
  // fallback.
  for (const Case& test : std::vector<Case>{
           {"XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"", (home.path() / "Vorlagen").wstring()},
           {"XDG_TEMPLATES_DIR=\"/srv/templates\"", L"/srv/templates"},
           {"XDG_TEMPLATES_DIR=\"$HOME/\"", L""},
       }) {
    // Opening the file empties it, so each pass leaves a single templates line. The unnamed stream
    // is closed at the end of this statement, so the text is on disk before the folder is asked
    // for. The comment and the desktop line must be passed over.
    std::ofstream(home.path() / "config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        << test.line << "\n";
    EXPECT_EQ(UserTemplatesFolder(), test.folder) << test.line;
  }
}

}  // namespace
}  // namespace ExplorerTest
