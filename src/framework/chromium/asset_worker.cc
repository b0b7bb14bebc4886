#include "framework/chromium/asset_worker.h"

#include <utility>

#include "platform/base64.h"

namespace framework {

AssetWorker::AssetWorker(const AssetServer& assets, std::function<void()> ready)
    : assets_(assets),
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

void AssetWorker::work(std::stop_token stop) {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !requests_.empty(); })) return;
      request = std::move(requests_.front());
      requests_.pop_front();
    }
    Answer answer{std::move(request.session), std::move(request.request_id),
                  assets_.serve(request.url), {}};
    answer.body_base64 = base64_encode(answer.response.body);
    std::string().swap(answer.response.body);
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    ready_();
  }
}

}  // namespace framework
