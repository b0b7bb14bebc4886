#include "files/transfer_table.h"

#include <cmath>
#include <limits>
#include <utility>

#include "command/args.h"
#include "command/reply.h"

namespace files {
namespace {

constexpr std::uint64_t kChunkBytes = 65'536;

// Chunks of 64 KiB, a started one counting whole, kept to 32 bits.
std::uint32_t chunk_count(std::uint64_t bytes) {
  // (bytes + 65535) >> 16 without the 64-bit sum overflowing near the top of the range.
  return static_cast<std::uint32_t>((bytes >> 16) + ((bytes & (kChunkBytes - 1)) != 0 ? 1 : 0));
}

bool finished(TransferStatus s) {
  return s == TransferStatus::Completed || s == TransferStatus::Failed ||
         s == TransferStatus::Cancelled;
}

std::uint64_t mean_speed(std::uint64_t bytes, std::uint64_t now, std::uint64_t start) {
  double seconds = static_cast<double>(now - start) / 1000.0;
  if (seconds < 1.0) seconds = 1.0;
  const double speed = static_cast<double>(bytes) / seconds;
  if (!(speed >= 0.0)) return 0;
  // 2^64 as a double; anything at or above it saturates.
  if (speed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

Error not_found() {
  return Error{0, "Transfer not found"};
}

}  // namespace

TransferTable::Row* TransferTable::find(const std::string& id) {
  for (auto& row : rows_) {
    if (row.info.transfer_id == id) return &row;
  }
  return nullptr;
}

TransferProgress TransferTable::snapshot(const Row& row) {
  return TransferProgress{
      .transfer_id = row.info.transfer_id,
      .bytes_transferred = row.bytes_transferred,
      .total_bytes = row.info.file_size,
      .chunks_transferred = chunk_count(row.bytes_transferred),
      .total_chunks = chunk_count(row.info.file_size),
      .status = row.status,
      .speed_bps = mean_speed(row.bytes_transferred, clock_.now_ms(), row.start_time_ms),
  };
}

Result<TransferProgress> TransferTable::start(NewTransfer transfer) {
  std::lock_guard lock(mu_);
  std::size_t in_progress = 0;
  for (const auto& row : rows_) in_progress += row.status == TransferStatus::InProgress;
  if (in_progress >= kMaxConcurrent) return fail("Maximum concurrent transfers reached");
  if (find(transfer.transfer_id) != nullptr) return fail("Transfer ID already exists");
  const std::uint64_t now = clock_.now_ms();
  rows_.push_back(Row{.info = std::move(transfer),
                      .status = TransferStatus::InProgress,
                      .bytes_transferred = 0,
                      .start_time_ms = now,
                      .last_update_ms = now,
                      .error = std::nullopt});
  return snapshot(rows_.back());
}

Result<TransferProgress> TransferTable::process_chunk(const std::string& id,
                                                      std::uint32_t chunk_index,
                                                      std::uint64_t chunk_len) {
  std::lock_guard lock(mu_);
  Row* row = find(id);
  if (row == nullptr) return std::unexpected(not_found());
  row->bytes_transferred = std::uint64_t{chunk_index} * kChunkBytes + chunk_len;
  row->last_update_ms = clock_.now_ms();
  if (row->bytes_transferred >= row->info.file_size) row->status = TransferStatus::Completed;
  return snapshot(*row);
}

Result<TransferProgress> TransferTable::complete(const std::string& id) {
  std::lock_guard lock(mu_);
  Row* row = find(id);
  if (row == nullptr) return std::unexpected(not_found());
  row->status = TransferStatus::Completed;
  row->bytes_transferred = row->info.file_size;
  return snapshot(*row);
}

Result<TransferProgress> TransferTable::cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  Row* row = find(id);
  if (row == nullptr) return std::unexpected(not_found());
  row->status = TransferStatus::Cancelled;
  return snapshot(*row);
}

Result<TransferProgress> TransferTable::mark_failed(const std::string& id, std::string error) {
  std::lock_guard lock(mu_);
  Row* row = find(id);
  if (row == nullptr) return std::unexpected(not_found());
  row->status = TransferStatus::Failed;
  row->error = std::move(error);
  return snapshot(*row);
}

Result<TransferProgress> TransferTable::progress(const std::string& id) {
  std::lock_guard lock(mu_);
  Row* row = find(id);
  if (row == nullptr) return std::unexpected(not_found());
  return snapshot(*row);
}

std::vector<TransferProgress> TransferTable::active() {
  std::lock_guard lock(mu_);
  std::vector<TransferProgress> out;
  for (const auto& row : rows_) {
    if (row.status == TransferStatus::InProgress) out.push_back(snapshot(row));
  }
  return out;
}

void TransferTable::cleanup() {
  std::lock_guard lock(mu_);
  std::erase_if(rows_, [](const Row& row) { return finished(row.status); });
}

void start_file_transfer(framework::Invocation inv) {
  command::Args args(inv);
  auto* table = args.state<TransferTable>("transfers");
  if (!table) return;
  auto id = args.required<std::string>("transferId");
  if (!id) return;
  auto filename = args.required<std::string>("filename");
  if (!filename) return;
  auto size = args.required<std::uint64_t>("fileSize");
  if (!size) return;
  auto mime = args.required<std::string>("mimeType");
  if (!mime) return;
  auto direction = args.required<TransferDirection>("direction");
  if (!direction) return;
  command::reply(inv, table->start(NewTransfer{.transfer_id = std::move(*id),
                                               .filename = std::move(*filename),
                                               .file_size = *size,
                                               .mime_type = std::move(*mime),
                                               .direction = *direction}));
}

void process_file_chunk(framework::Invocation inv) {
  command::Args args(inv);
  auto* table = args.state<TransferTable>("transfers");
  if (!table) return;
  auto id = args.required<std::string>("transferId");
  if (!id) return;
  auto index = args.required<std::uint32_t>("chunkIndex");
  if (!index) return;
  // Read so that a malformed value is refused; the count itself is not used.
  if (!args.required<std::uint32_t>("totalChunks")) return;
  auto data = args.required<std::vector<std::uint8_t>>("data");
  if (!data) return;
  command::reply(inv, table->process_chunk(*id, *index, data->size()));
}

namespace {

// The commands that take the id alone.
template <Result<TransferProgress> (TransferTable::*Op)(const std::string&)>
void by_id(framework::Invocation& inv) {
  command::Args args(inv);
  auto* table = args.state<TransferTable>("transfers");
  if (!table) return;
  auto id = args.required<std::string>("transferId");
  if (!id) return;
  command::reply(inv, (table->*Op)(*id));
}

}  // namespace

void complete_file_transfer(framework::Invocation inv) {
  by_id<&TransferTable::complete>(inv);
}
void cancel_file_transfer(framework::Invocation inv) {
  by_id<&TransferTable::cancel>(inv);
}
void get_transfer_progress(framework::Invocation inv) {
  by_id<&TransferTable::progress>(inv);
}

void fail_file_transfer(framework::Invocation inv) {
  command::Args args(inv);
  auto* table = args.state<TransferTable>("transfers");
  if (!table) return;
  auto id = args.required<std::string>("transferId");
  if (!id) return;
  auto error = args.required<std::string>("error");
  if (!error) return;
  command::reply(inv, table->mark_failed(*id, std::move(*error)));
}

void get_active_transfers(framework::Invocation inv) {
  command::Args args(inv);
  auto* table = args.state<TransferTable>("transfers");
  if (!table) return;
  command::reply(inv, table->active());
}

void cleanup_transfers(framework::Invocation inv) {
  command::Args args(inv);
  auto* table = args.state<TransferTable>("transfers");
  if (!table) return;
  table->cleanup();
  command::reply_json(inv, nullptr);
}

}  // namespace files
