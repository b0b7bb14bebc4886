// The supervisor frame conventions shared by every pipe: 4-byte ASCII magics, little-endian
// integers, texts as a u32 byte length and that many bytes, byte blocks with a cap checked before
// the body is read. A request is built whole in one buffer and written at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "supervisor_pipe/pipe_stream.h"

namespace supervisor_pipe {

inline constexpr std::string_view kWriteFailed = "WriteFile: {}";
inline constexpr std::string_view kWriteClosed = "pipe fermé (write 0)";
inline constexpr std::string_view kReadFailed = "ReadFile: {}";
inline constexpr std::string_view kReadClosed = "pipe fermé (EOF)";
inline constexpr std::string_view kBadMagic = "magic réponse invalide";
inline constexpr std::string_view kFrameTooLarge = "trame trop volumineuse";
inline constexpr std::string_view kReplyTooLarge = "réponse trop volumineuse";

void append_u8(std::string& out, std::uint8_t v);
void append_u32(std::string& out, std::uint32_t v);
void append_i32(std::string& out, std::int32_t v);
void append_u64(std::string& out, std::uint64_t v);
// u32 byte length, then the bytes; the caller keeps texts under 4 GiB.
void append_text(std::string& out, std::string_view bytes);

std::uint32_t decode_u32(std::string_view four_bytes);
std::uint64_t decode_u64(std::string_view eight_bytes);

// Exactly `count` bytes: "ReadFile: {}" when a read fails, "pipe fermé (EOF)" when the stream
// ends first. A count of 0 reads nothing.
Result<std::string> read_reply_exact(PipeStream& pipe, std::size_t count);
Result<std::uint8_t> read_u8(PipeStream& pipe);
Result<std::uint32_t> read_u32(PipeStream& pipe);
Result<std::int32_t> read_i32(PipeStream& pipe);
Result<std::uint64_t> read_u64(PipeStream& pipe);
// A u32 length and that many bytes; a length above `cap` fails with `too_large` before any of the
// body is read. A length equal to the cap is accepted.
Result<std::string> read_pipe_frame(PipeStream& pipe, std::uint32_t cap,
                                    std::string_view too_large = kFrameTooLarge);
// The 4 reply-magic bytes, compared exactly: "magic réponse invalide" when they differ.
Result<void> expect_magic(PipeStream& pipe, std::string_view magic);

// Writes every byte: "WriteFile: {}" when a write fails, "pipe fermé (write 0)" when one writes
// nothing.
Result<void> write_request_frame(PipeStream& pipe, std::string_view frame);

}  // namespace supervisor_pipe
