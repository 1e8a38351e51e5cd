/*
 * Compresses data into gzip form through one zlib loop that pulls input from a reader callback and
 * pushes output to a writer callback. The in-memory variant hands over its input as one piece; the
 * file variant reads its range through a fixed buffer, so memory use does not grow with the range.
 */
#include "testing/Gzip.h"

#include <zlib.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

namespace Testing {

namespace {

// Deflates with a gzip wrapper whatever `read` hands out (an empty piece ends the input) into `write`.
void Deflate(const std::function<std::string_view()>& read,
             const std::function<void(const char*, std::size_t)>& write) {
  z_stream z{};
  // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::vector<char> out(64 * 1024);
  int flush = Z_NO_FLUSH;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // New input is requested only once zlib has used up the last piece, so a reader may reuse its
    // buffer. After an empty piece Z_FINISH stays set and the reader is not called again.
    if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
      std::string_view piece = read();
      if (piece.empty()) flush = Z_FINISH;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      z.avail_in = static_cast<uInt>(piece.size());
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    status = deflate(&z, flush);
    // Z_BUF_ERROR only means that this call made no progress, so the loop goes on with fresh
    // output space.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw std::runtime_error("deflate failed");
    }
    write(out.data(), out.size() - z.avail_out);
  }
  deflateEnd(&z);
}

}  // namespace

std::string GzipBytes(std::string_view bytes) {
  std::string encoded;
  bool given = false;
  Deflate(
      [&]() -> std::string_view {
        if (given) return {};
        given = true;
        return bytes;
      },
      [&](const char* data, std::size_t size) { encoded.append(data, size); });
  return encoded;
}

std::uint64_t GzipFile(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) throw std::runtime_error("cannot gzip " + from + " into " + to);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<char> buffer(64 * 1024);
  std::uint64_t left = length;
  std::uint64_t written = 0;
  Deflate(
      [&]() -> std::string_view {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        // A length of 150000 arrives as 65536, 65536 and 18928 bytes. A short read also ends the
        // input, but leaves `left` above zero, which the final check turns into an exception.
        if (want == 0 || !in.read(buffer.data(), static_cast<std::streamsize>(want))) return {};
        left -= want;
        return std::string_view(buffer.data(), want);
      },
      [&](const char* data, std::size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        written += size;
      });
  // Closing flushes what is still buffered, so a failed last write shows in the check below.
  out.close();
  if (!out || left != 0) throw std::runtime_error("cannot gzip " + from + " into " + to);
  return written;
}

}  // namespace Testing
