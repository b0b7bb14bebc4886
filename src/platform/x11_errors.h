// Xlib has one error handler for the whole process. This one, installed once, hands each error
// to the trap registered for its connection and ignores the others: a window can vanish between
// two requests of the program, and Xlib's own handler would end the process on that error.
//
// Thread: any. A trap belongs to one connection, used by one thread at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>

struct _XDisplay;

// Installs the process's X error handler (once; later calls do nothing).
void install_x11_error_handler();

// What the program does when its X server goes away. Every connection of the program is marked by
// its owner (X11Display) so that a broken connection is reported and left unusable instead of
// ending the process (Xlib's default). The first report, whichever connection and thread it comes
// from, runs `hook` once on that thread, inside the Xlib call that found the server gone (which
// then returns with nothing); later reports only log. The hook starts the program's one exit and
// must not wait; each connection's owner then sees its server gone (x_server_gone) and stops.
// Set by the program's top before it opens a connection; without one a lost server is only logged.
void on_x_server_lost(std::function<void()> hook);

// Marks `display` as above (X11Display does it for every connection it opens).
void survive_server_loss(_XDisplay* display);

// Whether the X server closed or reset the connection: nothing more will come from it. A server
// found gone here counts as a report of its loss (the hook above runs if none came before).
bool x_server_gone(_XDisplay* display);

class X11ErrorTrap {
 public:
  // Records the errors of `display` from now until destruction (installs the handler).
  explicit X11ErrorTrap(_XDisplay* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for the server to answer every request sent so far, then takes the first error
  // recorded since the last call: Xlib's text of the error, its code and the failed request
  // ("BadMatch (invalid parameter attributes) (code 8, requête 73.0)").
  std::optional<std::string> sync_and_take();
  // The same error as Xlib's description alone ("BadAccess (attempt to access private resource
  // denied)") with its protocol error code.
  struct Failure {
    int code = 0;
    std::string description;
  };
  std::optional<Failure> sync_and_take_failure();

 private:
  _XDisplay* display_;
};
