/*
 * Sends calls through route_call and looks at two things: the answer the page gets and what, if
 * anything, reached the plugin. Names with a plugin part are checked against the capability and
 * then handed to the plugin callback; other names go to the command table. The fixture supplies a
 * plugin named demo, of which only go is granted.
 */
#include <gtest/gtest.h>

#include "bridge/command_router.h"
#include "main_thread_queue.h"
#include "security/shell_rights.h"

namespace pelora::mail {
struct Engine {};
}  // namespace pelora::mail

namespace {

using nlohmann::json;
using pelora::bridge::CommandAnswer;
using pelora::bridge::CommandCall;

struct NoHost : pelora::bridge::CommandHost {
  void request_exit(int) override {}
  std::optional<std::string> print(std::string_view) override { return std::nullopt; }
  pelora::mail::Engine* engine() override { return nullptr; }
};

class Router : public ::testing::Test {
 protected:
  // Both operations are declared but the default set holds go alone, so "off" is a known operation
  // that is still refused.
  Router() {
    std::vector<pelora::PluginRights> rights = {pelora::declare_rights("demo", {"go", "off"}, {"go"})};
    capability = pelora::PageCapability::resolve({"c", {"main"}, {{"demo:default", {}}}}, rights);
  }

  // Routes one call; answers its answer text and what reached the plugin.
  std::pair<std::string, std::string> route(std::string name, bool plugin_takes = true) {
    std::optional<CommandAnswer> answer;
    CommandCall call;
    call.name = std::move(name);
    call.window = "main";
    call.own_page = true;
    call.reply = pelora::bridge::Reply([&](CommandAnswer a) { answer = std::move(a); });
    std::string reached;
    pelora::bridge::route_call(std::move(call), capability, table,
                               [&](std::string_view plugin, CommandCall& c) {
                                 // Noted before the plugin may decline, so a declined call still
                                 // shows that the plugin was asked.
                                 reached = std::string(plugin) + " " + c.command;
                                 if (!plugin_takes) return false;
                                 c.reply.resolve("done");
                                 return true;
                               });
    // The table answers on a later turn of the queue, so it must be drained before the answer is
    // read; the callbacks also refer to locals of this function.
    main.run_pending();
    return {answer ? answer->text() : "(none)", reached};
  }

  pelora::testing::MainThreadQueue main;
  NoHost host;
  // Built from host, which therefore has to be declared before it.
  pelora::bridge::CommandTable table{host, {}};
  pelora::PageCapability capability;
};

TEST_F(Router, PluginCommandsPassTheCapabilityThenReachTheirPluginByBareName) {
  EXPECT_EQ(route("plugin:demo|go"), std::make_pair(std::string("\"done\""), std::string("demo go")));
  EXPECT_EQ(route("plugin:demo|off"),
            std::make_pair(std::string("The command \"plugin:demo|off\" is not allowed."), std::string()));
  EXPECT_EQ(route("plugin:demo|go", false),
            std::make_pair(std::string("Unknown command \"plugin:demo|go\"."), std::string("demo go")));
}

TEST_F(Router, OtherNamesGoToTheCommandTable) {
  EXPECT_EQ(route("store_build"), std::make_pair(std::string("false"), std::string()));
  EXPECT_EQ(route("Store_build"), std::make_pair(std::string("Unknown command \"Store_build\"."), std::string()));
  // An empty plugin name does not count as a plugin call: the answer is the one for unknown
  // commands, not the capability's refusal.
  EXPECT_EQ(route("plugin:|x"), std::make_pair(std::string("Unknown command \"plugin:|x\"."), std::string()));
}

}  // namespace
