#pragma once
#include <memory>

#include "app/plugin.h"

namespace pelora {

// The shell's own operation groups that the page reaches as plugin commands but that are no
// registered plugins: "app" (the program's version), "window" (the launcher badge) and, in test
// builds, "test" (commands the program tests use to exercise the command channel).
std::unique_ptr<Plugin> make_app_group();
std::unique_ptr<Plugin> make_window_group();
std::unique_ptr<Plugin> make_test_group();  // nullptr outside test builds

}  // namespace pelora
