#pragma once
// The manager's resources as tables in code: its dialog templates, menus and icons, by the ids its code and
// the other processes use. Its strings are the catalogue of user texts, which the program passes in (so
// that the server edition's product name stands in every text, as everywhere else); string 2001, the
// product name, captions its message boxes.
//
// Places and sizes are in dialog units. Dialogs whose windows the manager has not moved onto the kit yet
// bring their templates with them. The window kit reads them (ui/kit/Resources.h); the desktop of the
// manager's windows is made with them.

#include "ui/kit/Resources.h"

namespace HVXUi {

UiKit::Resources MakeManagerResources(UiKit::Resources::StringLoader strings);

}  // namespace HVXUi
