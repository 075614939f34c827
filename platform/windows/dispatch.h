// One way of handing on a message for every loop of the GUI thread: the window's own loop
// and the event pump that runs while a response is read. So the page and the window keep
// their keys during a run as they do between runs.
#pragma once

#include <windows.h>

namespace tessaro::platform {

// What the main window does with a message before it is dispatched (the page's keys to
// the browser control, the dialog keys to the window): true when it took the message.
using MessageFilter = bool (*)(void* context, MSG* msg);
// Set by the main window while it exists; null removes it. GUI thread only.
void SetMessageFilter(MessageFilter filter, void* context);
// Gives the message to the filter, and when the filter does not take it, translates and
// dispatches it.
void DispatchGuiMessage(MSG* msg);

}  // namespace tessaro::platform
