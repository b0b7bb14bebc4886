#include "shell/startup_steps.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

void run_application(config::AppContext, std::string, bool) {
  std::fputs("tessaline-fieldassist: l'interface n'est pas disponible dans cette construction\n",
             stderr);
  std::exit(1);
}

}  // namespace shell
