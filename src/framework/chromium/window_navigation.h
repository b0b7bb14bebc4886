// The navigation rules of one window, apart from the browser: which documents the window keeps,
// which of its pages' unload questions come with a navigation and which are its close button, and
// when a refused navigation loads its page again. The runtime hands it the events of the window's
// main frame and carries out what it answers.
//
// Thread: the main thread, as the window it belongs to.
#pragma once

#include <string>
#include <string_view>

namespace framework {

class WindowNavigation {
 public:
  // What becomes of a document committed in the main frame.
  enum class Commit {
    Stands,    // a document elsewhere before the application was reached (the first blank page)
    OnApp,     // the application's: no step back out of it is left in the history
    SentBack,  // the window left the application: it goes back to its page, this does not stand
  };
  // The answer to the page's unload question.
  enum class Unload {
    Navigate,      // a navigation goes ahead
    CloseRequest,  // the window's close button: a close request, which the hooks may prevent
  };

  // `main_frame`: the id of the window's main frame (a page target's own id).
  explicit WindowNavigation(std::string main_frame) : main_frame_(std::move(main_frame)) {}

  // A document committed in the main frame (a frame without parent), whose id it takes.
  Commit committed(std::string frame_id, std::string url);
  // A navigation of `frame_id` started: the browser announces those it starts itself (reload
  // keys, the back and forward keys and mouse buttons) this way and no other.
  void started(std::string_view frame_id);
  // A navigation of `frame_id` ended: committed, refused, or cancelled at its unload question.
  void stopped(std::string_view frame_id);
  // The page of `frame_id` asked to leave its document, in its own tab or elsewhere.
  void requested(std::string_view frame_id, bool current_tab);
  // A reload the program asked for.
  void reloading();
  // A document elsewhere was refused at its request in `frame_id`. True when the main frame has to
  // load its page again: its unload work has already run.
  bool refused(std::string_view frame_id);
  // The page asks before unloading. One question per navigation: whatever the answer, the next
  // one is the close button's unless another navigation comes first.
  Unload unload_question();

  const std::string& url() const { return url_; }

 private:
  std::string main_frame_;
  std::string url_;
  bool reached_app_ = false;         // its page has been on the application origin once
  bool expecting_unload_ = false;    // a navigation of ours or of the page itself
  bool navigation_started_ = false;  // a navigation the browser started itself
};

}  // namespace framework
