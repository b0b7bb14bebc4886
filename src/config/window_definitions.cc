#include "config/window_definitions.h"

namespace config {

std::vector<framework::WindowDefinition> window_definitions(bool technician) {
  framework::WindowDefinition main;
  main.label = "main";
  main.url = "index.html";
  main.width = 1024;
  main.height = 768;
  main.min_width = 800;
  main.min_height = 600;
  main.title = "Velmora Lite";
  main.visible = false;

  framework::WindowDefinition chat;
  chat.label = "chat";
  chat.url = "chat.html";
  chat.width = 380;
  chat.height = 560;
  chat.min_width = 320;
  chat.min_height = 420;
  chat.title = "Velmora Lite — Messagerie";
  chat.visible = false;
  chat.always_on_top = true;

  framework::WindowDefinition safety;
  safety.label = "safety";
  safety.url = "safety.html";
  safety.width = 420;
  safety.height = 360;
  safety.min_width = 320;
  safety.min_height = 240;
  safety.title = "Velmora Lite — Code de sécurité";
  safety.visible = false;
  safety.always_on_top = true;

  std::vector<framework::WindowDefinition> windows = {main, chat, safety};
  if (!technician) return windows;
  for (const char* label : {"session-1", "session-2", "session-3", "session-4"}) {
    framework::WindowDefinition session;
    session.label = label;
    session.url = "session.html";
    session.width = 1280;
    session.height = 800;
    session.min_width = 800;
    session.min_height = 600;
    session.title = "Velmora — Session";
    session.visible = false;
    windows.push_back(session);
  }
  return windows;
}

std::vector<framework::WindowDefinition> window_definitions() {
#ifdef TLP_TECHNICIAN_WINDOWS
  return window_definitions(true);
#else
  return window_definitions(false);
#endif
}

}  // namespace config
