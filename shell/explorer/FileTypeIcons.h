#pragma once
// The icons of files of the tree: the desktop's picture of a kind of file, which only the file name's
// extension chooses (the file need not exist), and that picture with one of the tree's overlays drawn over
// it.

#include <string>

#include "shell/com/Resources.h"

namespace Explorer {

// The picture of files named like `fileName`, `size` pixels square: the same for every name with the
// same extension (without regard to ASCII case), another for each extension.
Com::IconImage FileTypeIcon(const std::wstring& fileName, int size);

// `base` with `overlay` (which may be null: a copy of `base`) drawn over it, both brought to `size` pixels
// square first; the overlay's own transparency lets the base show through.
Com::IconImage ComposeOverlayIcon(const Com::IconImage& base, const Com::IconImage* overlay, int size);

}  // namespace Explorer
