#include "mail/net/blocking.h"

namespace pelora::mail {

asio::thread_pool& blocking_pool() {
  // Never destroyed: at exit the process ends without waiting for blocked calls.
  static asio::thread_pool* pool = new asio::thread_pool(16);
  return *pool;
}

}  // namespace pelora::mail
