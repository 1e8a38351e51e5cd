#pragma once
// What a namespace's root asks the kit's registrar to register (Registrar.h): one entry per place where
// the namespace shows in the shell.

#include <string>

#include "shell/com/Hresult.h"

namespace NSEKit {

// Where the namespace shows: in a shell folder (0 to 5, with the name of the folder's key), in a folder of
// the file system (6), or as the handler of a link scheme (7).
enum class NamespaceLocation {
  MyComputer = 0,
  Desktop = 1,
  ControlPanel = 2,
  NetworkNeighborhood = 3,
  EntireNetwork = 4,
  RemoteComputer = 5,
  FileSystemFolder = 6,
  UrlProtocol = 7,
};

struct RegistrationEntry {
  Com::DWORD attributes = 0;  // SFGAO_* of the root
  bool perUser = false;       // the location's key in the user's hive instead of the machine's
  std::wstring iconFile;
  int iconIndex = -1;    // -1: no icon of its own
  std::wstring infoTip;  // empty: none
  std::wstring name;
  NamespaceLocation location = NamespaceLocation::MyComputer;
  std::wstring linkScheme;  // location UrlProtocol: the scheme ("HVX")
};

}  // namespace NSEKit
