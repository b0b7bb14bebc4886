// The navigation rules of a window, without a browser: each row is what the browser reports of a
// window's frames, in order, and what the rules answer to each report.
#include "framework/chromium/window_navigation.h"

#include <gtest/gtest.h>

#include <vector>

namespace framework {
namespace {

constexpr const char* kApp = "http://app.localhost/index.html";

struct Step {
  enum Kind { Commit, Started, Stopped, Requested, RequestedElsewhere, Reload, Refused, Unload };
  Kind kind;
  std::string frame = "F";  // the main frame's id unless a row says otherwise
  std::string url = kApp;
};

// What the rules answer to one report ("" when they answer nothing).
std::string take(WindowNavigation& nav, const Step& s) {
  switch (s.kind) {
    case Step::Commit:
      switch (nav.committed(s.frame, s.url)) {
        case WindowNavigation::Commit::Stands: return "stands";
        case WindowNavigation::Commit::OnApp: return "on app";
        case WindowNavigation::Commit::SentBack: return "sent back";
      }
      return "?";
    case Step::Started: nav.started(s.frame); return "";
    case Step::Stopped: nav.stopped(s.frame); return "";
    case Step::Requested: nav.requested(s.frame, true); return "";
    case Step::RequestedElsewhere: nav.requested(s.frame, false); return "";
    case Step::Reload: nav.reloading(); return "";
    case Step::Refused: return nav.refused(s.frame) ? "reload" : "kept";
    case Step::Unload:
      return nav.unload_question() == WindowNavigation::Unload::Navigate ? "navigate" : "close";
  }
  return "?";
}

TEST(WindowNavigation, Table) {
  using S = Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"the close button", {{S::Commit}, {S::Unload}}, {"on app", "close"}},
      {"a reload key", {{S::Commit}, {S::Started}, {S::Unload}}, {"on app", "", "navigate"}},
      {"a reload of ours", {{S::Commit}, {S::Reload}, {S::Unload}}, {"on app", "", "navigate"}},
      {"the page leaving its document",
       {{S::Commit}, {S::Requested}, {S::Unload}},
       {"on app", "", "navigate"}},
      {"a page asking for another window",
       {{S::Commit}, {S::RequestedElsewhere}, {S::Unload}},
       {"on app", "", "close"}},
      {"a frame inside the page navigating",
       {{S::Commit}, {S::Started, "child"}, {S::Requested, "child"}, {S::Unload}},
       {"on app", "", "", "close"}},
      {"one question per navigation",
       {{S::Commit}, {S::Started}, {S::Unload}, {S::Unload}},
       {"on app", "", "navigate", "close"}},
      {"a navigation cancelled at its question",
       {{S::Commit}, {S::Requested}, {S::Started}, {S::Stopped}, {S::Unload}},
       {"on app", "", "", "", "close"}},
      {"a commit ends the navigation that made it",
       {{S::Commit}, {S::Started}, {S::Commit}, {S::Unload}},
       {"on app", "", "on app", "close"}},
      {"a refused document: the page loads again, its question is a navigation",
       {{S::Commit}, {S::Refused}, {S::Unload}},
       {"on app", "reload", "navigate"}},
      {"a refused document in a frame inside the page",
       {{S::Commit}, {S::Refused, "child"}, {S::Unload}},
       {"on app", "kept", "close"}},
      {"the first blank page before the application",
       {{S::Commit, "F", "data:text/html,<title>first</title>"}, {S::Commit}},
       {"stands", "on app"}},
      {"leaving the application",
       {{S::Commit}, {S::Commit, "F", "about:blank"}, {S::Commit}},
       {"on app", "sent back", "on app"}},
      {"a main frame that changed its id",
       {{S::Commit}, {S::Commit, "G"}, {S::Started, "F"}, {S::Unload}, {S::Started, "G"},
        {S::Unload}},
       {"on app", "on app", "", "close", "", "navigate"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WindowNavigation nav("F");
    std::vector<std::string> got;
    for (const auto& s : c.steps) got.push_back(take(nav, s));
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace framework
