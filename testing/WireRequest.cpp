/*
 * Turns the raw pieces of an HTTP request into the lists and byte ranges that a handler reads.
 * Query strings, cookie headers and multipart bodies are cut at their separators into ordered
 * pairs, and repeated names are kept. BodyFile maps a stored body into memory; ParseMultipart
 * notes file parts as offsets into the body it is given, and PartBytes later cuts those ranges out
 * of the mapping, so file content is not copied. Bad percent escapes and broken multipart
 * structure end in a WireError.
 */
#include "testing/WireRequest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace Testing {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  // tolower is undefined for negative values other than EOF, so each char goes through unsigned
  // char first.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

BodyFile::BodyFile(std::string path, std::uint64_t size) : path_(std::move(path)), size_(size) { Map(); }

BodyFile::BodyFile(std::string path, std::uint64_t size, std::uint64_t offset)
    : path_(std::move(path)), size_(size), offset_(offset), owned_(false) {
  Map();
}

// Runs inside the constructors, so the destructor does not follow when it throws; an owned file is
// therefore unlinked here before each throw.
void BodyFile::Map() {
  // mmap refuses a length of zero, so an empty body stays unmapped and Bytes() gives an empty
  // view. The destructor still unlinks the file if it is owned.
  if (size_ == 0) return;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because unlink may overwrite errno.
    int error = errno;
    if (owned_) ::unlink(path_.c_str());
    throw std::system_error(error, std::generic_category(), "open " + path_);
  }
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // mmap needs a file offset on a page boundary. With 4096-byte pages, offset 5000 and size 100,
  // mapSkip_ is 904, the mapping starts at 4096 and spans 1004 bytes.
  mapSkip_ = static_cast<std::size_t>(offset_ % page);
  mapSize_ = static_cast<std::size_t>(size_) + mapSkip_;
  void* map = ::mmap(nullptr, mapSize_, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset_ - mapSkip_));
  // Taken before close, which may change errno. The descriptor is not needed any longer, since a
  // mapping outlives it.
  int error = errno;
  ::close(fd);
  if (map == MAP_FAILED) {
    if (owned_) ::unlink(path_.c_str());
    throw std::system_error(error, std::generic_category(), "mmap " + path_);
  }
  map_ = map;
}

BodyFile::~BodyFile() {
  if (map_) ::munmap(map_, mapSize_);
  if (owned_) ::unlink(path_.c_str());
}

std::string_view BodyFile::Bytes() const {
  return map_ ? std::string_view(static_cast<const char*>(map_) + mapSkip_, size_) : std::string_view();
}

std::string WireRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualNoCase(key, name)) return value;
  return {};
}

const std::string* WireRequest::Cookie(std::string_view name) const {
  for (const auto& [key, value] : cookies)
    if (key == name) return &value;
  return nullptr;
}

// The view points into the mapped body, so it is valid only while the body is held. substr
// shortens a size that reaches past the end, but throws std::out_of_range for an offset beyond it.
std::string_view WireRequest::PartBytes(const FilePart& part) const {
  if (!body) return {};
  return body->Bytes().substr(part.offset, part.size);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters: in "%41" at i = 0 the test 2 < 3 holds, and 4 * 16 + 1
    // gives 65, "A". A text ending in "%4" leaves both digits at -1 and throws.
    int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) throw WireError("bad percent escape in '" + std::string(text) + "'");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

NameValues ParseQuery(std::string_view query) {
  NameValues result;
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view item = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    // Empty items, as in "a=1&&b=2", add no pair.
    if (item.empty()) continue;
    // Only the first "=" splits, and decoding comes after the split, so "a=b%26c=d" is one pair:
    // "a" with "b&c=d".
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
      result.emplace_back(PercentDecode(item), std::string());
    else
      result.emplace_back(PercentDecode(item.substr(0, equals)), PercentDecode(item.substr(equals + 1)));
  }
  return result;
}

// Splits like ParseQuery, but trims blanks and tabs and leaves percent escapes as they were sent,
// so it does not throw WireError.
NameValues ParseCookies(std::string_view header) {
  NameValues result;
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view item = Trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    if (item.empty()) continue;
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
      result.emplace_back(std::string(item), std::string());
    else
      result.emplace_back(std::string(Trim(item.substr(0, equals))), std::string(Trim(item.substr(equals + 1))));
  }
  return result;
}

