#include "supervisor_pipe/cpu_temp.h"

#include <bit>
#include <cmath>
#include <memory>

#include "platform/named_thread.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/pipe_client.h"
#include "supervisor_pipe/supervisor_link.h"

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

namespace {

CpuTempCache& process_cache() {
  static CpuTempCache cache;
  return cache;
}

// The refresh ends on its own within its exchange limits; nothing waits for it at exit.
bool start_refresh_thread(std::function<void()> body) {
  return try_spawn_detached("cpu-temp", std::move(body));
}

}  // namespace

void start_cpu_temp_refresh() {
  static const std::shared_ptr<PipeConnector> connector = process_supervisor_link().connector;
  start_cpu_temp_refresh(process_cache(), *connector, start_refresh_thread);
}

std::optional<float> read_cpu_temp_cache() {
  return process_cache().read();
}

}  // namespace supervisor_pipe
