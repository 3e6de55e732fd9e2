/*
 * Checks the verdict only_software_gl gives for a list of GL devices, each described by its
 * space-separated extension string.
 */
#include "app/gl_devices.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

// An empty list gives false, so a bare "all of them" test would fail the first row. The extension
// must match as a whole word, since the same name with _x behind it gives false as well.
TEST(OnlySoftwareGl, AllDevicesMustBeSoftwareRasterisers) {
  const std::string mesa_software = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string intel = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  const std::string nvidia = "EGL_NV_device_cuda EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    bool software;
  } cases[] = {
      {"nothing found: not known", {}, false},
      {"Mesa's software device alone", {mesa_software}, true},
      {"a graphics card beside the software device", {intel, "EGL_MESA_device_software"}, false},
      {"a graphics card of another maker", {nvidia}, false},
      {"a name that only begins like the software device's", {"EGL_MESA_device_software_x"}, false},
      {"a device that names no extension", {""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(only_software_gl(c.devices), c.software) << c.name;
}

}  // namespace
}  // namespace pelora
