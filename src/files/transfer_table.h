// The in-memory table of registered file transfers: a caller registers a transfer, reports chunks
// by index and length, marks it completed, cancelled or failed, and reads progress snapshots (64
// KiB chunk counts and a mean speed). The table moves no bytes and touches no file.
//
// Thread: any; every operation holds the table's one lock until its snapshot is built. Start-up
// manages the process's table on the system clock; the commands read it from their invocation.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/invocation.h"
#include "platform/clock.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace files {

enum class TransferDirection { Upload, Download };
enum class TransferStatus { Pending, InProgress, Completed, Failed, Cancelled };

struct TransferProgress {
  std::string transfer_id;
  std::uint64_t bytes_transferred = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t chunks_transferred = 0;
  std::uint32_t total_chunks = 0;
  TransferStatus status = TransferStatus::Pending;
  std::uint64_t speed_bps = 0;
  bool operator==(const TransferProgress&) const = default;
};

struct NewTransfer {
  std::string transfer_id;
  std::string filename;
  std::uint64_t file_size = 0;
  std::string mime_type;
  TransferDirection direction = TransferDirection::Upload;
};

class TransferTable {
 public:
  static constexpr std::size_t kMaxConcurrent = 3;

  explicit TransferTable(Clock& clock) : clock_(clock) {}
  // Only while registering, before any other thread can reach it; the lock is not moved.
  TransferTable(TransferTable&& other) noexcept
      : clock_(other.clock_), rows_(std::move(other.rows_)) {}

  Result<TransferProgress> start(NewTransfer transfer);
  // Sets (does not add) the byte count to chunk_index * 64 KiB + chunk_len.
  Result<TransferProgress> process_chunk(const std::string& id, std::uint32_t chunk_index,
                                         std::uint64_t chunk_len);
  Result<TransferProgress> complete(const std::string& id);
  Result<TransferProgress> cancel(const std::string& id);
  Result<TransferProgress> mark_failed(const std::string& id, std::string error);
  Result<TransferProgress> progress(const std::string& id);
  std::vector<TransferProgress> active();
  // Removes the finished rows.
  void cleanup();

 private:
  struct Row {
    NewTransfer info;
    TransferStatus status = TransferStatus::InProgress;
    std::uint64_t bytes_transferred = 0;
    std::uint64_t start_time_ms = 0;
    std::uint64_t last_update_ms = 0;
    std::optional<std::string> error;
  };

  Row* find(const std::string& id);
  TransferProgress snapshot(const Row& row);

  Clock& clock_;
  std::mutex mu_;
  std::vector<Row> rows_;  // in the order of registration
};

// Commands over the managed table.
void start_file_transfer(framework::Invocation inv);
void process_file_chunk(framework::Invocation inv);
void complete_file_transfer(framework::Invocation inv);
void cancel_file_transfer(framework::Invocation inv);
void fail_file_transfer(framework::Invocation inv);
void get_transfer_progress(framework::Invocation inv);
void get_active_transfers(framework::Invocation inv);
void cleanup_transfers(framework::Invocation inv);

}  // namespace files

template <>
struct jsonio::Enum<files::TransferDirection> {
  static constexpr std::array kVariants = {
      jsonio::variant("Upload", files::TransferDirection::Upload),
      jsonio::variant("Download", files::TransferDirection::Download)};
};

template <>
struct jsonio::Enum<files::TransferStatus> {
  static constexpr std::array kVariants = {
      jsonio::variant("Pending", files::TransferStatus::Pending),
      jsonio::variant("InProgress", files::TransferStatus::InProgress),
      jsonio::variant("Completed", files::TransferStatus::Completed),
      jsonio::variant("Failed", files::TransferStatus::Failed),
      jsonio::variant("Cancelled", files::TransferStatus::Cancelled)};
};

template <>
struct jsonio::Struct<files::TransferProgress> {
  static constexpr std::string_view kName = "TransferProgress";
  static constexpr auto kFields =
      std::tuple{jsonio::field("transfer_id", &files::TransferProgress::transfer_id),
                 jsonio::field("bytes_transferred", &files::TransferProgress::bytes_transferred),
                 jsonio::field("total_bytes", &files::TransferProgress::total_bytes),
                 jsonio::field("chunks_transferred", &files::TransferProgress::chunks_transferred),
                 jsonio::field("total_chunks", &files::TransferProgress::total_chunks),
                 jsonio::field("status", &files::TransferProgress::status),
                 jsonio::field("speed_bps", &files::TransferProgress::speed_bps)};
};
