#include "stub_supervisor/reply_encoder.h"

#include <bit>
#include <cstdint>
#include <optional>

#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/supervisor_names.h"
#include "supervisor_pipe/supervisor_reply.h"

namespace stub {

namespace {

namespace names = supervisor_pipe;
using json = nlohmann::json;

constexpr std::uint32_t kSecureFrameCap = 146'800'640;

Result<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return fail("raw_hex: odd length");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair(hex.substr(i, 2));
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return fail("raw_hex: not hexadecimal");
    }
    out.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  }
  return out;
}

// A text field of the reply: "<name>_hex" gives its bytes in hexadecimal (for bytes that are
// not UTF-8), else "<name>" gives the text.
Result<std::string> text_field(const json& reply, const std::string& name) {
  if (const auto hex = reply.find(name + "_hex"); hex != reply.end()) {
    return from_hex(hex->get<std::string>());
  }
  return reply.value(name, std::string());
}

// The text field, or its length one over `cap` with no body.
void append_text_or_oversize(std::string& out, const std::string& text, bool oversize,
                             std::uint32_t cap) {
  if (oversize) {
    supervisor_pipe::append_u32(out, cap + 1);
  } else {
    supervisor_pipe::append_text(out, text);
  }
}

void append_frames(std::string& out, std::string_view magic, const json& frames, bool oversize) {
  for (const auto& f : frames) {
    out.append(f.value("magic", std::string(magic)));
    const auto width = f.value("width", 1u), height = f.value("height", 1u);
    supervisor_pipe::append_u32(out, width);
    supervisor_pipe::append_u32(out, height);
    const std::uint32_t length = f.value("length", width * height * 4);
    if (oversize) {
      supervisor_pipe::append_u32(out, kSecureFrameCap + 1);
      return;
    }
    supervisor_pipe::append_u32(out, length);
    out.append(length, static_cast<char>(f.value("fill", 0u)));
  }
}

}  // namespace

std::optional<PipeReply> pipe_reply(std::string_view pipe) {
  if (pipe == names::kRunScriptPipe) return PipeReply{ReplyShape::Output, "TLR1"};
  if (pipe == names::kInstallAppPipe) return PipeReply{ReplyShape::Output, "TLO1"};
  if (pipe == names::kRebootPipe) return PipeReply{ReplyShape::Status, "RBR1"};
  if (pipe == names::kApproveUacPipe) return PipeReply{ReplyShape::Status, "TLAO"};
  if (pipe == names::kSessionAuditPipe) return PipeReply{ReplyShape::Status, "SAR1"};
  if (pipe == names::kHidAuditPipe) return PipeReply{ReplyShape::Status, "HAR1"};
  if (pipe == names::kPreloginConfigPipe) return PipeReply{ReplyShape::Status, "PCR1"};
  if (pipe == names::kCpuTempPipe) return PipeReply{ReplyShape::CpuTemp, "CTR1"};
  if (pipe == names::kSecureInputPipe) return PipeReply{ReplyShape::SecureInput, "TLIO"};
  if (pipe == names::kSecureFramesPipe) return PipeReply{ReplyShape::SecureFrames, "TLPS"};
  return std::nullopt;
}

json default_reply(ReplyShape shape) {
  switch (shape) {
    case ReplyShape::Status:
      return {{"status", 0}, {"text", ""}};
    case ReplyShape::Output:
      return {{"exit", 0}, {"stdout", ""}, {"stderr", ""}};
    case ReplyShape::CpuTemp:
      return json::object();
    case ReplyShape::SecureInput:
      return {{"status", 0}};
    case ReplyShape::SecureFrames:
      return {{"frames", json::array()}};
  }
  return json::object();
}

Result<std::string> encode_reply(std::string_view pipe, const json& reply) {
  const auto kind = pipe_reply(pipe);
  if (!kind) return fail("unknown pipe");
  if (reply.contains("raw_hex")) return from_hex(reply["raw_hex"].get<std::string>());
  const bool oversize = reply.value("oversize", false);
  const std::string magic = reply.value("magic", std::string(kind->magic));
  std::string out;
  try {
    if (kind->shape != ReplyShape::SecureFrames) out = magic;
    switch (kind->shape) {
      case ReplyShape::Status: {
        supervisor_pipe::append_u32(out, reply.value("status", 0u));
        const std::uint32_t cap = pipe == supervisor_pipe::kApproveUacPipe
                                      ? supervisor_pipe::kApprovalTextCap
                                      : supervisor_pipe::kStatusTextCap;
        auto text = text_field(reply, "text");
        if (!text) return text;
        append_text_or_oversize(out, *text, oversize, cap);
        break;
      }
      case ReplyShape::Output: {
        supervisor_pipe::append_i32(out, reply.value("exit", 0));
        auto out_text = text_field(reply, "stdout");
        auto err_text = text_field(reply, "stderr");
        if (!out_text) return out_text;
        if (!err_text) return err_text;
        append_text_or_oversize(out, *out_text, oversize, supervisor_pipe::kStdoutCap);
        if (!oversize) supervisor_pipe::append_text(out, *err_text);
        break;
      }
      case ReplyShape::CpuTemp: {
        const auto t = reply.find("temperature");
        const bool present = t != reply.end() && t->is_number();
        supervisor_pipe::append_u8(out, present ? 1 : 0);
        supervisor_pipe::append_u32(out,
                                    std::bit_cast<std::uint32_t>(present ? t->get<float>() : 0.0f));
        break;
      }
      case ReplyShape::SecureInput:
        supervisor_pipe::append_u32(out, reply.value("status", 0u));
        break;
      case ReplyShape::SecureFrames:
        append_frames(out, magic, reply.value("frames", json::array()), oversize);
        break;
    }
  } catch (const json::exception& e) {
    return fail(std::string("reply: ") + e.what());
  }
  return out;
}

}  // namespace stub
