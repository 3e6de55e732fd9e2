#include "app/close_notice.h"

#include <sys/stat.h>

#include "app/private_files.h"

namespace pelora {

std::string close_notice_title(const std::string& product_name) { return product_name + " is still running"; }

std::string close_notice_body() {
  return "It keeps checking for new mail. Open or quit it from the tray icon, or quit from the account menu.";
}

bool close_notice_due(const std::optional<std::filesystem::path>& marker) {
  if (!marker) return false;
  struct stat st{};
  if (::stat(marker->c_str(), &st) == 0) return false;
  // The application data directory also holds the password fallback files of other providers'
  // accounts, so a directory created here is the user's alone (as is the marker).
  if (make_private_dirs(marker->parent_path())) replace_file(*marker, "1");
  return true;
}

}  // namespace pelora
