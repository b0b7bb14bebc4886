#include "shell/page_load.h"

#include "shell/devtools_guard.h"
#include "supervisor/client_station.h"

namespace shell {

void on_page_load(const framework::AppHandle& app, framework::Window&,
                  const framework::PageLoad& load) {
  if (load.phase != framework::PageLoad::Phase::Started) return;
  if (supervisor::is_client_station()) apply_devtools_guard(app);
}

}  // namespace shell
