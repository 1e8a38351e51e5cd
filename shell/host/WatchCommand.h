#pragma once
// hvxshell watch [CLSID...]: prints the change notices that the libraries loaded into the host raise, one
// line each as they are delivered ("SHCNE_UPDATEDIR /home/u/folder", Com::ChangeNoticeText), until the
// end of input. Each CLSID is created as a shell creates it (its library loaded through the class key),
// so that the library starts whatever raises notices; the objects are released at the end. Boxes and
// menus that the libraries show meanwhile are printed, and nobody answers them.
//
// Exit codes: 0 at the end of input, 1 when an object cannot be created, 2 a usage error.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "shell/com/ShellRegistry.h"

namespace Host {

// `arguments` starts with "watch".
int RunWatchCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::istream& in,
                    std::ostream& out, std::ostream& err);

}  // namespace Host
