// How a page call is read, whichever road brought it (an intercepted fetch, the WebSocket road
// of page calls, the fake backend): its command name, its key, its body with the limits on its
// size and depth, and the argument-error texts a call whose body cannot be read is answered with;
// and how its JSON reply is written. The roads keep only their own framing.
//
// Thread: any (plain functions).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"

namespace framework {

// The largest body a page call may carry: the largest clipboard image a page hands over (50 MiB)
// in base64, with room to spare. A larger body is refused before it is decoded or parsed. How deep
// a JSON body may nest is the strict reader's bound (kMaxJsonNesting).
inline constexpr std::size_t kMaxCallBodyBytes = 70 * 1024 * 1024;

// The argument by which a page says that a call is made on a technician's behalf, and which one
// (absent on the page's own calls and the person's). Set by the page's own code, never taken
// from what a technician sends: the roads and the program's bounds count such calls apart.
inline constexpr std::string_view kRequesterArgument = "requester";

// The value of `body`'s requester argument; empty when the call is not made for a technician.
std::string_view call_requester(const Body& body);

// A fetched call's address: "http://ipc.localhost/<command, URI-encoded>?k=<key>", with "&raw=1"
// when its body is raw bytes rather than JSON.
struct CallAddress {
  std::string command;
  std::string key;
  bool raw = false;
};

// The call that `url` addresses; none when it is not an address of the IPC origin.
std::optional<CallAddress> read_call_address(std::string_view url);

// A command name as the bridge writes it in an address or a frame (URI-encoded).
std::string read_call_name(std::string_view encoded);

// "invalid args for command `<command>`: invalid length <size>, expected a body of at most
// <kMaxCallBodyBytes> bytes"
std::string body_too_large_text(std::string_view command, std::size_t size);
// The same text with "{command}" and "{size}" left to fill in, for the bridge, which refuses such
// a body itself rather than send it.
std::string body_too_large_pattern();

// Reads the body of a call to `command` (JSON text, or raw bytes when `raw`) into `body`; when it
// cannot be read (too large, not JSON, nested too deep, a key given twice) answers the
// argument-error text the call gets instead.
std::optional<std::string> read_call_body(std::string_view command, std::string_view text, bool raw,
                                          Body& body);

// Appends the JSON text of a reply to `out`, as nlohmann's dump() writes it (no indent, text
// written as UTF-8, invalid sequences replaced). A text of printable ASCII without a quote or a
// backslash, such as a file chunk's base64, needs no escaping and is copied as it stands.
void append_reply_json(std::string& out, const Json& reply);

}  // namespace framework
