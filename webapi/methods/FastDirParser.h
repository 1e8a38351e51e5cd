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
// The answer comes from the network, so the reader takes no entry it would have to guess at: an entry line
// that does not end in CR LF (a name holding a line break splits its line), a field that does not fit in
// what remains of its line, a number or a date out of range, a path with an empty, "." or ".." component,
// and a file whose folder was not listed are passed over, and so is everything below a folder passed over.
// A line that is no entry line at all (empty, or not starting with "folder|" or "file|") is the rest of a
// name broken by a line break: it is passed over with the entry line right before it, which holds that
// name's start. One unreadable entry thus costs that entry, not the listing. The listing itself must be
// whole: a first line other than BEGIN, a body without its END line, and anything after the END line are
// refused with ExFastDirParser, and nothing of the listing is kept.
//
// Nodes point into the body: the body must outlive the parser and every node it gave. A parser parses one
// body once; after that it is read-only and may be read from any thread.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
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

  // An entry passed over: the path as far as its line gives it (from its first "/"; the whole line when it
  // has none), a name broken by line breaks with its pieces joined by "\n"; and the identifier and kind its
  // entry line gives, when it has one ("" and false otherwise). The identifier lets a reader tell an entry
  // it cannot read from one that is gone.
  struct PassedOverEntry {
    std::string path;
    std::string identifier;
    bool folder = false;

    friend bool operator==(const PassedOverEntry&, const PassedOverEntry&) = default;
  };

  FastDirParser() = default;
  FastDirParser(const FastDirParser&) = delete;
  FastDirParser& operator=(const FastDirParser&) = delete;

  // Reads the body [begin, end), passing over the entries it cannot read. Throws ExFastDirParser on a first
  // line other than BEGIN or a line after END (the line's text), or "End line is invalid" when the body has
  // no END line; then nothing is kept and Find finds nothing. A second call throws std::logic_error.
  void Parse(const char* begin, const char* end);

  // The entry lines passed over by Parse (a broken name's pieces count one each).
  std::size_t GetPassedOver() const { return m_passedOver; }
  // The entries passed over, in the listing's order.
  const std::vector<PassedOverEntry>& GetPassedOverEntries() const { return m_passedOverEntries; }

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

  // The entry a line added, so the rest of its broken name on the next line can take it back.
  struct Added {
    Node* parent = nullptr;  // a file: its folder
    bool folder = false;
    Key key{};  // a folder: its key
  };

  // `whole`: the line ended in CR LF (which is cut off).
  void ReadLine(std::string_view line, bool whole);
  // False when the line is passed over.
  bool ReadEntryLine(std::string_view line);
  // Takes back the entry the previous line added, if any.
  void DropLastAdded();
  // The path an entry line holds, from its first "/"; the whole line without one.
  static std::string PathOfLine(std::string_view line);
  // The entry passed over that an entry line starts: its path, identifier and kind as far as it gives them.
  static PassedOverEntry PassedOverOfLine(std::string_view line);
  void LinkFolders();

  bool m_parsed = false;
  bool m_endSeen = false;
  std::size_t m_lineCount = 0;
  std::size_t m_passedOver = 0;
  std::vector<PassedOverEntry> m_passedOverEntries;
  // The line before, and whether it was an entry passed over (the next line may be the rest of its name).
  std::string_view m_lastLine;
  bool m_lastPassedOver = false;
  std::optional<Added> m_lastAdded;
  // Both keep their elements in place for the parser's life: nodes point at each other.
  std::map<Key, Node, KeyLess> m_folders;
  std::deque<Node> m_files;
};

}  // namespace HVXClient
