#include "supervisor_pipe/frame.h"

#include <fmt/format.h>

namespace supervisor_pipe {

namespace {

template <class T>
void append_le(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i) & 0xFF));
  }
}

template <class T>
T decode_le(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return static_cast<T>(v);
}

std::unexpected<Error> with_system_text(std::string_view tmpl, const Error& e) {
  return fail(fmt::format(fmt::runtime(tmpl), e.text), e.code);
}

}  // namespace

void append_u8(std::string& out, std::uint8_t v) {
  out.push_back(static_cast<char>(v));
}
void append_u32(std::string& out, std::uint32_t v) {
  append_le(out, v);
}
void append_i32(std::string& out, std::int32_t v) {
  append_le(out, static_cast<std::uint32_t>(v));
}
void append_u64(std::string& out, std::uint64_t v) {
  append_le(out, v);
}

void append_text(std::string& out, std::string_view bytes) {
  append_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

std::uint32_t decode_u32(std::string_view four_bytes) {
  return decode_le<std::uint32_t>(four_bytes);
}
std::uint64_t decode_u64(std::string_view eight_bytes) {
  return decode_le<std::uint64_t>(eight_bytes);
}

Result<std::string> read_reply_exact(PipeStream& pipe, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    auto n = pipe.read_some(bytes.data() + filled, count - filled);
    if (!n) return with_system_text(kReadFailed, n.error());
    if (*n == 0) return fail(std::string(kReadClosed));
    filled += *n;
  }
  return bytes;
}

Result<std::uint8_t> read_u8(PipeStream& pipe) {
  auto b = read_reply_exact(pipe, 1);
  if (!b) return std::unexpected(b.error());
  return static_cast<std::uint8_t>((*b)[0]);
}

Result<std::uint32_t> read_u32(PipeStream& pipe) {
  auto b = read_reply_exact(pipe, 4);
  if (!b) return std::unexpected(b.error());
  return decode_u32(*b);
}

Result<std::int32_t> read_i32(PipeStream& pipe) {
  auto v = read_u32(pipe);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::int32_t>(*v);
}

Result<std::uint64_t> read_u64(PipeStream& pipe) {
  auto b = read_reply_exact(pipe, 8);
  if (!b) return std::unexpected(b.error());
  return decode_u64(*b);
}

Result<std::string> read_pipe_frame(PipeStream& pipe, std::uint32_t cap,
                                    std::string_view too_large) {
  auto length = read_u32(pipe);
  if (!length) return std::unexpected(length.error());
  if (*length > cap) return fail(std::string(too_large));
  return read_reply_exact(pipe, *length);
}

Result<void> expect_magic(PipeStream& pipe, std::string_view magic) {
  auto got = read_reply_exact(pipe, magic.size());
  if (!got) return std::unexpected(got.error());
  if (*got != magic) return fail(std::string(kBadMagic));
  return {};
}

Result<void> write_request_frame(PipeStream& pipe, std::string_view frame) {
  while (!frame.empty()) {
    auto n = pipe.write_some(frame);
    if (!n) return with_system_text(kWriteFailed, n.error());
    if (*n == 0) return fail(std::string(kWriteClosed));
    frame.remove_prefix(*n);
  }
  return {};
}

}  // namespace supervisor_pipe
