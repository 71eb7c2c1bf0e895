// The display's loss: an X server that crashes, a remote display that
// drops (ssh -X), a Wayland compositor that goes away, breaks the
// connection under every window at once, and the desktop toolkit's own
// answer ends the process on the spot, before a running module's stop has
// undone what the module did. This hands that moment to the program
// instead: Xlib's broken connection, and GDK's last words before it ends
// the process itself (a Wayland connection broken; an X error that nothing
// expected, as the windows of a compositor's Xwayland get when the
// compositor goes).
#pragma once

// From the moment the display is open: `lost` runs on the thread that found
// the connection broken (the main thread) in place of the toolkit's end.
// No call on the display works there, and no event loop runs again: `lost`
// ends the process and never returns. Called more than once, the last
// `lost` is the one.
void handleDisplayLoss(void (*lost)());