std::string HeaderParameter(std::string_view headerValue, std::string_view name) {
  // Split at ';' outside quotes; the first item is the value itself.
  std::vector<std::string_view> items;
  bool quoted = false;
  std::size_t start = 0;
  // Goes one step past the last character so that the end closes the final item too. The value
  // form-data; name="a;b" gives two items, because the quoted ";" does not split.
  for (std::size_t i = 0; i <= headerValue.size(); ++i) {
    if (i < headerValue.size() && headerValue[i] == '"') quoted = !quoted;
    if (i == headerValue.size() || (headerValue[i] == ';' && !quoted)) {
      items.push_back(headerValue.substr(start, i - start));
      start = i + 1;
    }
  }
  for (std::size_t i = 1; i < items.size(); ++i) {
    std::string_view item = Trim(items[i]);
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos || !EqualNoCase(Trim(item.substr(0, equals)), name)) continue;
    std::string_view value = Trim(item.substr(equals + 1));
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

// Results are appended to fields and parts as each part is read, so after a throw they may already
// hold the earlier parts.
void ParseMultipart(std::string_view body, std::string_view boundary, NameValues& fields,
                    std::vector<FilePart>& parts) {
  if (boundary.empty()) throw WireError("multipart body without boundary");
  const std::string delimiter = "--" + std::string(boundary);
  // The CR LF before a boundary belongs to the delimiter, which keeps it out of the part's data.
  const std::string nextDelimiter = "\r\n" + delimiter;
  if (body.substr(0, delimiter.size()) != delimiter) throw WireError("multipart body does not start with its boundary");
  std::size_t pos = delimiter.size();
  for (;;) {
    // Here pos is just after a delimiter and at most body.size(), so substr cannot throw. A body
    // that stops at this point gives an empty view and fails the CR LF test below.
    if (body.substr(pos, 2) == "--") return;  // closing delimiter; an epilogue is ignored
    if (body.substr(pos, 2) != "\r\n") throw WireError("multipart boundary not followed by CR LF");
    pos += 2;
    std::size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) throw WireError("multipart part without end of headers");
    std::string name;
    std::string fileName;
    std::string contentType;
    bool hasFileName = false;
    bool hasDisposition = false;
    // headersEnd is at the first CR LF of the blank line, so the last header line in the block has
    // no line end of its own.
    std::string_view headerBlock = body.substr(pos, headersEnd - pos);
    while (!headerBlock.empty()) {
      std::size_t lineEnd = headerBlock.find("\r\n");
      std::string_view line = headerBlock.substr(0, lineEnd);
      headerBlock = lineEnd == std::string_view::npos ? std::string_view() : headerBlock.substr(lineEnd + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) throw WireError("malformed multipart header '" + std::string(line) + "'");
      std::string_view key = Trim(line.substr(0, colon));
      std::string_view value = Trim(line.substr(colon + 1));
      if (EqualNoCase(key, "Content-Disposition")) {
        if (!EqualNoCase(Trim(value.substr(0, value.find(';'))), "form-data"))
          throw WireError("multipart part is not form-data");
        hasDisposition = true;
        name = HeaderParameter(value, "name");
        fileName = HeaderParameter(value, "filename");
        // Presence is noted apart from the value, so a part with filename="" still counts as a
        // file part and not as a field.
        hasFileName =
            value.find("filename=") != std::string_view::npos || value.find("filename =") != std::string_view::npos;
      } else if (EqualNoCase(key, "Content-Type")) {
        contentType = std::string(value);
      }
    }
    if (!hasDisposition) throw WireError("multipart part without Content-Disposition");
    // Skips the CR LF CR LF that ends the headers. An empty part has its next delimiter right here
    // and gets size 0.
    std::size_t dataStart = headersEnd + 4;
    std::size_t dataEnd = body.find(nextDelimiter, dataStart);
    if (dataEnd == std::string_view::npos) throw WireError("multipart part '" + name + "' without closing boundary");
    if (hasFileName)
      parts.push_back({name, fileName, contentType, dataStart, dataEnd - dataStart});
    else
      fields.emplace_back(name, std::string(body.substr(dataStart, dataEnd - dataStart)));
    pos = dataEnd + nextDelimiter.size();
  }
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first, so 0xAF gives "af"; the 32 digest bytes become 64 characters.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace Testing
