#include "audio/pulse_client.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <charconv>
#include <list>

namespace audio {
namespace {

using std::chrono::steady_clock;

Error context_error(pa_context* c) {
  return pulse_error(c ? pa_context_errno(c) : PA_ERR_INTERNAL);
}

void signal_loop(pa_threaded_mainloop* loop) {
  pa_threaded_mainloop_signal(loop, 0);
}

// Holds the loop's lock, except on the loop's own thread, which runs every callback with it held
// already (and may not take it again).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop)
      : loop_(pa_threaded_mainloop_in_thread(loop) ? nullptr : loop) {
    if (loop_) pa_threaded_mainloop_lock(loop_);
  }
  ~LoopLock() {
    if (loop_) pa_threaded_mainloop_unlock(loop_);
  }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

struct Timer {
  pa_threaded_mainloop* loop = nullptr;
  bool expired = false;
};

void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* t = static_cast<Timer*>(userdata);
  t->expired = true;
  signal_loop(t->loop);
}

// Waits on the loop until `done` holds or the deadline passes. The caller holds the loop's lock
// exactly once (a wait releases it once, and the loop's thread must be able to take it).
Result<void> wait_locked(pa_threaded_mainloop* loop, pa_context* context,
                         const std::function<bool()>& done, Deadline deadline) {
  if (done()) return {};
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now());
  if (left.count() <= 0) return std::unexpected(pulse_error(PA_ERR_TIMEOUT));
  Timer timer{loop};
  pa_time_event* event = pa_context_rttime_new(
      context, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()), on_timer, &timer);
  while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop);
  if (event) pa_threaded_mainloop_get_api(loop)->time_free(event);
  if (done()) return {};
  return std::unexpected(pulse_error(PA_ERR_TIMEOUT));
}

// Waits for an operation started under the lock; cancelled when the deadline passes (its
// callback then never runs).
Result<void> await_operation(pa_threaded_mainloop* loop, pa_context* context, pa_operation* op,
                             Deadline deadline) {
  if (!op) return std::unexpected(context_error(context));
  auto waited = wait_locked(
      loop, context, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
  if (!waited) pa_operation_cancel(op);
  pa_operation_unref(op);
  return waited;
}

std::optional<std::uint32_t> parse_pid(const char* text) {
  if (!text) return std::nullopt;
  std::uint32_t v = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, ec] = std::from_chars(text, end, v);
  if (ec != std::errc{} || ptr != end || v == 0) return std::nullopt;
  return v;
}

SinkInput to_sink_input(const pa_sink_input_info& i) {
  return {i.index, i.sink, parse_pid(pa_proplist_gets(i.proplist, PA_PROP_APPLICATION_PROCESS_ID))};
}

pa_sample_spec pulse_format(const RecordFormat& wanted) {
  pa_sample_spec ss{};
  ss.format = wanted.type == SampleType::F32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
  ss.rate = wanted.rate;
  ss.channels = static_cast<std::uint8_t>(wanted.channels);
  return ss;
}

// The channel map asked for, or nothing when the library does not take it.
std::optional<pa_channel_map> channel_map(const RecordFormat& wanted, const pa_sample_spec& ss) {
  pa_channel_map map{};
  if (wanted.channel_map.empty()) {
    if (!pa_channel_map_init_auto(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT)) return std::nullopt;
  } else if (!pa_channel_map_parse(&map, wanted.channel_map.c_str()) ||
             !pa_channel_map_compatible(&map, &ss)) {
    return std::nullopt;
  }
  return map;
}

std::uint32_t bytes_for(std::chrono::milliseconds d, const pa_sample_spec& ss) {
  return static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(d.count()) * PA_USEC_PER_MSEC, &ss));
}

}  // namespace

Error pulse_error(int code) {
  const char* text = pa_strerror(code);
  return Error{code, std::string(text ? text : "Unknown error code") + " (pulse error " +
                         std::to_string(code) + ")"};
}

// ---- record streams ----

struct PulseRecordStream::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::string source;
  pa_buffer_attr attr{};
  std::size_t kept = 0;  // bytes
  bool peeked = false;   // the reader holds a fragment between peek() and drop()
  std::optional<Error> failure;

  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && !self->failure) {
      self->failure = context_error(self->context);
    }
    signal_loop(self->loop);
  }

  // Loop thread, as sound arrives: the oldest fragments beyond `kept` go, unless the reader holds
  // one (the next arrival then does it).
  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (self->peeked) return;
    for (;;) {
      const std::size_t pending = pa_stream_readable_size(s);
      if (pending == static_cast<std::size_t>(-1) || pending <= self->kept) return;
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0 || pa_stream_drop(s) < 0) return;
    }
  }

  pa_stream_state_t state() const { return pa_stream_get_state(stream); }

  Result<void> start_connect(bool corked) {
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                (corked ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
      return std::unexpected(context_error(context));
    }
    return {};
  }
};

