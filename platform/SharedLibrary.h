#pragma once
// Finding a symbol that the program itself exports (GetProcAddress on the program's own module).

namespace Platform {

// The address of the symbol `name` among the program's own exports and those of the libraries loaded with
// global symbols; null when there is none. Any thread.
void* ProgramSymbol(const char* name);

// A symbol as a function of the given type: SymbolAs<int (*)()>(ProgramSymbol("f")).
template <class Function>
Function SymbolAs(void* symbol) {
  return reinterpret_cast<Function>(symbol);
}

}  // namespace Platform
