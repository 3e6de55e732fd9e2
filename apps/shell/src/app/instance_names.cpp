#include "app/instance_names.h"

#include <cctype>

namespace pelora {

InstanceBusNames instance_bus_names(std::string_view identifier) {
  constexpr std::string_view kSuffix = "SingleInstance";
  InstanceBusNames n;
  n.bus_name = std::string(identifier) + "." + std::string(kSuffix);
  // Interface names and object paths allow only [A-Za-z0-9_] within an element.
  n.interface = n.bus_name;
  for (char& c : n.interface)
    if (c != '.' && !std::isalnum(static_cast<unsigned char>(c))) c = '_';
  n.object_path = "/";
  for (char c : identifier) n.object_path += (c == '.') ? '/' : (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  n.object_path += "/" + std::string(kSuffix);
  return n;
}

}  // namespace pelora