PulseRecordStream::PulseRecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseRecordStream::~PulseRecordStream() {
  LoopLock lock(impl_->loop);
  pa_stream_set_state_callback(impl_->stream, nullptr, nullptr);
  pa_stream_set_read_callback(impl_->stream, nullptr, nullptr);
  const auto state = impl_->state();
  if (state == PA_STREAM_CREATING || state == PA_STREAM_READY) pa_stream_disconnect(impl_->stream);
  pa_stream_unref(impl_->stream);
}

Result<void> PulseRecordStream::connect(Deadline deadline) {
  LoopLock lock(impl_->loop);
  auto result = impl_->start_connect(true);
  if (result) {
    result = wait_locked(
        impl_->loop, impl_->context, [this] { return impl_->state() != PA_STREAM_CREATING; },
        deadline);
  }
  if (result && impl_->state() != PA_STREAM_READY) {
    result = std::unexpected(impl_->failure.value_or(context_error(impl_->context)));
  }
  return result;
}

Result<void> PulseRecordStream::connect_async(bool corked) {
  LoopLock lock(impl_->loop);
  return impl_->start_connect(corked);
}

Result<void> PulseRecordStream::set_corked(bool corked, Deadline deadline) {
  struct Outcome {
    pa_threaded_mainloop* loop;
    bool ok = false;
  } outcome{impl_->loop};
  LoopLock lock(impl_->loop);
  pa_operation* op = pa_stream_cork(
      impl_->stream, corked ? 1 : 0,
      [](pa_stream*, int success, void* userdata) {
        auto* o = static_cast<Outcome*>(userdata);
        o->ok = success != 0;
        signal_loop(o->loop);
      },
      &outcome);
  auto result = await_operation(impl_->loop, impl_->context, op, deadline);
  if (result && !outcome.ok) result = std::unexpected(context_error(impl_->context));
  return result;
}

bool PulseRecordStream::alive() const {
  LoopLock lock(impl_->loop);
  const auto state = impl_->state();
  return state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED;
}

bool PulseRecordStream::ready() const {
  LoopLock lock(impl_->loop);
  return impl_->state() == PA_STREAM_READY;
}

std::optional<Error> PulseRecordStream::failure() const {
  LoopLock lock(impl_->loop);
  return impl_->failure;
}

Result<std::size_t> PulseRecordStream::readable_size() {
  LoopLock lock(impl_->loop);
  // A stream the server is still setting up has nothing yet; the library calls it a bad state.
  if (impl_->state() == PA_STREAM_CREATING) return 0;
  const std::size_t n = pa_stream_readable_size(impl_->stream);
  if (n == static_cast<std::size_t>(-1)) return std::unexpected(context_error(impl_->context));
  return n;
}

Result<PulseRecordStream::Chunk> PulseRecordStream::peek() {
  LoopLock lock(impl_->loop);
  const void* data = nullptr;
  std::size_t bytes = 0;
  if (pa_stream_peek(impl_->stream, &data, &bytes) < 0) {
    return std::unexpected(context_error(impl_->context));
  }
  impl_->peeked = bytes > 0;
  return Chunk{static_cast<const std::byte*>(data), bytes};
}

Result<void> PulseRecordStream::drop() {
  LoopLock lock(impl_->loop);
  impl_->peeked = false;
  if (pa_stream_drop(impl_->stream) < 0) return std::unexpected(context_error(impl_->context));
  return {};
}

// ---- the client ----

struct PulseClient::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::function<void(SinkInputEvent, std::uint32_t)> on_event;

  struct Query {
    Impl* owner = nullptr;
    pa_operation* op = nullptr;
    std::optional<SinkInput> found;
    std::function<void(std::optional<SinkInput>)> done;
  };
  std::list<std::unique_ptr<Query>> queries;

  ~Impl() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    drop_watch();
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    if (context) pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }

  void drop_watch() {
    if (context) pa_context_set_subscribe_callback(context, nullptr, nullptr);
    on_event = nullptr;
    for (auto& q : queries) {
      pa_operation_cancel(q->op);
      pa_operation_unref(q->op);
    }
    queries.clear();
  }

  void finish(Query* q) {
    auto done = std::move(q->done);
    auto found = std::move(q->found);
    pa_operation_unref(q->op);
    queries.remove_if([q](const auto& p) { return p.get() == q; });
    done(std::move(found));
  }

  static void on_context_state(pa_context*, void* userdata) {
    signal_loop(static_cast<pa_threaded_mainloop*>(userdata));
  }

  static void on_subscription(pa_context*, pa_subscription_event_type_t t, std::uint32_t index,
                              void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if (!self->on_event) return;
    switch (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
      case PA_SUBSCRIPTION_EVENT_NEW:
        self->on_event(SinkInputEvent::Added, index);
        break;
      case PA_SUBSCRIPTION_EVENT_CHANGE:
        self->on_event(SinkInputEvent::Changed, index);
        break;
      case PA_SUBSCRIPTION_EVENT_REMOVE:
        self->on_event(SinkInputEvent::Removed, index);
        break;
      default:
        break;
    }
  }
};

