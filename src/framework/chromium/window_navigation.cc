#include "framework/chromium/window_navigation.h"

#include "framework/origins.h"

namespace framework {

WindowNavigation::Commit WindowNavigation::committed(std::string frame_id, std::string url) {
  main_frame_ = std::move(frame_id);
  url_ = std::move(url);
  expecting_unload_ = false;
  navigation_started_ = false;
  if (on_app_origin(url_)) {
    reached_app_ = true;
    return Commit::OnApp;
  }
  // A document without a network request (about:blank, data:, a step back in history) passes
  // the request guard; once the application was reached, the window goes back to its page.
  return reached_app_ ? Commit::SentBack : Commit::Stands;
}

void WindowNavigation::started(std::string_view frame_id) {
  if (frame_id == main_frame_) navigation_started_ = true;
}

void WindowNavigation::stopped(std::string_view frame_id) {
  if (frame_id != main_frame_) return;
  navigation_started_ = false;
  expecting_unload_ = false;
}

void WindowNavigation::requested(std::string_view frame_id, bool current_tab) {
  if (frame_id == main_frame_ && current_tab) expecting_unload_ = true;
}

void WindowNavigation::reloading() {
  expecting_unload_ = true;
}

bool WindowNavigation::refused(std::string_view frame_id) {
  if (frame_id != main_frame_) return false;
  expecting_unload_ = true;
  return true;
}

WindowNavigation::Unload WindowNavigation::unload_question() {
  const bool navigation = expecting_unload_ || navigation_started_;
  // A navigation refused later (at its request) leaves nothing behind that would let the next
  // click on the close button through.
  expecting_unload_ = false;
  navigation_started_ = false;
  return navigation ? Unload::Navigate : Unload::CloseRequest;
}

}  // namespace framework
