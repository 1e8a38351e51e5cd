#pragma once
// The icons windows show, as GTK takes them: the program's own icons drawn from their recipes, and the
// system's icons (the ids the desktop's message boxes use) by the names of the desktop's icon theme.
// GTK thread only.

#include <gtk/gtk.h>

#include <string>

#include "ui/kit/Resources.h"

namespace UiGtk {

// The size a window's title-bar icon is drawn at.
inline constexpr int kWindowIconSize = 48;

// The program's icon `id` drawn in a square of `size` pixels (a new reference), or null when the
// resources hold no such icon; `name` gets the icon's name.
GdkPixbuf* DrawIconPixbuf(const UiKit::Resources& resources, int id, int size, std::string* name = nullptr);
// An icon drawn from its recipe in a square of `size` pixels (a new reference), or null.
GdkPixbuf* DrawRecipePixbuf(const UiKit::IconRecipe& recipe, int size);
// The theme's name of a system icon id (application, error, question, warning, information), or null.
const char* StockIconName(int id);

}  // namespace UiGtk
