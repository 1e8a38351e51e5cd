#pragma once
// A new file of a folder that appears whole or not at all, and a regular file read from start to end: the
// file I/O of a drop onto a local folder.
//
// Errors here are errno values (0 for success), as the callers report them: EEXIST, ENOENT, EISDIR...

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Platform {

// Where the bytes of a new file go.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // Appends all of `bytes` to the file: 0, or the errno of the write that failed.
  virtual int Write(const std::uint8_t* bytes, std::size_t size) = 0;
};

// Writes the file `name` (one component of a name: no "/") of the existing folder `folder` with what `fill`
// writes into the sink it is given; `fill` answers 0, or an errno that gives the writing up. The bytes go
// into a new hidden file of the folder first (a name of its own, created exclusively, mode 0666 less the
// umask), which takes `name` only once it is whole and closed: a failure leaves nothing behind. Without
// `replace` an entry of that name (a link too, which is never followed) makes it EEXIST, checked before
// `fill` runs and again as the name is taken; with `replace` the entry is replaced (a link itself, never
// its target). Returns 0, EEXIST, or the errno of what failed (that of `fill` included). Any thread.
int WriteWholeFileInFolder(const std::wstring& folder, const std::string& name, bool replace,
                           const std::function<int(FileSink& sink)>& fill);

// A file being read from its start.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // Reads up to `size` bytes into `buffer`: 0 with the count in `read` (0 at the end), or the errno.
  virtual int Read(std::uint8_t* buffer, std::size_t size, std::size_t& read) = 0;
};

// Opens the regular file `path` for reading. A link at `path` is refused (ELOOP), as is anything but a
// regular file (EISDIR). Returns 0 and sets `source`, or the errno. Any thread.
int OpenRegularFileForReading(const std::wstring& path, std::unique_ptr<FileSource>& source);

}  // namespace Platform
