#include "input_test_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "input/testing/fake_keymaps.h"

namespace input {
namespace {

class SharedBackend final : public InjectionBackend {
 public:
  std::size_t send(std::span<const InputRecord> records) override {
    return TestInputPlatform::get().record_send({records.begin(), records.end()});
  }
  void flush() override {}
  void settle() override {}
  VirtualScreen virtual_screen() override { return {0, 0, 1920, 1080}; }
  std::optional<LayoutKey> find_character(char32_t ch) override {
    const auto it = keymap_.characters.find(ch);
    if (it == keymap_.characters.end()) return std::nullopt;
    return it->second;
  }
  KeyboardState keyboard_state() override { return {}; }
  std::uint8_t keycode_for_vk(std::uint16_t vk) override {
    const auto it = keymap_.virtual_keys.find(vk);
    return it == keymap_.virtual_keys.end() ? 0 : it->second;
  }
  std::uint8_t level3_keycode() override { return keymap_.level3; }

 private:
  FakeKeymap keymap_ = FakeKeymap::us();
};

class SharedKeyState final : public KeyStateReader {
 public:
  bool is_key_down(std::uint16_t vk) override { return TestInputPlatform::get().key_down(vk); }
};

class InputPlatformEnvironment final : public testing::Environment {
 public:
  void SetUp() override { ::setenv("TLP_TEST_INPUT_DESKTOP", "Default", 1); }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new InputPlatformEnvironment);

}  // namespace

InputPlatform test_input_platform() {
  return {
      [](Clock&) -> Result<std::unique_ptr<InjectionBackend>> {
        return std::unique_ptr<InjectionBackend>(std::make_unique<SharedBackend>());
      },
      []() -> Result<std::unique_ptr<KeyStateReader>> {
        return std::unique_ptr<KeyStateReader>(std::make_unique<SharedKeyState>());
      },
  };
}

void manage_test_input(shell::ShellApp& app) {
  framework::AppHandle handle = app.handle();
  handle.manage(InputService(test_input_platform(), nullptr, app.grant(),
                             *handle.state<audit::AuditState>()));
}

TestInputPlatform& TestInputPlatform::get() {
  static TestInputPlatform platform;
  return platform;
}

void TestInputPlatform::hold(bool held) {
  {
    std::lock_guard lock(mu_);
    held_ = held;
  }
  changed_.notify_all();
}

std::vector<std::vector<InputRecord>> TestInputPlatform::sends(std::size_t count) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sends_.size() >= count; });
  return sends_;
}

void TestInputPlatform::set_keys_down(std::set<std::uint16_t> keys) {
  std::lock_guard lock(mu_);
  keys_down_ = std::move(keys);
}

std::size_t TestInputPlatform::record_send(std::vector<InputRecord> records) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !held_; });
  const std::size_t n = records.size();
  sends_.push_back(std::move(records));
  changed_.notify_all();
  return n;
}

bool TestInputPlatform::key_down(std::uint16_t vk) {
  std::lock_guard lock(mu_);
  return keys_down_.contains(vk);
}

}  // namespace input
