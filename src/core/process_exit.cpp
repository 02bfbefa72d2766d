#include "core/process_exit.hpp"

#include <unistd.h>

#include "platform/reporting/client.hpp"

namespace pelko::core {

void end_process(int status) {
  if (const auto client = reporting::current()) client->flush(exit_flush_limit);
  _exit(status);
}

}  // namespace pelko::core
