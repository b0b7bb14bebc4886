#include "input/sas_command.h"

#include "command/reply.h"
#include "input/hid_log.h"
#include "platform/named_event.h"
#include "command/jit_grant.h"
#include "supervisor_pipe/supervisor_names.h"

namespace input {

void send_sas(framework::Invocation inv) {
  if (!command::access_allowed(inv, "Ctrl+Alt+Suppr suspendu")) return;
  auto event = NamedEvent::open_existing(supervisor_pipe::kSasEvent);
  if (!event) {
    return command::reply_error(
        inv,
        "Déclencheur SAS indisponible (le superviseur SYSTEM n'a pas créé l'event "
        "Global\\TessalineProSAS — service arrêté ou build superviseur obsolète) : " +
            event.error().text);
  }
  if (auto set = event->set(); !set) {
    return command::reply_error(inv, "SetEvent(SAS) a échoué : " + set.error().text);
  }
  hostlog::info(kSasLog, "send_sas: Ctrl+Alt+Suppr demandé au superviseur SYSTEM");
  command::reply(inv, nullptr);
}

}  // namespace input
