#pragma once
// The reader of FastDir listings: the plain-text answer of "fastdir", a whole folder tree of a filespace,
// one entry a line:
//
//   BEGIN
//   folder|<id>|<modified>|<created>|<size>|/a/
//   file|<id>|<modified>|<created>|<size>|/a/x.txt
//   END
//
// Every line ends with CR LF. An id is 36 characters (37 when the 37th is not "|"); a time is exactly
// "YYYY-MM-DD hh:mm:ss.mmm"; a size is decimal digits (none reads as 0); a path starts with "/", is UTF-8,
// and ends with "/" for a folder and not for a file. A folder's line comes before the lines of its files.
//
// The answer comes from the network, so the reader accepts nothing it would have to guess at: a line that
// does not end in CR LF, an empty line, a field that does not fit in what remains of its line, a number or a
// date out of range, a path with an empty, "." or ".." component, and anything after the END line are
// refused with ExFastDirParser, and nothing of the listing is kept.
//
// Nodes point into the body: the body must outlive the parser and every node it gave. A parser parses one
// body once; after that it is read-only and may be read from any thread.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/DateTime.h"
#include "common/Exception.h"

namespace HVXClient {

class ExFastDirParser final : public Common::ExceptionImpl<ExFastDirParser, Common::Exception> {
 public:
  // The reason: the text of the refused line (without its line break), or "End line is invalid".
  explicit ExFastDirParser(std::string reason) : m_reason(std::move(reason)) {}

  const std::string& GetReason() const { return m_reason; }
  const char* what() const noexcept override { return "ExFastDirParser"; }

 private:
  std::string m_reason;
};

class FastDirParser {
 public:
  struct Node {
    enum Kind { kFolder, kFile };

    std::string identifier;
    // The whole path, inside the body; a folder's ends with "/".
    std::string_view path;
    // Where the name starts inside path: behind the last "/" before it. The root and a folder whose parent
    // is not listed keep 0.
    std::size_t nameStart = 0;
    Kind kind = kFile;
    Common::DateTime modifyTime;
    Common::DateTime createTime;
    std::int64_t size = 0;  // 0 for folders
    // Files in the order of their lines, then subfolders in the order of the folder set.
    std::vector<const Node*> children;
  };

  FastDirParser() = default;
  FastDirParser(const FastDirParser&) = delete;
  FastDirParser& operator=(const FastDirParser&) = delete;

  // Reads the body [begin, end). Throws ExFastDirParser on the first refused line, or "End line is
  // invalid" when the body has no END line; then nothing is kept and Find finds nothing. A second call
  // throws std::logic_error.
  void Parse(const char* begin, const char* end);

  // The folder at `path` (wide, as the caller asked for it; a "/" is added when it does not end with one,
  // so "" and "/" are the root), compared byte for byte in UTF-8: no case folding. Null when not listed.
  const Node* Find(const std::wstring& path) const;

 private:
  // The folder set's order: the path's crc32 as a signed 32-bit number, then the length, then the bytes.
  // Looking a folder up costs one hash and one ordered search instead of comparisons along the tree.
  struct Key {
    std::int32_t hash;
    std::string_view path;
  };
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const;
  };
  static Key MakeKey(std::string_view path);

  void ReadLine(std::string_view line);
  void ReadEntryLine(std::string_view line);
  void LinkFolders();

  bool m_parsed = false;
  bool m_endSeen = false;
  std::size_t m_lineCount = 0;
  // Both keep their elements in place for the parser's life: nodes point at each other.
  std::map<Key, Node, KeyLess> m_folders;
  std::deque<Node> m_files;
};

}  // namespace HVXClient
