#pragma once
// Loading a shared library into the process and finding its symbols (LoadLibrary, GetProcAddress,
// FreeLibrary), and finding a symbol the program itself exports.
//
// A library is loaded with every symbol bound at once (a library with a missing dependency fails at the
// load, not in the middle of a call) and with its symbols kept to itself: they never serve another library,
// so each library keeps its own copies of what it links.

#include <memory>
#include <string>

namespace Platform {

class SharedLibrary {
 public:
  // Unloads the library (FreeLibrary). The caller makes sure none of its code runs any more, on any thread.
  virtual ~SharedLibrary() = default;

  // The address of the symbol `name` of the library (or of the libraries it loaded); null when there is
  // none. Any thread.
  virtual void* Symbol(const char* name) const = 0;
};

// Loads the library file at `path` (no search: a relative path is taken from the current folder). Returns
// the library, or null with the loader's text in `error` (which names the file and what is missing).
std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path, std::string& error);

// Keeps `library` loaded for the rest of the process: for a library whose code may still run (one of its
// objects or threads lives), which unloading would crash. Any thread.
void KeepLoadedForGood(std::unique_ptr<SharedLibrary> library);

// The address of the symbol `name` among the program's own exports and those of the libraries loaded with
// global symbols; null when there is none. A library loaded through LoadSharedLibrary is never searched, so
// code linked into such a library finds the program's symbol, never its own copy. Any thread.
void* ProgramSymbol(const char* name);

// A symbol as a function of the given type: SymbolAs<int (*)()>(library.Symbol("f")).
template <class Function>
Function SymbolAs(void* symbol) {
  return reinterpret_cast<Function>(symbol);
}

}  // namespace Platform
