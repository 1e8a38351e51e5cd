/*
 * Draws an icon recipe, encodes it as PNG and puts it in the icon folder under the recipe's name.
 * NameOf is the way in: it answers from m_written when it can and otherwise goes through Write.
 * Any failure along the way ends as an empty name.
 */
#include "ui/gtk/TrayIconFiles.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

#include "common/Text.h"
#include "platform/KnownFolders.h"

namespace UiGtk {

namespace {

// The drawn pixels (0xAARRGGBB, not premultiplied) as a PNG file's bytes; "" when it cannot be encoded.
std::string EncodePng(const UiKit::IconImage& image) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
  if (!pixbuf) {
    return {};
  }
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t argb = image.At(x, y);
      // Rows may be padded, so the offset uses the stride and not width * 4: pixel (2, 1) starts
      // at stride + 8. The bytes go from ARGB to RGBA order, so 0x80FF0000 is stored as FF 00 00
      // 80.
      guchar* rgba = pixels + y * stride + x * 4;
      rgba[0] = static_cast<guchar>(argb >> 16);
      rgba[1] = static_cast<guchar>(argb >> 8);
      rgba[2] = static_cast<guchar>(argb);
      rgba[3] = static_cast<guchar>(argb >> 24);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string png;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    png.assign(buffer, size);
    g_free(buffer);
  }
  g_object_unref(pixbuf);
  return png;
}

}  // namespace

std::string TrayIconFiles::DefaultFolder() {
  std::wstring cache;
  if (Platform::GetKnownFolderPath(Platform::KnownFolder::UserCache, false, cache) != 0) {
    return {};
  }
  return Common::ToUtf8(cache + L"/HVX/tray-icons");
}

// The cache is keyed by id alone, so one object should serve one set of resources: the same id
// from another set would get the first one's name.
std::string TrayIconFiles::NameOf(const UiKit::Resources& resources, int id) {
  if (const auto written = m_written.find(id); written != m_written.end()) {
    return written->second;
  }
  if (!resources.HasIcon(id)) {
    return {};
  }
  const UiKit::IconRecipe& recipe = resources.GetIcon(id);
  const std::string name = Common::ToUtf8(recipe.name);
  if (name.empty() || !Write(recipe, name)) {
    return {};
  }
  // Only a success is remembered, so an icon that could not be written is tried again at the next
  // call.
  m_written.emplace(id, name);
  return name;
}

bool TrayIconFiles::Write(const UiKit::IconRecipe& recipe, const std::string& name) {
  if (m_folder.empty() || Platform::CreatePrivateFolder(Common::FromUtf8(m_folder)) != 0) {
    return false;
  }
  const std::string png = EncodePng(UiKit::DrawIcon(recipe, kIconSize));
  if (png.empty()) {
    return false;
  }
  // Written aside and renamed into place: a panel reading the icon meanwhile never sees half a file.
  std::string written;
  // The temporary file lies in the same folder, which keeps the rename within one file system,
  // where it replaces an older file in one step.
  if (Platform::CreatePrivateFile(m_folder, name + ".", ".tmp", png, written) != 0) {
    return false;
  }
  if (std::rename(written.c_str(), (m_folder + "/" + name + ".png").c_str()) != 0) {
    // Without this, each failed rename would leave a temporary file behind.
    std::remove(written.c_str());
    return false;
  }
  return true;
}

}  // namespace UiGtk
