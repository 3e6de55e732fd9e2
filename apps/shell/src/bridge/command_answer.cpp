#include "bridge/command_answer.h"

#include <atomic>

#include "app/main_thread.h"

namespace pelora::bridge {

struct Reply::Channel {
  explicit Channel(Sink s) : sink(std::move(s)) {}
  ~Channel() {
    if (sink && !answered.exchange(true)) deliver(std::move(sink), CommandAnswer::error(kNoAnswerText));
  }
  static void deliver(Sink sink, CommandAnswer answer) {
    post_to_main([sink = std::move(sink), answer = std::move(answer)]() mutable { sink(std::move(answer)); });
  }
  Sink sink;
  std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink) : channel_(std::make_shared<Channel>(std::move(sink))) {}

void Reply::send(CommandAnswer answer) const {
  if (!channel_ || channel_->answered.exchange(true)) return;
  // Only this thread gets here; the sink leaves the channel so that it ends its life on the main
  // thread (it may hold objects of the main thread), whichever thread drops the last reply.
  Channel::deliver(std::move(channel_->sink), std::move(answer));
}

bool Reply::answered() const { return channel_ && channel_->answered.load(); }

}  // namespace pelora::bridge
