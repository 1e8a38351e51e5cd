#pragma once
// One HTTP request as the web service stand-in sees it after reading: the decoded query string, the
// multipart form (fields in order, repeated names kept, file parts as ranges of the body file), the
// cookies and the headers. The body itself stays in a file of the stand-in's scratch folder, so large
// uploads never sit whole in memory. Test code.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Testing {

using NameValues = std::vector<std::pair<std::string, std::string>>;

// A request that does not follow HTTP or form rules (a bad percent escape, a broken multipart body).
class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request body as received (chunked bodies already decoded), kept in a file that is removed when
// the last holder lets go. Its bytes are mapped read-only on first use.
class BodyFile {
 public:
  // Takes over the file at path (size bytes). Throws std::system_error when it cannot be mapped.
  BodyFile(std::string path, std::uint64_t size);
  // The `size` bytes at `offset` of a file that stays another's (a body received into the file it
  // belongs to): never removed.
  BodyFile(std::string path, std::uint64_t size, std::uint64_t offset);
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  const std::string& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }
  // Whether the bytes lie in a file of their own (false: at Offset() of another's file).
  bool IsOwnFile() const { return owned_; }
  std::uint64_t Offset() const { return offset_; }
  // All bytes; valid while this object lives.
  std::string_view Bytes() const;

 private:
  void Map();

  std::string path_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  bool owned_ = true;
  void* map_ = nullptr;
  std::size_t mapSize_ = 0;
  std::size_t mapSkip_ = 0;  // from the mapping's start (a page boundary) to the first byte
};

struct FilePart {
  std::string name;          // the form field name ("upfile", "upfile1", ...)
  std::string fileName;      // the filename of the part's Content-Disposition
  std::string contentType;   // the part's Content-Type, empty when it had none
  std::uint64_t offset = 0;  // where the part's bytes start in the body
  std::uint64_t size = 0;
};

enum class BodyKind { None, Raw, Multipart };

struct WireRequest {
  std::string verb;             // "GET", "POST", ...
  std::string target;           // the request target as sent
  std::string path;             // the percent-decoded path, without the query
  NameValues query;             // decoded query parameters, in order
  NameValues formFields;        // multipart fields without a filename, in order
  std::vector<FilePart> parts;  // multipart parts with a filename, in order
  NameValues cookies;           // from the Cookie headers, in order
  NameValues headers;           // every header as sent (names as sent)
  std::string mediaType;        // the Content-Type without parameters, lower case
  BodyKind bodyKind = BodyKind::None;
  std::shared_ptr<const BodyFile> body;  // null without a body
  std::string wireFault;                 // why the target or the form could not be read; empty when fine
  std::string malformed;                 // why the header breaks HTTP framing (then nothing else is read)
  std::uint64_t connectionId = 0;        // the connection it came on, numbered from 1 in accept order

  // The first header of that name (compared without regard to case), or empty.
  std::string Header(std::string_view name) const;
  // The first cookie of that name, or null.
  const std::string* Cookie(std::string_view name) const;
  std::string_view PartBytes(const FilePart& part) const;
};

// "%41" becomes "A"; "+" stays "+" (the client encodes a blank as "%20"). Throws WireError on a bad escape.
std::string PercentDecode(std::string_view text);
// "a=1&b=%2F" into ordered pairs; a name without "=" gets an empty value. Throws WireError.
NameValues ParseQuery(std::string_view query);
// "ticket=abc; other=1" into ordered pairs.
NameValues ParseCookies(std::string_view header);
// The value of one parameter of a header value such as Content-Type ("boundary"), unquoted; empty when absent.
std::string HeaderParameter(std::string_view headerValue, std::string_view name);
// Splits a multipart/form-data body. Part offsets are relative to the start of body. Throws WireError.
void ParseMultipart(std::string_view body, std::string_view boundary, NameValues& fields, std::vector<FilePart>& parts);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

}  // namespace Testing
