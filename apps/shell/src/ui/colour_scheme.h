#pragma once

namespace pelora {

// Makes the toolkit, and with it the page's `prefers-color-scheme`, follow the desktop's light or
// dark preference (the desktop portal's appearance setting `color-scheme`), now and whenever it
// changes. "No preference" keeps the toolkit's own choice. Without the portal nothing changes.
// Main thread, before the window is created, so the page never flashes in the other scheme.
void follow_desktop_colour_scheme();

}  // namespace pelora
