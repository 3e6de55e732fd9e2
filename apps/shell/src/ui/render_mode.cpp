/*
 * Turns off the web view's accelerated drawing when `only_software_gl` judges, from the EGL
 * devices' extension lists, that no real graphics device is there.
 */
#include "ui/render_mode.h"

#include <epoxy/egl.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/gl_devices.h"

namespace pelora {
namespace {

// The extension lists of the machine's EGL devices; listing them loads no driver.
std::vector<std::string> egl_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // Both extensions are checked first because the device functions called below belong to them.
  if (!client || !std::strstr(client, "EGL_EXT_device_enumeration") || !std::strstr(client, "EGL_EXT_device_query"))
    return {};
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (!eglQueryDevicesEXT(16, devices, &count)) return {};
  std::vector<std::string> found;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
    // A device without a readable list still gets an empty entry, so it isn't dropped from what
    // `only_software_gl` sees.
    found.emplace_back(extensions ? extensions : "");
  }
  return found;
}

}  // namespace

void choose_render_mode(WebKitSettings* settings) {
  if (!only_software_gl(egl_devices())) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
}

}  // namespace pelora