PulseClient::PulseClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulseClient::~PulseClient() = default;

PulseClient::Lock::Lock(PulseClient& client)
    : client_(client), locked_(!pa_threaded_mainloop_in_thread(client.impl_->loop)) {
  if (locked_) pa_threaded_mainloop_lock(client_.impl_->loop);
}
PulseClient::Lock::~Lock() {
  if (locked_) pa_threaded_mainloop_unlock(client_.impl_->loop);
}

Result<std::unique_ptr<PulseClient>> PulseClient::connect(const std::string& client_name,
                                                          Deadline deadline) {
  auto impl = std::make_unique<Impl>();
  impl->loop = pa_threaded_mainloop_new();
  if (!impl->loop) return std::unexpected(pulse_error(PA_ERR_INTERNAL));
  pa_threaded_mainloop_set_name(impl->loop, "audio-pulse");
  impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), client_name.c_str());
  if (!impl->context) return std::unexpected(pulse_error(PA_ERR_INTERNAL));
  pa_context_set_state_callback(impl->context, Impl::on_context_state, impl->loop);
  if (pa_threaded_mainloop_start(impl->loop) < 0) {
    return std::unexpected(pulse_error(PA_ERR_INTERNAL));
  }
  std::unique_ptr<PulseClient> client(new PulseClient(std::move(impl)));
  pa_context* c = client->impl_->context;
  Lock lock(*client);
  if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(context_error(c));
  }
  auto waited = wait_locked(
      client->impl_->loop, c,
      [c] {
        const auto s = pa_context_get_state(c);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      },
      deadline);
  if (!waited) return std::unexpected(waited.error());
  if (pa_context_get_state(c) != PA_CONTEXT_READY) return std::unexpected(context_error(c));
  return client;
}

Result<void> PulseClient::check_alive() {
  Lock lock(*this);
  if (pa_context_get_state(impl_->context) == PA_CONTEXT_READY) return {};
  const int code = pa_context_errno(impl_->context);
  return std::unexpected(pulse_error(code != PA_OK ? code : PA_ERR_CONNECTIONTERMINATED));
}

Result<std::string> PulseClient::default_sink(Deadline deadline) {
  struct Outcome {
    pa_threaded_mainloop* loop;
    std::optional<std::string> sink;
  } outcome{impl_->loop, std::nullopt};
  Lock lock(*this);
  pa_operation* op = pa_context_get_server_info(
      impl_->context,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* o = static_cast<Outcome*>(userdata);
        if (info) o->sink = info->default_sink_name ? info->default_sink_name : "";
        signal_loop(o->loop);
      },
      &outcome);
  if (auto r = await_operation(impl_->loop, impl_->context, op, deadline); !r) {
    return std::unexpected(r.error());
  }
  if (!outcome.sink) return std::unexpected(context_error(impl_->context));
  if (outcome.sink->empty()) return std::unexpected(pulse_error(PA_ERR_NOENTITY));
  return *outcome.sink;
}

Result<SinkInfo> PulseClient::sink(const std::string& name, Deadline deadline) {
  struct Outcome {
    pa_threaded_mainloop* loop;
    std::optional<SinkInfo> sink;
  } outcome{impl_->loop, std::nullopt};
  Lock lock(*this);
  pa_operation* op = pa_context_get_sink_info_by_name(
      impl_->context, name.c_str(),
      [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
        auto* o = static_cast<Outcome*>(userdata);
        if (eol == 0 && i) {
          char map[PA_CHANNEL_MAP_SNPRINT_MAX];
          pa_channel_map_snprint(map, sizeof map, &i->channel_map);
          o->sink = SinkInfo{i->index,
                             i->name ? i->name : "",
                             i->monitor_source_name ? i->monitor_source_name : "",
                             i->sample_spec.rate,
                             i->sample_spec.channels,
                             map};
        }
        signal_loop(o->loop);
      },
      &outcome);
  if (auto r = await_operation(impl_->loop, impl_->context, op, deadline); !r) {
    return std::unexpected(r.error());
  }
  if (!outcome.sink) return std::unexpected(context_error(impl_->context));
  return *outcome.sink;
}

