/*
 * Judges the graphics devices by searching each one's space-separated extension list for the
 * software marker.
 */
#include "app/gl_devices.h"

#include <algorithm>
#include <sstream>

namespace pelora {

bool only_software_gl(const std::vector<std::string>& device_extensions) {
  auto software = [](const std::string& extensions) {
    std::istringstream names(extensions);
    std::string name;
    while (names >> name)
      if (name == "EGL_MESA_device_software") return true;
    return false;
  };
  // all_of is true for an empty list, hence the separate check.
  return !device_extensions.empty() && std::ranges::all_of(device_extensions, software);
}

}  // namespace pelora
