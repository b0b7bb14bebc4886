#include "platform/input_desktop.h"

#include <gtest/gtest.h>

namespace {

TEST(InputDesktop, SecureWhenLockedInactiveOrUnknown) {
  struct Case {
    bool locked;
    SessionActivity activity;
    InputDesktop want;
  };
  const Case kCases[] = {
      {false, SessionActivity::Active, InputDesktop::Default},
      {true, SessionActivity::Active, InputDesktop::Winlogon},
      {false, SessionActivity::Inactive, InputDesktop::Winlogon},
      {false, SessionActivity::Unknown, InputDesktop::Winlogon},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.locked << " " << static_cast<int>(c.activity));
    EXPECT_EQ(classify_input_desktop_state(c.locked, c.activity), c.want);
  }
  EXPECT_EQ(input_desktop_name(InputDesktop::Default), "Default");
  EXPECT_EQ(input_desktop_name(InputDesktop::Winlogon), "Winlogon");
}

}  // namespace
