#include "files/transfer_table.h"

#include <gtest/gtest.h>

#include "files/files_fixture.h"
#include "platform/testing/fake_clock.h"

namespace files {
namespace {

using namespace std::chrono_literals;
using framework::Json;

NewTransfer transfer(std::string id, std::uint64_t size) {
  return NewTransfer{.transfer_id = std::move(id),
                     .filename = "a.bin",
                     .file_size = size,
                     .mime_type = "application/octet-stream",
                     .direction = TransferDirection::Upload};
}

TEST(TransferTable, ChunkCountsAndSpeed) {
  struct Case {
    std::string_view name;
    std::uint64_t size;
    std::uint32_t index;
    std::uint64_t len;
    std::chrono::milliseconds elapsed;
    TransferProgress want;
  };
  const Case kCases[] = {
      {"first bytes under a second",
       200'000,
       0,
       1,
       300ms,
       {"t", 1, 200'000, 1, 4, TransferStatus::InProgress, 1}},
      {"whole chunks",
       200'000,
       2,
       65'536,
       2'500ms,
       {"t", 196'608, 200'000, 3, 4, TransferStatus::InProgress, 78'643}},
      {"reaching the size completes",
       131'072,
       1,
       65'536,
       1'000ms,
       {"t", 131'072, 131'072, 2, 2, TransferStatus::Completed, 131'072}},
      {"beyond the size completes",
       10,
       0,
       11,
       0ms,
       {"t", 11, 10, 1, 1, TransferStatus::Completed, 11}},
      {"size beyond 32-bit chunk counts",
       1ull << 50,
       0,
       0,
       0ms,
       {"t", 0, 1ull << 50, 0, 0, TransferStatus::InProgress, 0}},
      {"largest index",
       ~0ull,
       0xFFFFFFFF,
       65'536,
       0ms,
       {"t", 1ull << 48, ~0ull, 0, 0, TransferStatus::InProgress, 1ull << 48}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    TransferTable table(clock);
    ASSERT_TRUE(table.start(transfer("t", c.size)));
    clock.advance(c.elapsed);
    auto got = table.process_chunk("t", c.index, c.len);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST(TransferTable, LimitIsTestedBeforeTheDuplicate) {
  FakeClock clock;
  TransferTable table(clock);
  for (auto id : {"a", "b", "c"}) ASSERT_TRUE(table.start(transfer(id, 10)));
  EXPECT_EQ(table.start(transfer("a", 10)).error().text, "Maximum concurrent transfers reached");
  EXPECT_EQ(table.start(transfer("d", 10)).error().text, "Maximum concurrent transfers reached");
  ASSERT_TRUE(table.cancel("b"));
  EXPECT_EQ(table.start(transfer("b", 10)).error().text, "Transfer ID already exists");
  ASSERT_TRUE(table.start(transfer("d", 10)));
}

TEST(TransferTable, FinishedStatesAndCleanup) {
  FakeClock clock;
  TransferTable table(clock);
  for (auto id : {"a", "b"}) ASSERT_TRUE(table.start(transfer(id, 1000)));
  ASSERT_TRUE(table.start(transfer("c", 1'000'000)));
  ASSERT_TRUE(table.process_chunk("a", 0, 10));
  EXPECT_EQ(table.mark_failed("a", "disque plein")->status, TransferStatus::Failed);
  // A failed row is completed again by a chunk that reaches the size.
  EXPECT_EQ(table.process_chunk("a", 0, 1000)->status, TransferStatus::Completed);
  EXPECT_EQ(table.cancel("a")->status, TransferStatus::Cancelled);
  auto done = table.complete("b");
  EXPECT_EQ(done->bytes_transferred, 1000u);
  EXPECT_EQ(done->status, TransferStatus::Completed);
  // A lower index lowers the count.
  ASSERT_TRUE(table.process_chunk("c", 3, 1));
  EXPECT_EQ(table.process_chunk("c", 0, 5)->bytes_transferred, 5u);

  const auto active = table.active();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].transfer_id, "c");
  table.cleanup();
  EXPECT_EQ(table.progress("a").error().text, "Transfer not found");
  EXPECT_EQ(table.progress("c")->status, TransferStatus::InProgress);
  for (auto r : {table.complete("x"), table.cancel("x"), table.mark_failed("x", "e"),
                 table.process_chunk("x", 0, 0)}) {
    EXPECT_EQ(r.error().text, "Transfer not found");
  }
}

TEST(TransferTable, CommandsReadTheirArgumentsStrictly) {
  FilesFixture f;
  const Json start = {{"transferId", "cmd-1"},
                      {"filename", "a.bin"},
                      {"fileSize", 70'000},
                      {"mimeType", "x/y"},
                      {"direction", "Download"}};
  EXPECT_EQ(
      f.call("start_file_transfer", start),
      "ok {\"transfer_id\":\"cmd-1\",\"bytes_transferred\":0,\"total_bytes\":70000,"
      "\"chunks_transferred\":0,\"total_chunks\":2,\"status\":\"InProgress\",\"speed_bps\":0}");
  auto lower = start;
  lower["direction"] = "download";
  lower["transferId"] = "cmd-2";
  EXPECT_TRUE(f.call("start_file_transfer", lower).starts_with("error invalid args `direction`"))
      << f.call("start_file_transfer", lower);
  const Json chunk = {
      {"transferId", "cmd-1"}, {"chunkIndex", 1}, {"totalChunks", 2}, {"data", {1, 2, 256}}};
  EXPECT_TRUE(f.call("process_file_chunk", chunk).starts_with("error invalid args `data`"));
  auto good = chunk;
  good["data"] = {1, 2, 255};
  EXPECT_TRUE(f.call("process_file_chunk", good)
                  .starts_with("ok {\"transfer_id\":\"cmd-1\",\"bytes_transferred\":65539,"));
  EXPECT_EQ(f.call("get_active_transfers", Json::object()).substr(0, 17), "ok [{\"transfer_id");
  EXPECT_NE(f.call("fail_file_transfer", {{"transferId", "cmd-1"}, {"error", "x"}})
                .find("\"status\":\"Failed\""),
            std::string::npos);
  EXPECT_EQ(f.call("cleanup_transfers", Json::object()), "ok null");
  EXPECT_EQ(f.call("get_transfer_progress", {{"transferId", "cmd-1"}}), "error Transfer not found");
}

}  // namespace
}  // namespace files
