#include "support/private_x_server.h"

#include <stdexcept>

PrivateXServer::PrivateXServer() {
  // With -displayfd the server picks a free display and writes its number once it accepts
  // connections.
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
  const auto number = server_->read_line(std::chrono::seconds(20));
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + *number;
  env_.set("DISPLAY", display_.c_str());
}
