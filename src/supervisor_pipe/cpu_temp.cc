#include "supervisor_pipe/cpu_temp.h"

#include <bit>
#include <cmath>
#include <memory>

#include "platform/named_thread.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/pipe_client.h"

namespace supervisor_pipe {

std::optional<float> CpuTempCache::read() const {
  std::lock_guard lock(mu_);
  return value_;
}

void CpuTempCache::store(std::optional<float> value) {
  std::lock_guard lock(mu_);
  value_ = value;
}

std::optional<float> ask_cpu_temperature(PipeConnector& connector) {
  auto pipe = open_supervisor_pipe(connector, kCpuTempPolicy);
  if (!pipe) return std::nullopt;
  if (!write_request_frame(**pipe, "CTQ1")) return std::nullopt;
  if (!expect_magic(**pipe, "CTR1")) return std::nullopt;
  auto presence = read_u8(**pipe);
  if (!presence) return std::nullopt;
  auto bits = read_u32(**pipe);
  if (!bits || *presence == 0) return std::nullopt;
  const float value = std::bit_cast<float>(*bits);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

void query_cpu_temperature(CpuTempCache& cache, PipeConnector& connector) {
  cache.store(ask_cpu_temperature(connector));
  cache.end();
}

void start_cpu_temp_refresh(CpuTempCache& cache, PipeConnector& connector,
                            const StartThread& start_thread) {
  if (!cache.try_begin()) return;
  if (!start_thread([&cache, &connector] { query_cpu_temperature(cache, connector); })) {
    cache.end();
  }
}

CpuTemperature::CpuTemperature(std::shared_ptr<PipeConnector> connector)
    : shared_(std::make_shared<Shared>()) {
  shared_->connector = std::move(connector);
}

void CpuTemperature::refresh() const {
  start_cpu_temp_refresh(shared_->cache, *shared_->connector,
                         [shared = shared_](std::function<void()> body) {
                           // The refresh ends on its own within its exchange limits; nothing
                           // waits for it at exit.
                           return try_spawn_detached("cpu-temp", [shared, body = std::move(body)] {
                             body();
                           });
                         });
}

std::optional<float> CpuTemperature::read() const {
  return shared_->cache.read();
}

}  // namespace supervisor_pipe