Result<void> PulseClient::check_format(const RecordFormat& wanted) {
  const pa_sample_spec ss = pulse_format(wanted);
  if (!pa_sample_spec_valid(&ss) || ss.channels != wanted.channels || !channel_map(wanted, ss)) {
    return std::unexpected(pulse_error(PA_ERR_INVALID));
  }
  return {};
}

Result<std::unique_ptr<PulseRecordStream>> PulseClient::create_record(
    const std::string& stream_name, const RecordFormat& wanted) {
  if (auto ok = check_format(wanted); !ok) return std::unexpected(ok.error());
  const pa_sample_spec ss = pulse_format(wanted);
  const pa_channel_map map = *channel_map(wanted, ss);
  Lock lock(*this);
  pa_stream* s = pa_stream_new(impl_->context, stream_name.c_str(), &ss, &map);
  if (!s) return std::unexpected(context_error(impl_->context));
  auto impl = std::make_unique<PulseRecordStream::Impl>();
  impl->loop = impl_->loop;
  impl->context = impl_->context;
  impl->stream = s;
  impl->source = wanted.source;
  impl->kept = bytes_for(wanted.kept, ss);
  impl->attr.fragsize = bytes_for(wanted.fragment, ss);
  impl->attr.maxlength = impl->attr.tlength = impl->attr.prebuf = impl->attr.minreq =
      static_cast<std::uint32_t>(-1);
  std::unique_ptr<PulseRecordStream> stream(new PulseRecordStream(std::move(impl)));
  if (wanted.sink_input && pa_stream_set_monitor_stream(s, *wanted.sink_input) < 0) {
    return std::unexpected(context_error(impl_->context));
  }
  pa_stream_set_state_callback(s, PulseRecordStream::Impl::on_state, stream->impl_.get());
  pa_stream_set_read_callback(s, PulseRecordStream::Impl::on_read, stream->impl_.get());
  return stream;
}

Result<void> PulseClient::watch_sink_inputs(
    std::function<void(SinkInputEvent, std::uint32_t)> on_event,
    std::function<void(std::vector<SinkInput>)> on_listing, Deadline deadline) {
  struct Outcome {
    pa_threaded_mainloop* loop;
    std::function<void(std::vector<SinkInput>)> on_listing;
    std::vector<SinkInput> inputs;
    bool listed = false;
  } outcome{impl_->loop, std::move(on_listing), {}, false};
  Lock lock(*this);
  impl_->on_event = std::move(on_event);
  pa_context_set_subscribe_callback(impl_->context, Impl::on_subscription, impl_.get());
  pa_operation* subscribed =
      pa_context_subscribe(impl_->context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
  if (!subscribed) return std::unexpected(context_error(impl_->context));
  pa_operation_unref(subscribed);
  // Replies come in order, so the listing reflects every event delivered before it.
  pa_operation* op = pa_context_get_sink_input_info_list(
      impl_->context,
      [](pa_context*, const pa_sink_input_info* i, int eol, void* userdata) {
        auto* o = static_cast<Outcome*>(userdata);
        if (eol == 0 && i) {
          o->inputs.push_back(to_sink_input(*i));
          return;
        }
        if (eol > 0) {
          o->listed = true;
          o->on_listing(std::move(o->inputs));
        }
        signal_loop(o->loop);
      },
      &outcome);
  if (auto r = await_operation(impl_->loop, impl_->context, op, deadline); !r) {
    return std::unexpected(r.error());
  }
  if (!outcome.listed) return std::unexpected(context_error(impl_->context));
  return {};
}

void PulseClient::query_sink_input(std::uint32_t index,
                                   std::function<void(std::optional<SinkInput>)> done) {
  Lock lock(*this);
  auto query = std::make_unique<Impl::Query>();
  query->owner = impl_.get();
  query->done = std::move(done);
  query->op = pa_context_get_sink_input_info(
      impl_->context, index,
      [](pa_context*, const pa_sink_input_info* i, int eol, void* userdata) {
        auto* q = static_cast<Impl::Query*>(userdata);
        if (eol == 0 && i) {
          q->found = to_sink_input(*i);
          return;
        }
        q->owner->finish(q);
      },
      query.get());
  if (!query->op) {
    query->done(std::nullopt);
    return;
  }
  impl_->queries.push_back(std::move(query));
}

void PulseClient::unwatch() {
  Lock lock(*this);
  impl_->drop_watch();
}

Result<void> PulseClient::wait_until(const std::function<bool()>& done, Deadline deadline) {
  return wait_locked(impl_->loop, impl_->context, done, deadline);
}

}  // namespace audio
