/*
 * Checks that registrar scripts are turned into registry keys and taken out again. RegisterScript
 * fills in the %NAME% replacements and writes the keys, and UnregisterScript reads the same script
 * to remove them. The tests compare dumps of the registry after each step, in machine mode and in
 * per-user mode, so the order and spelling of the dumped lines matter. Text that does not parse
 * must leave the registry as it was.
 */
#include "shell/com/ScriptRegistrar.h"

#include <gtest/gtest.h>

#include "shell/com/tests/RegistryFixture.h"

namespace Com {
namespace {

using Lines = std::vector<std::wstring>;

// A class script in the shape the shell extension's classes use: program ids, the class key under a
// NoRemove CLSID, a ForceRemove class key, and a machine key under NoRemove parents.
constexpr wchar_t kClassScript[] =
    LR"(HKCR
{
  lib.Thing.1 = s 'Thing Class'
  {
    CLSID = s '{47FB7A37-6250-4e2f-B7BC-0D818534055A}'
  }
  lib.Thing = s 'Thing Class'
  {
    CLSID = s '{47FB7A37-6250-4e2f-B7BC-0D818534055A}'
    CurVer = s 'lib.Thing.1'
  }
  NoRemove CLSID
  {
    ForceRemove {47FB7A37-6250-4e2f-B7BC-0D818534055A} = s 'Thing Class'
    {
      ProgID = s 'lib.Thing.1'
      ForceRemove 'Programmable'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      'TypeLib' = s '{BD8B657A-E47D-4CAC-A8B5-375C90871F02}'
    }
  }
}
HKLM
{
  NoRemove SOFTWARE
  {
    NoRemove Overlays
    {
      ForceRemove '000 Thing''s Icon' = s '{47FB7A37-6250-4e2f-B7BC-0D818534055A}'
    }
  }
}
)";

// Names stand without their percent signs. The module path holds a space, which has to reach the
// registry as it is, without added quotes.
const Replacements kReplacements{{L"MODULE", L"/opt/hvx/lib thing.so"},
                                 {L"APPID", L"{56C643DA-C002-4E26-B7B6-C9E844B14381}"}};

// The dump goes by name and not by the script's order: a key comes before its subkeys, and
// InprocServer32 before ProgID although the script has them the other way round. "@" is a key's
// default value. The GUIDs keep the script's lower case 4e2f.
const Lines kClassesAfterRegistration{
    L"[HKCR]",
    L"[HKCR\\CLSID]",
    L"[HKCR\\CLSID\\{47FB7A37-6250-4e2f-B7BC-0D818534055A}]",
    L"@=\"Thing Class\"",
    L"[HKCR\\CLSID\\{47FB7A37-6250-4e2f-B7BC-0D818534055A}\\InprocServer32]",
    L"@=\"/opt/hvx/lib thing.so\"",
    L"\"ThreadingModel\"=\"Apartment\"",
    L"[HKCR\\CLSID\\{47FB7A37-6250-4e2f-B7BC-0D818534055A}\\ProgID]",
    L"@=\"lib.Thing.1\"",
    L"[HKCR\\CLSID\\{47FB7A37-6250-4e2f-B7BC-0D818534055A}\\Programmable]",
    L"[HKCR\\CLSID\\{47FB7A37-6250-4e2f-B7BC-0D818534055A}\\TypeLib]",
    L"@=\"{BD8B657A-E47D-4CAC-A8B5-375C90871F02}\"",
    L"[HKCR\\lib.Thing]",
    L"@=\"Thing Class\"",
    L"[HKCR\\lib.Thing\\CLSID]",
    L"@=\"{47FB7A37-6250-4e2f-B7BC-0D818534055A}\"",
    L"[HKCR\\lib.Thing\\CurVer]",
    L"@=\"lib.Thing.1\"",
    L"[HKCR\\lib.Thing.1]",
    L"@=\"Thing Class\"",
    L"[HKCR\\lib.Thing.1\\CLSID]",
    L"@=\"{47FB7A37-6250-4e2f-B7BC-0D818534055A}\"",
};

class ScriptRegistrarTest : public RegistryFixture {};

TEST_F(ScriptRegistrarTest, RegistrationWritesTheScriptsKeysAsWrittenTwiceTheSame) {
  ASSERT_EQ(RegisterScript(m_registry, kClassScript, kReplacements), S_OK);
  EXPECT_EQ(Dump(ShellRoot::ClassesRoot, L""), kClassesAfterRegistration);
  // The doubled quote in '000 Thing''s Icon' stands for a single one in the key's name.
  EXPECT_EQ(Dump(ShellRoot::LocalMachine, L"SOFTWARE\\Overlays"),
            (Lines{L"[HKLM\\SOFTWARE\\Overlays]", L"[HKLM\\SOFTWARE\\Overlays\\000 Thing's Icon]",
                   L"@=\"{47FB7A37-6250-4e2f-B7BC-0D818534055A}\""}));
  EXPECT_FALSE(m_registry.KeyExists(ShellRoot::CurrentUser, L"Software\\Classes")) << "machine mode";

  // A second registration over the first must neither fail nor leave anything extra.
  ASSERT_EQ(RegisterScript(m_registry, kClassScript, kReplacements), S_OK);
  EXPECT_EQ(Dump(ShellRoot::ClassesRoot, L""), kClassesAfterRegistration);
}

TEST_F(ScriptRegistrarTest, ForceRemoveRebuildsTheKeyAndPlainKeysKeepWhatOthersAdded) {
  ASSERT_EQ(RegisterScript(m_registry, kClassScript, kReplacements), S_OK);
  // Left over from an older version inside the ForceRemove key, and added by someone else to a plain key.
  ASSERT_EQ(m_registry.SetString(ShellRoot::ClassesRoot, L"CLSID\\{47FB7A37-6250-4E2F-B7BC-0D818534055A}\\Old", L"",
                                 L"stale"),
            0u);
  // lib.Thing is a plain key: registering again writes its values but does not empty it, so this
  // one stays.
  ASSERT_EQ(m_registry.SetString(ShellRoot::ClassesRoot, L"lib.Thing", L"Foreign", L"kept"), 0u);
  ASSERT_EQ(RegisterScript(m_registry, kClassScript, kReplacements), S_OK);
  // The stale key was written under 4E2F and the script says 4e2f. Key names match in either case,
  // so both mean the same class key, which ForceRemove deletes with its subkeys before writing it
  // anew.
  EXPECT_FALSE(m_registry.KeyExists(ShellRoot::ClassesRoot, L"CLSID\\{47FB7A37-6250-4e2f-B7BC-0D818534055A}\\Old"));

  // The script's own values are removed first. Then lib.Thing stays because Foreign is still in
  // it, while lib.Thing.1 has nothing left and goes.
  ASSERT_EQ(UnregisterScript(m_registry, kClassScript, kReplacements), S_OK);
  // CLSID, SOFTWARE and Overlays are NoRemove; lib.Thing holds a value the script does not name.
  EXPECT_EQ(Dump(ShellRoot::ClassesRoot, L""),
            (Lines{L"[HKCR]", L"[HKCR\\CLSID]", L"[HKCR\\lib.Thing]", L"\"Foreign\"=\"kept\""}));
  EXPECT_EQ(Dump(ShellRoot::LocalMachine, L"SOFTWARE\\Overlays"), (Lines{L"[HKLM\\SOFTWARE\\Overlays]"}));
  // Unregistering again finds nothing to do.
  EXPECT_EQ(UnregisterScript(m_registry, kClassScript, kReplacements), S_OK);
}

TEST_F(ScriptRegistrarTest, PerUserModePutsTheClassesPartIntoTheUsersClasses) {
  // The mode has to be set before registering, as it decides where HKCR keys are written. HKLM
  // keys are not redirected.
  m_registry.SetPerUser(true);
  ASSERT_EQ(RegisterScript(m_registry, kClassScript, kReplacements), S_OK);
  EXPECT_TRUE(m_registry.KeyExists(ShellRoot::CurrentUser, L"Software\\Classes\\lib.Thing.1"));
  EXPECT_FALSE(m_registry.KeyExists(ShellRoot::LocalMachine, L"Software\\Classes\\lib.Thing.1"));
  EXPECT_TRUE(m_registry.KeyExists(ShellRoot::LocalMachine, L"SOFTWARE\\Overlays\\000 Thing's Icon"))
      << "machine keys stay the machine's";
  // HKCR reads as one view over the user's and the machine's classes, so the dump is the same as
  // after a machine registration.
  EXPECT_EQ(Dump(ShellRoot::ClassesRoot, L""), kClassesAfterRegistration);

  // A machine registration of the same class is not touched by the user's unregistration.
  ShellRegistry machine(m_hives);
  // Both registries work on the same hives; this one is in machine mode and writes a second copy
  // of the classes beside the user's.
  ASSERT_EQ(RegisterScript(machine, kClassScript, kReplacements), S_OK);
  ASSERT_EQ(UnregisterScript(m_registry, kClassScript, kReplacements), S_OK);
  EXPECT_FALSE(m_registry.KeyExists(ShellRoot::CurrentUser, L"Software\\Classes\\lib.Thing.1"));
  // With the user's copy gone, the view now shows the machine's copy, complete.
  EXPECT_EQ(Dump(ShellRoot::ClassesRoot, L""), kClassesAfterRegistration);
}

TEST_F(ScriptRegistrarTest, ABadScriptWritesNothing) {
  // Each script has one error, in turn: an open quote, an unknown replacement, a replacement
  // without its closing percent sign, an unknown root, an unknown value type, a bad number, two
  // modifiers on one key, a backslash in a key name, a value without a name, a missing brace and a
  // brace too many.
  const wchar_t* const bad[] = {
      L"HKCR { a = s 'unterminated }",
      L"HKCR { a = s '%UNKNOWN%' }",
      L"HKCR { a = s '%MODULE' }",
      L"HKXX { a }",
      L"HKCR { a = x 'text' }",
      L"HKCR { a = d '12z' }",
      L"HKCR { NoRemove ForceRemove a }",
      L"HKCR { a\\b }",
      L"HKCR { a { val = s 'x' } }",
      L"HKCR { a ",
      L"HKCR { a } }",
  };
  for (const wchar_t* script : bad) {
    // A correct block goes in front of the bad one. Writing while still parsing would leave its
    // key behind, so its absence shows that the script is refused as a whole.
    const std::wstring text = std::wstring(L"HKCR { first = s 'x' }\n") + script;
    EXPECT_EQ(RegisterScript(m_registry, text, kReplacements), E_INVALIDARG) << std::string(text.begin(), text.end());
    EXPECT_FALSE(m_registry.KeyExists(ShellRoot::ClassesRoot, L"first"));
  }
}

TEST_F(ScriptRegistrarTest, NumbersPercentSignsAndQuotedNames) {
  // The root may be spelled out and in lower case. Numbers may be hex or decimal: 0x2A is dumped
  // as 0000002a and 10 as 0000000a. A doubled percent sign gives a single one and starts no
  // replacement.
  ASSERT_EQ(RegisterScript(m_registry,
                           L"hkey_local_machine { 'A Key' { val Count = d '0x2A' val Ten = d '10' "
                           L"val 'Rate' = s '100%% of %APPID%' } }",
                           kReplacements),
            S_OK);
  EXPECT_EQ(Dump(ShellRoot::LocalMachine, L"A Key"),
            (Lines{L"[HKLM\\A Key]", L"\"Count\"=dword:0000002a",
                   L"\"Rate\"=\"100% of {56C643DA-C002-4E26-B7B6-C9E844B14381}\"", L"\"Ten\"=dword:0000000a"}));
}

}  // namespace
}  // namespace Com
