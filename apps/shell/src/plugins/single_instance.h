#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/plugin.h"

namespace pelora {

// What the running instance does when another start of the program hands over to it: the second
// start's command line and working directory, and the desktop's start-up token that lets the
// running instance take the focus (empty when the desktop gave none).
using SecondInstanceCallback =
    std::function<void(Shell&, const std::vector<std::string>& args, const std::string& cwd, const std::string& startup_id)>;

// The single-instance plugin. Its set-up claims a well-known name on the session bus derived from
// the application identifier:
// - the name is free: this process keeps it until its exit step and answers later starts;
// - another process holds it: hands this process's command line and working directory to it and
//   ends this process with status 0 (a failing hand-over fails the set-up);
// - the session bus cannot be reached: the program runs without the guard.
std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback on_second_instance);

}  // namespace pelora
