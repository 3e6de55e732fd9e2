#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora::bridge {

// What a native command answers: a JSON value (the page's promise resolves with it parsed), raw
// bytes (the promise resolves with an ArrayBuffer of exactly these bytes) or an error text (the
// promise rejects with that string).
class CommandAnswer {
 public:
  enum class Kind { Json, Bytes, Error };

  CommandAnswer() : CommandAnswer(Kind::Json, "null", {}) {}  // JSON null

  static CommandAnswer null() { return {}; }
  // Any nlohmann JSON type (plain or ordered); text that is not valid UTF-8 is replaced, never fatal.
  template <class Json>
  static CommandAnswer json(const Json& value) {
    return json_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // A JSON text the caller already wrote.
  static CommandAnswer json_text(std::string text) { return CommandAnswer(Kind::Json, std::move(text), {}); }
  static CommandAnswer bytes(std::vector<uint8_t> data) { return CommandAnswer(Kind::Bytes, {}, std::move(data)); }
  static CommandAnswer error(std::string text) { return CommandAnswer(Kind::Error, std::move(text), {}); }

  Kind kind() const { return kind_; }
  // The JSON text (Json) or the error text (Error).
  const std::string& text() const { return text_; }
  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t> take_data() { return std::move(data_); }

 private:
  CommandAnswer(Kind kind, std::string text, std::vector<uint8_t> data)
      : kind_(kind), text_(std::move(text)), data_(std::move(data)) {}
  Kind kind_;
  std::string text_;
  std::vector<uint8_t> data_;
};

// The reply channel of one page call. Copies share one channel, which carries exactly one answer:
// the first one sent. It may be answered from any thread; the answer is delivered on the main
// thread. A call whose every copy of the reply is gone without an answer is rejected, so the
// page's promise never waits for nothing (except when the process ends first).
class Reply {
 public:
  // Runs on the main thread with the answer.
  using Sink = std::function<void(CommandAnswer)>;

  Reply() = default;  // no channel: answers go nowhere
  explicit Reply(Sink sink);

  void send(CommandAnswer answer) const;
  void resolve(const nlohmann::json& value) const { send(CommandAnswer::json(value)); }
  void reject(std::string text) const { send(CommandAnswer::error(std::move(text))); }

  // Whether an answer has been sent through any copy.
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// The text a call is rejected with when its command ended without answering.
inline constexpr char kNoAnswerText[] = "The command ended without an answer.";

}  // namespace pelora::bridge
