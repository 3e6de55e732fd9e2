// The desktop's platform layer of the push plugin: push is not supported here.
#include "pelora_push/commands.h"

namespace pelora::push {

asio::awaitable<NativeAnswer> call_native(nlohmann::json payload) {
  payload = nullptr;  // the desktop has no push relay: the payload is dropped
  co_return NativeAnswer{nlohmann::json{{"supported", false}}, std::nullopt};
}

}  // namespace pelora::push
