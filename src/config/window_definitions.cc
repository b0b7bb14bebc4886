#include "config/window_definitions.h"

namespace config {

std::vector<framework::WindowDefinition> window_definitions() {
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

  return {main, chat, safety};
}

}  // namespace config
