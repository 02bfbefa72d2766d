#include "platform/curl/curl_setup.hpp"

namespace pelko::curl {

CURLcode global_init() {
  // A function-local static is initialised once even when threads race to it.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

}  // namespace pelko::curl
