#include <gtest/gtest.h>

#include "app/instance_names.h"

namespace {

TEST(InstanceBusNames, FollowFromTheIdentifier) {
  auto n = pelora::instance_bus_names("vur.ovazizozor.eva");
  EXPECT_EQ(n.bus_name, "vur.ovazizozor.eva.SingleInstance");
  EXPECT_EQ(n.interface, "vur.ovazizozor.eva.SingleInstance");
  EXPECT_EQ(n.object_path, "/vur/ovazizozor/eva/SingleInstance");

  // Hyphens are allowed in bus names but not in interface names or object paths.
  auto h = pelora::instance_bus_names("org.example.mail-app");
  EXPECT_EQ(h.bus_name, "org.example.mail-app.SingleInstance");
  EXPECT_EQ(h.interface, "org.example.mail_app.SingleInstance");
  EXPECT_EQ(h.object_path, "/org/example/mail_app/SingleInstance");
}

}  // namespace
