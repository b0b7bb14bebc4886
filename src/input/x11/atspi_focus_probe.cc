#include "input/x11/atspi_focus_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>

#include "input/x11/x_window_properties.h"
#include "platform/x11_display.h"

namespace input {
namespace {

// How long one AT-SPI call may wait for an application, so that a hung one cannot hold the
// thread; the second value is the allowance of an application that is just starting.
constexpr int kAtspiTimeoutMs = 300;
constexpr int kAtspiStartupTimeoutMs = 1000;

template <class T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

void clear(GError*& error) {
  if (error != nullptr) g_error_free(error);
  error = nullptr;
}

// Whether an accessibility bus can be reached at all: atspi_init cannot be retried once it has
// failed, so it is called only when a session bus or the display's bus address is announced.
bool accessibility_bus_announced(Display* d) {
  if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      session != nullptr && *session != '\0') {
    return true;
  }
  return x_has_property(d, DefaultRootWindow(d), "AT_SPI_BUS");
}

class AtspiFocusProbe final : public FocusProbe {
 public:
  // `connection` open; used on this probe's thread alone, so its lock is not taken.
  AtspiFocusProbe(std::unique_ptr<X11Display> connection, Display* display)
      : connection_(std::move(connection)), display_(display) {}

  bool caret() override { return false; }

  std::optional<FocusedElement> focused_element() override {
    const std::optional<pid_t> pid = foreground_pid();
    if (!pid || !ensure_atspi()) return std::nullopt;
    GRef<AtspiAccessible> app = application_of(*pid);
    if (!app) return std::nullopt;
    GRef<AtspiAccessible> element = focused_in(app.get());
    if (!element) return std::nullopt;
    return describe(element.get());
  }

  bool foreground_elevated() override {
    const std::optional<pid_t> pid = foreground_pid();
    if (!pid) return false;
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(*pid);
    return ::stat(proc.c_str(), &st) == 0 && st.st_uid == 0;
  }

 private:
  std::optional<pid_t> foreground_pid() {
    Display* d = display_;
    const auto window =
        x_cardinal_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!window || *window == None) return std::nullopt;
    const auto pid =
        x_cardinal_property(d, static_cast<Window>(*window), "_NET_WM_PID", XA_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<pid_t>(*pid);
  }

  bool ensure_atspi() {
    if (atspi_ready_) return true;
    if (!accessibility_bus_announced(display_)) return false;
    if (atspi_init() > 1) return false;
    atspi_set_timeout(kAtspiTimeoutMs, kAtspiStartupTimeoutMs);
    atspi_ready_ = true;
    return true;
  }

  static GRef<AtspiAccessible> application_of(pid_t pid) {
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    clear(error);
    for (gint i = 0; i < count; ++i) {
      GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
      clear(error);
      if (!app) continue;
      const guint app_pid = atspi_accessible_get_process_id(app.get(), &error);
      clear(error);
      if (static_cast<pid_t>(app_pid) == pid) return app;
    }
    return nullptr;
  }

  static GRef<AtspiAccessible> focused_in(AtspiAccessible* app) {
    GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(app));
    if (!collection) return nullptr;
    GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    const AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(states, focused);
    GRef<AtspiStateSet> set(atspi_state_set_new(states));
    g_array_free(states, TRUE);
    GRef<AtspiMatchRule> rule(atspi_match_rule_new(
        set.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(
        collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    clear(error);
    if (matches == nullptr) return nullptr;
    GRef<AtspiAccessible> first;
    for (guint i = 0; i < matches->len; ++i) {
      AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
      if (!first) {
        first.reset(match);
      } else {
        g_object_unref(match);
      }
    }
    g_array_free(matches, TRUE);
    return first;
  }

  static FocusedElement describe(AtspiAccessible* element) {
    FocusedElement out;
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(element, &error);
    if (error == nullptr) out.control = focus_control_for_atspi_role(role);
    clear(error);
    if (GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element));
        editable) {
      out.value_pattern = true;
      GRef<AtspiStateSet> states(atspi_accessible_get_state_set(element));
      out.value_writable = states && atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
    }
    out.text_pattern = GRef<AtspiText>(atspi_accessible_get_text_iface(element)) != nullptr;
    return out;
  }

  std::unique_ptr<X11Display> connection_;
  Display* display_;
  bool atspi_ready_ = false;
};

}  // namespace

FocusControl focus_control_for_atspi_role(int role) {
  switch (static_cast<AtspiRole>(role)) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
      return FocusControl::Edit;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
      return FocusControl::Document;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
      return FocusControl::Pane;
    default:
      return FocusControl::Other;
  }
}

std::unique_ptr<FocusProbe> open_atspi_focus_probe() {
  auto connection = std::make_unique<X11Display>();
  auto display = connection->display();
  if (!display) return nullptr;
  return std::make_unique<AtspiFocusProbe>(std::move(connection), *display);
}

}  // namespace input
