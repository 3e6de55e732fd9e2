#include <gtest/gtest.h>

#include "bridge/page_scripts.h"

namespace {

TEST(PageScripts, TheInterfaceCarriesThisRunsKeyOnlyInsideItsClosure) {
  std::string key(64, 'a');
  std::string script = pelora::bridge::shell_interface_script(key, "linux");
  EXPECT_NE(script.find("const KEY = '" + key + "';"), std::string::npos);
  EXPECT_NE(script.find("const OS_NAME = 'linux';"), std::string::npos);
  EXPECT_EQ(script.find("@PELORA_"), std::string::npos);
  EXPECT_EQ(script.find(key), script.rfind(key)) << "the key is written once";
  EXPECT_FALSE(pelora::embedded::link_interception_script().empty());
  EXPECT_FALSE(pelora::embedded::notification_shim_script().empty());
}

}  // namespace
