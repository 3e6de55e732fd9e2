#pragma once
#include <gtk/gtk.h>

namespace pelora {

// Hands a web, mail or telephone address to the desktop's handler for it (the default browser,
// mail or telephony program). Anything else is ignored, as is a failure to start the handler.
void open_with_system_handler(GtkWindow* parent, const char* uri);

}  // namespace pelora
