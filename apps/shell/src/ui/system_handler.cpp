#include "ui/system_handler.h"

#include "app/navigation.h"

namespace pelora {

void open_with_system_handler(GtkWindow* parent, const char* uri) {
  if (!uri || !opens_with_system(uri)) return;
  GError* error = nullptr;
  // The address travels as one argument to the handler (or over the desktop portal), never
  // through a shell.
  gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, &error);
  g_clear_error(&error);
}

}  // namespace pelora
