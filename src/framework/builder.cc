#include "framework/builder.h"

#include <cstdlib>

#include "platform/log.h"
#include "platform/panic.h"

namespace framework {
namespace {
constexpr std::string_view kLog = "tessaline_pro::framework";
}  // namespace

App::App(std::unique_ptr<AppCore> core, std::unique_ptr<SingleInstanceGuard> guard)
    : core_(std::move(core)), guard_(std::move(guard)) {}

App::~App() = default;

int App::run(Runtime::Ending ending) {
  AppCore& core = *core_;
  auto started = [&core] {
    // The first window is the person's: it is built before the loop starts (there is no page to
    // serve yet), the others while the loop serves its page.
    std::vector<WindowDefinition> later;
    bool first = true;
    for (const auto& definition : core.config().windows) {
      if (!definition.create) continue;
      if (!first) {
        later.push_back(definition);
        continue;
      }
      first = false;
      if (auto window = core.runtime().create_window(definition); !window) {
        hostlog::error(kLog, "fenêtre {} non créée : {}", definition.label, window.error().text);
      } else if (core.hooks().first_window) {
        core.hooks().first_window(core.handle());
      }
    }
    core.runtime().build_windows(
        std::move(later), [&core](std::vector<Runtime::BuildFailure> failed) {
          for (const auto& f : failed) {
            hostlog::error(kLog, "fenêtre {} non créée : {}", f.label, f.error.text);
          }
          if (core.hooks().setup) {
            auto r = core.hooks().setup(core.handle());
            if (!r) panic("setup hook failed: " + r.error().text);
          }
        });
  };
  return runtime_->run(std::move(started), std::move(ending));
}

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}

Builder& Builder::single_instance(InstanceOptions options, SingleInstanceCallback callback) {
  instance_ = std::move(options);
  hooks_.single_instance = std::move(callback);
  return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
  hooks_.page_load = std::move(hook);
  return *this;
}

Builder& Builder::on_first_window(FirstWindowHook hook) {
  hooks_.first_window = std::move(hook);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  hooks_.setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  hooks_.command_handler = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  hooks_.window_events.push_back(std::move(hook));
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppConfig config, const RuntimeFactory& make_runtime) {
  const std::string identifier = config.identifier;
  auto core =
      std::make_unique<AppCore>(std::move(config), std::move(hooks_), states_, builtin_manifests());
  std::unique_ptr<SingleInstanceGuard> guard;
  if (instance_) {
    auto acquired = SingleInstanceGuard::acquire(instance_->folder, identifier,
                                                 SecondLaunch{instance_->args, instance_->cwd});
    if (!acquired) return std::unexpected(acquired.error());
    // Handed over to the running instance: this process has nothing more to do.
    if (!*acquired) std::exit(0);
    guard = std::move(*acquired);
  }
  auto app = std::make_unique<App>(std::move(core), std::move(guard));
  auto runtime = make_runtime(*app->core_);
  if (!runtime) return std::unexpected(runtime.error());
  app->runtime_ = std::move(*runtime);
  AppCore* c = app->core_.get();
  c->attach_runtime(app->runtime_.get());
  if (app->guard_) {
    SingleInstanceGuard* guard = app->guard_.get();
    c->on_browser_gone([guard] { guard->close(); });
    // Launches taken while the browser started are handed on now, in order.
    guard->serve([c](SecondLaunch launch) {
      // The callback raises windows: it runs on the main thread like every hook.
      (void)c->runtime().run_on_main([c, launch = std::move(launch)]() mutable {
        c->hooks().single_instance(c->handle(), std::move(launch.args), std::move(launch.cwd));
      });
    });
  }
  return app;
}

}  // namespace framework
