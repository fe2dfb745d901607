#include "libs/zqh_common/src/async/blocking.h"

namespace zqh_common {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(4);
  return pool;
}

}  // namespace zqh_common
