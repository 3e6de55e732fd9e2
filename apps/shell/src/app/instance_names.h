#pragma once
#include <string>
#include <string_view>

namespace pelora {

// The session-bus names through which a second start of the program reaches the running one.
struct InstanceBusNames {
  std::string bus_name;     // the well-known name the running instance owns
  std::string object_path;  // where it answers
  std::string interface;    // with the method `ExecuteCallback(as argv, s cwd, a{sv} platform)`
};

// Derived from the application identifier (for example "org.example.app" gives the name
// "org.example.app.SingleInstance" at "/org/example/app/SingleInstance").
InstanceBusNames instance_bus_names(std::string_view identifier);

}  // namespace pelora
