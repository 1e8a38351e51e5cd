#pragma once
// The commands of an hvxshell session (BrowseSession.h) that play the shell's menus, verbs and data
// transfer on a namespace's items. PATH is a place as BrowseSession.h reads it; the items of one command
// lie in one folder.
//
//   menu [PATH...]        the context menu of the items (of the folder shown without PATH): one line per
//                         item, "  N  TEXT  VERB" (" (default)" for the default item), "  ---" for a
//                         separator, "  > TEXT" for a submenu with its items indented below it
//   verb VERB [PATH...]   carries out VERB on the items (on the background of the folder shown without PATH)
//   rename PATH           the verb "rename": the namespace edits the name in place through the UI service
//                         (the next answer is the new name)
//   cut PATH...  copy PATH...   the verbs "cut" and "copy": the items go to the clipboard
//   paste [PATH]          the verb "paste" on the background of the folder PATH (the one shown without it)
//   drag PATH... --to TARGET [--keys KEYS] [--right copy|move|cancel]
//                         drags the items onto TARGET, a folder of a namespace or "file:DIR", a local
//                         folder that stands for the desktop. KEYS: "ctrl", "shift", "alt" joined by ","
//                         or "+". With --right the right button drags, and the answer given is chosen from
//                         the target's right-button menu. Prints "drop: copy", "drop: move" or "drop: none".
//                         Just before the drop the items' source hears that the buttons went up (a source
//                         that gives the drag up then: "drop: none").
//   get PATH... DIR       drags the items onto the local folder DIR (a copy)
//   put FILE... [--to PATH]  drops local files (CF_HDROP) onto the folder PATH (the one shown without it)
//   filedialog [PATH]     shows the folder PATH (the one shown without it) in a view inside a common file
//                         dialog, as an application's Open dialog does, and lists its items; the dialog
//                         stays open until the next filedialog or the end of the session
//
// A local folder as the target writes the files it receives (LocalDropTarget.h) and reports each one.
