#include "admin/inventory.h"

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "command/reply.h"
#include "admin/char_count.h"

namespace admin {
namespace {

std::atomic<bool> inventory_busy{false};

}  // namespace

std::string limit_inventory_text(std::string text) {
  const std::size_t chars = utf8_scalar_count(text);
  if (chars <= kInventoryMaxChars) return text;
  return fmt::format(R"({{"__truncated":true,"chars_over":{}}})", chars - kInventoryMaxChars);
}

Result<std::string> run_inventory(const InventorySources& sources) {
  bool idle = false;
  if (!inventory_busy.compare_exchange_strong(idle, true)) {
    return fail("Un inventaire est déjà en cours.");
  }
  struct Release {
    ~Release() { inventory_busy.exchange(false); }
  } release;
  return limit_inventory_text(inventory_json(collect_inventory_sections(sources)));
}

void collect_inventory(framework::Invocation inv) {
  command::reply(inv, run_inventory(machine_inventory_sources()));
}

}  // namespace admin
