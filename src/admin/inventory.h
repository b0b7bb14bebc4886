// The inventory command: one inventory at a time, written as compact JSON, answered as the
// truncation marker when longer than 180,000 characters.
//
// Thread: the command runs on the asynchronous runtime's blocking pool; the collection waits
// on nine child processes for up to 40 s and must not hold up the page calls.
#pragma once

#include <cstddef>
#include <string>

#include "admin/inventory_collection.h"
#include "framework/invocation.h"
#include "platform/result.h"

namespace admin {

inline constexpr std::size_t kInventoryMaxChars = 180'000;

// The text as it is when it holds at most 180,000 characters (Unicode scalar values), else
// {"__truncated":true,"chars_over":N} with N the characters beyond.
std::string limit_inventory_text(std::string text);

// Collects and writes one inventory; "Un inventaire est déjà en cours." while another runs.
Result<std::string> run_inventory(const InventorySources& sources);

void collect_inventory(framework::Invocation inv);

}  // namespace admin
