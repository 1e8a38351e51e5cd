/*
 * Turns icon recipes into GDK pixbufs by drawing them with the kit and repacking the pixels;
 * system icon ids map to theme names instead. DrawIconPixbuf finds the recipe by id and leaves the
 * drawing to DrawRecipePixbuf.
 */
#include "ui/gtk/IconPixbuf.h"

#include <algorithm>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"

namespace UiGtk {

GdkPixbuf* DrawIconPixbuf(const UiKit::Resources& resources, int id, int size, std::string* name) {
  HVX_ON_GTK_THREAD();
  if (!resources.HasIcon(id)) {
    return nullptr;
  }
  const UiKit::IconRecipe& recipe = resources.GetIcon(id);
  if (name) {
    *name = Common::ToUtf8(recipe.name);
  }
  return DrawRecipePixbuf(recipe, size);
}

GdkPixbuf* DrawRecipePixbuf(const UiKit::IconRecipe& recipe, int size) {
  HVX_ON_GTK_THREAD();
  const UiKit::IconImage image = UiKit::DrawIcon(recipe, std::max(size, 1));
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
  if (!picture) {
    return nullptr;
  }
  guchar* rows = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  for (int y = 0; y < image.height; ++y) {
    // Rows may end in padding, so each start comes from the stride and not from where the last row
    // ended.
    guchar* pixel = rows + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < image.width; ++x) {
      // The pixbuf stores red, green, blue, alpha as separate bytes: 0x80FF4020 is written as FF,
      // 40, 20, 80.
      const std::uint32_t argb = image.At(x, y);
      *pixel++ = static_cast<guchar>(argb >> 16);
      *pixel++ = static_cast<guchar>(argb >> 8);
      *pixel++ = static_cast<guchar>(argb);
      *pixel++ = static_cast<guchar>(argb >> 24);
    }
  }
  return picture;
}

const char* StockIconName(int id) {
  switch (id) {
    case 32512: return "application-x-executable";
    case 32513: return "dialog-error";
    case 32514: return "dialog-question";
    case 32515: return "dialog-warning";
    case 32516: return "dialog-information";
    default: return nullptr;
  }
}

}  // namespace UiGtk
