// Reaches the environment and makes a folder through <cstdlib>, which no system header shows.
#include <cstdlib>
#include <string>

const char* Home() { return std::getenv("HOME"); }

bool MakeFolder(std::string& pattern) { return ::mkdtemp(pattern.data()) != nullptr; }
