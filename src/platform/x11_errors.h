// Xlib has one error handler for the whole process. This one, installed once, hands each error
// to the trap registered for its connection and ignores the others: a window can vanish between
// two requests of the program, and Xlib's own handler would end the process on that error.
//
// Thread: any. A trap belongs to one connection, used by one thread at a time.
#pragma once

#include <optional>
#include <string>

struct _XDisplay;

// Installs the process's X error handler (once; later calls do nothing).
void install_x11_error_handler();

// A connection that lives on its own thread (an overlay, the capture exclusion): when its X server
// goes away, Xlib reports the broken connection and leaves it unusable instead of ending the
// process (its default on such an error); the connection's owner sees the server gone and stops.
// Installs, once, the process's handler of broken connections, which logs the server's name and
// leaves the ending to each connection's exit handler (the other connections still end the process).
void survive_server_loss(_XDisplay* display);

// Whether the X server closed or reset the connection: nothing more will come from it.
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
