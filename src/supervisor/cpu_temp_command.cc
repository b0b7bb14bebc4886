#include "supervisor/cpu_temp_command.h"

#include "command/reply.h"
#include "supervisor_pipe/cpu_temp.h"

namespace supervisor {

void warm_cpu_temp(framework::Invocation inv) {
  supervisor_pipe::start_cpu_temp_refresh();
  command::reply(inv, nullptr);
}

}  // namespace supervisor
