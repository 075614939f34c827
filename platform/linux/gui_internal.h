// What the GTK window and the message box share inside the Linux backend.
#pragma once

#include <gtk/gtk.h>

namespace tessaro::platform::detail {

// The window that message boxes belong to: they are modal to it and centred on it. Null
// when there is none (boxes then stand alone). GUI thread only.
void SetDialogOwner(GtkWindow* owner);

}  // namespace tessaro::platform::detail
