#pragma once
// Resources for the kit's own tests and the presenter's: a few dialog templates, a tray menu and icons
// shaped like an application's (the manager's have theirs in manager/ui/ManagerResources.h), under ids the
// tests name.
//
// Dialogs: 1011, a progress window (icon, three texts, progress bar 1012, Cancel as the default button);
// 1071, a confirmation (text 201, "Remove Synchronization" 1 as the default button, Cancel 2); 1122, a
// question without a close box whose default button is No (1139 "Yes ...", 1138 "No ..."). Menu 1070: a tray
// menu, one popup with commands 32808, 32814, 32809, 32802, 32810, a separator, 32811 and 32812. Icons: 1015,
// 1030, 1068, 1082, the system's warning icon, and the frames 1020, 1021, 1022 and 1078 of an animation.

#include "ui/kit/Resources.h"

namespace UiKitTesting {

UiKit::Resources SampleResources(UiKit::Resources::StringLoader strings);

}  // namespace UiKitTesting
