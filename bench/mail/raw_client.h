#pragma once
#include <cstdint>
#include <string>

#include <openssl/ssl.h>

// The baseline of the benchmark: a minimal IMAP client over a blocking TLS socket that sends
// command texts and reads to their tagged completion, finding only line ends and literals.
namespace pelora::bench {

class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to 127.0.0.1:`port`, trusting `ca_file`, and takes the greeting.
  bool open(uint16_t port, const std::string& ca_file);

  // Sends "<tag> <text>" and answers every byte the server sent up to and including the tagged
  // completion; empty when the connection failed.
  std::string run(const std::string& text);

 private:
  bool fill();

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buf_;
  uint64_t next_tag_ = 1;
};

}  // namespace pelora::bench
