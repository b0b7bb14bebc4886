#include "framework/chromium/asset_worker.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "framework/origins.h"
#include "platform/base64.h"

namespace framework {
namespace {

// What is kept stays well above every page's scripts together (about 4 MB), and bounded whatever
// URLs pages ask for.
constexpr std::size_t kKeptCap = 32 * 1024 * 1024;

std::string without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Answers with a fresh nonce (pages under a policy) differ each time; failures are cheap.
bool same_each_time(const HttpResponse& r) {
  return r.status == 200 && std::ranges::none_of(r.headers, [](const auto& h) {
           return h.first == "Content-Security-Policy";
         });
}

// The URLs of the application origin a page's markup names in src="/..." and href="/...".
std::vector<std::string> linked_urls(std::string_view html) {
  std::vector<std::string> urls;
  for (const std::string_view attribute : {" src=\"/", " href=\"/"}) {
    for (std::size_t at = html.find(attribute); at != std::string_view::npos;
         at = html.find(attribute, at + 1)) {
      const std::size_t start = at + attribute.size() - 1;
      const std::size_t end = html.find('"', start);
      if (end == std::string_view::npos) break;
      urls.push_back(std::string(kAppOrigin) + std::string(html.substr(start, end - start)));
    }
  }
  return urls;
}

}  // namespace

AssetWorker::AssetWorker(const AssetServer& assets, std::string first_page,
                         std::function<void()> ready)
    : assets_(assets),
      first_page_(std::move(first_page)),
      ready_(std::move(ready)),
      thread_("asset-server", [this](std::stop_token stop) { work(stop); }) {}

AssetWorker::~AssetWorker() {
  thread_.request_stop();
  wake_.notify_all();
}

void AssetWorker::serve(std::string session, std::string request_id, std::string url) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({std::move(session), std::move(request_id), std::move(url)});
  }
  wake_.notify_one();
}

std::vector<AssetWorker::Answer> AssetWorker::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(answers_, {});
}

std::shared_ptr<const AssetWorker::Made> AssetWorker::answer_for(const std::string& url) {
  std::string key = without_query(url);
  if (const auto it = kept_.find(key); it != kept_.end()) return it->second;
  auto made = std::make_shared<Made>();
  made->response = assets_.serve(url);
  std::string body = std::exchange(made->response.body, {});
  const bool keep = same_each_time(made->response) && kept_bytes_ + body.size() <= kKeptCap;
  if (keep && body.size() >= kLargeBody) {
    made->bytes = std::make_shared<const Bytes>(body.begin(), body.end());
  } else {
    made->body_base64 = base64_encode(body);
  }
  if (!keep) return made;
  kept_bytes_ += body.size();
  return kept_.emplace(std::move(key), std::move(made)).first->second;
}

void AssetWorker::work(std::stop_token stop) {
  // What the first page links to, made ahead while nothing is asked.
  std::deque<std::string> ahead;
  if (!first_page_.empty()) {
    const HttpResponse page = assets_.serve(first_page_);
    if (page.status == 200) std::ranges::move(linked_urls(page.body), std::back_inserter(ahead));
  }
  for (;;) {
    std::optional<Request> request;
    {
      std::unique_lock lock(mutex_);
      if (ahead.empty() && !wake_.wait(lock, stop, [this] { return !requests_.empty(); })) return;
      if (stop.stop_requested()) return;
      if (!requests_.empty()) {
        request = std::move(requests_.front());
        requests_.pop_front();
      }
    }
    if (!request) {
      (void)answer_for(ahead.front());
      ahead.pop_front();
      continue;
    }
    Answer answer{std::move(request->session), std::move(request->request_id),
                  answer_for(request->url)};
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    ready_();
  }
}

}  // namespace framework
