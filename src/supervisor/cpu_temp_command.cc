#include "supervisor/cpu_temp_command.h"

#include "command/args.h"
#include "command/reply.h"
#include "supervisor_pipe/cpu_temp.h"

namespace supervisor {

void warm_cpu_temp(framework::Invocation inv) {
  command::Args args(inv);
  auto* temperature = args.state<supervisor_pipe::CpuTemperature>("temperature");
  if (temperature == nullptr) return;
  temperature->refresh();
  command::reply(inv, nullptr);
}

}  // namespace supervisor
