#pragma once
// A folder on a path swapped for a link to a copy outside, after the code under test looked at the path and
// before it acts there: the cases of the no-link tests. Each case names the file's folder and the folder on
// its path that is swapped (none, the file's own, one further up); the real folder stays beside the link
// under the name "<swapped>-real".

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

struct FolderSwappedForALink {
  const char* name;
  std::string folder;   // the file's folder, below the mirror's folder: "/d1"
  std::string swapped;  // the folder on its path swapped for a link to its copy outside (none: empty)

  // Where the file's folder is on the disk once the swap is made.
  std::string RealFolder() const {
    return swapped.empty() ? folder : swapped + "-real" + folder.substr(swapped.size());
  }
};

// The three cases, their folders named after `prefix` ("/d" gives /d1, /d2, /d3/deeper).
inline std::vector<FolderSwappedForALink> FoldersSwappedForLinks(const std::string& prefix) {
  return {
      {"no link on the way", prefix + "1", ""},
      {"the file's own folder", prefix + "2", prefix + "2"},
      {"a folder further up", prefix + "3/deeper", prefix + "3"},
  };
}

// Makes each case's swap: `inside` and `outside` are the mirror's folder and the folder the links show.
inline void SwapForLinks(const std::vector<FolderSwappedForALink>& cases, const std::string& inside,
                         const std::string& outside) {
  namespace fs = std::filesystem;
  for (const FolderSwappedForALink& swap : cases) {
    if (swap.swapped.empty()) continue;
    fs::rename(inside + swap.swapped, inside + swap.swapped + "-real");
    fs::create_directory_symlink(outside + swap.swapped, inside + swap.swapped);
  }
}

}  // namespace TestSupport
