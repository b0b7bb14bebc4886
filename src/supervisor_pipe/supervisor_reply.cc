#include "supervisor_pipe/supervisor_reply.h"

#include "platform/utf8.h"

namespace supervisor_pipe {

Result<SupervisorStatusReply> read_status_reply(PipeStream& pipe, std::string_view magic,
                                                std::uint32_t cap, std::string_view too_large) {
  if (auto m = expect_magic(pipe, magic); !m) return std::unexpected(m.error());
  auto status = read_u32(pipe);
  if (!status) return std::unexpected(status.error());
  auto text = read_pipe_frame(pipe, cap, too_large);
  if (!text) return std::unexpected(text.error());
  return SupervisorStatusReply{*status, to_valid_utf8(*text)};
}

Result<SupervisorStatusReply> exchange_status(PipeStream& pipe, std::string_view request,
                                              std::string_view magic, std::uint32_t cap,
                                              std::string_view too_large) {
  if (auto w = write_request_frame(pipe, request); !w) return std::unexpected(w.error());
  return read_status_reply(pipe, magic, cap, too_large);
}

Result<SupervisorOutputReply> read_output_reply(PipeStream& pipe, std::string_view magic) {
  if (auto m = expect_magic(pipe, magic); !m) return std::unexpected(m.error());
  auto exit = read_i32(pipe);
  if (!exit) return std::unexpected(exit.error());
  auto out = read_pipe_frame(pipe, kStdoutCap);
  if (!out) return std::unexpected(out.error());
  auto err = read_pipe_frame(pipe, kStderrCap);
  if (!err) return std::unexpected(err.error());
  return SupervisorOutputReply{*exit, to_valid_utf8(*out), to_valid_utf8(*err)};
}

}  // namespace supervisor_pipe
