/*
 * Paints icons into 32-bit pixel arrays whose top byte is alpha, working only from the arguments.
 * FileTypeIcon cuts a name down to its extension, hashes that to a colour and paints a page with a
 * band of it. ComposeOverlayIcon first brings both pictures to one size, so that equal indexes
 * mean the same spot, and then blends them pixel by pixel.
 */
#include "shell/explorer/FileTypeIcons.h"

#include <array>
#include <cstdint>

namespace Explorer {

namespace {

// Page colours the extensions are spread over.
constexpr std::array<std::uint32_t, 8> kPalette{0xFF1565C0u, 0xFF2E7D32u, 0xFFC62828u, 0xFF6A1B9Au,
                                                0xFFEF6C00u, 0xFF00838Fu, 0xFF4E342Eu, 0xFF37474Fu};
constexpr std::uint32_t kPaper = 0xFFFAFAFAu;
constexpr std::uint32_t kEdge = 0xFF9E9E9Eu;

// The dot is dropped and only the last one counts: "A.TXT" gives "txt", "a.tar.gz" gives "gz". No
// dot, or a dot at the end, gives an empty string.
std::wstring ExtensionOf(const std::wstring& fileName) {
  const std::size_t dot = fileName.rfind(L'.');
  std::wstring extension = dot == std::wstring::npos ? std::wstring() : fileName.substr(dot + 1);
  for (wchar_t& c : extension) {
    if (c >= L'A' && c <= L'Z') {
      c = static_cast<wchar_t>(c - L'A' + L'a');
    }
  }
  return extension;
}

std::uint32_t ColourOf(const std::wstring& extension) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const wchar_t c : extension) {
    // The product wraps at 32 bits, which unsigned arithmetic defines, so an extension keeps its
    // colour from run to run.
    hash = (hash ^ static_cast<std::uint32_t>(c)) * 16777619u;
  }
  return extension.empty() ? kEdge : kPalette[hash % kPalette.size()];
}

// `image` brought to `size` square by taking the nearest pixel.
Com::IconImage Resized(const Com::IconImage& image, int size) {
  if (image.width == size && image.height == size) {
    return image;
  }
  Com::IconImage resized{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)};
  // Without source pixels the result stays fully transparent; used as an overlay it leaves the
  // base unchanged.
  if (image.width <= 0 || image.height <= 0) {
    return resized;
  }
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Rounding down keeps the source inside the image: from 16 to 32 pixels, x = 31 reads column
      // 31 * 16 / 32 = 15.
      const int fromX = x * image.width / size;
      const int fromY = y * image.height / size;
      resized.pixels[static_cast<std::size_t>(y) * size + x] =
          image.pixels[static_cast<std::size_t>(fromY) * image.width + fromX];
    }
  }
  return resized;
}

// `top` over `bottom` by the top pixel's alpha.
std::uint32_t Over(std::uint32_t top, std::uint32_t bottom) {
  const std::uint32_t alpha = top >> 24;
  if (alpha == 0xFF) {
    return top;
  }
  std::uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t a = (top >> shift) & 0xFF;
    const std::uint32_t b = (bottom >> shift) & 0xFF;
    result |= ((a * alpha + b * (255 - alpha)) / 255) << shift;
  }
  // An opaque bottom stays opaque: with a top alpha of 128 the sum is 128 + 255 * 127 / 255 = 255.
  const std::uint32_t bottomAlpha = bottom >> 24;
  return result | ((alpha + bottomAlpha * (255 - alpha) / 255) << 24);
}

}  // namespace

Com::IconImage FileTypeIcon(const std::wstring& fileName, int size) {
  Com::IconImage image{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)};
  const std::uint32_t colour = ColourOf(ExtensionOf(fileName));
  // A page: a margin of an eighth on the left and right, a coloured band across its lower third.
  const int margin = size / 8;
  for (int y = 0; y < size; ++y) {
    for (int x = margin; x < size - margin; ++x) {
      const bool edge = x == margin || x == size - margin - 1 || y == 0 || y == size - 1;
      // At size 32 the page covers columns 4 to 27 and the band rows 21 to 28.
      const bool band = y >= size * 2 / 3 && y < size - 1 - size / 16;
      image.pixels[static_cast<std::size_t>(y) * size + x] = edge ? kEdge : (band ? colour : kPaper);
    }
  }
  return image;
}

Com::IconImage ComposeOverlayIcon(const Com::IconImage& base, const Com::IconImage* overlay, int size) {
  Com::IconImage composed = Resized(base, size);
  if (overlay == nullptr) {
    return composed;
  }
  const Com::IconImage top = Resized(*overlay, size);
  for (std::size_t i = 0; i < composed.pixels.size(); ++i) {
    composed.pixels[i] = Over(top.pixels[i], composed.pixels[i]);
  }
  return composed;
}

}  // namespace Explorer
