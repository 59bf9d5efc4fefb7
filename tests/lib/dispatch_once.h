#pragma once
// Runs one page call from the window "main" through the program's dispatcher on a fake host and
// answers the single answer it got (a second answer, or none, fails the test).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_app_handle.h"
#include "lib/dispatcher.h"

namespace tq::testing {

inline FakeResolver::Answer dispatch_once(FakeAppHandle& app, const std::string& command,
                                          nlohmann::json args) {
    auto resolver = std::make_shared<FakeResolver>();
    host::Invoke call;
    call.command = command;
    call.payload = std::move(args);
    call.window_label = "main";
    call.resolver = resolver;
    call.app = &app;
    EXPECT_TRUE(dispatch_command(call));
    auto answers = resolver->answers();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? FakeResolver::Answer{false, "<no answer>"} : answers.front();
}

}  // namespace tq::testing
