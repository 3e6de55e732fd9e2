#pragma once
#include <string>
#include <vector>

namespace pelora {

// Whether OpenGL on this machine can only be drawn by the processor: the graphics devices found
// (each given by its list of EGL device extensions) are all software rasterisers, as on a virtual
// machine without a virtual graphics card, a remote display server, or a computer whose graphics
// driver cannot be used. False when no device was found: nothing is known then.
bool only_software_gl(const std::vector<std::string>& device_extensions);

}  // namespace pelora
