#pragma once
// Runs one call of a plug-in on a fake host, as the page would make it, and answers the single
// answer it got (a second answer, or none, fails the test).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "../lib/fake_app_handle.h"
#include "host/plugin.h"

namespace tq::testing {

inline FakeResolver::Answer plugin_call(host::Plugin& plugin, FakeAppHandle& app, const std::string& command,
                                        nlohmann::json args = nlohmann::json::object()) {
    auto resolver = std::make_shared<FakeResolver>();
    host::Invoke call;
    call.command = command;
    call.payload = std::move(args);
    call.window_label = "main";
    call.resolver = resolver;
    call.app = &app;
    EXPECT_TRUE(plugin.handle(call)) << command;
    auto answers = resolver->answers();
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? FakeResolver::Answer{false, "<no answer>"} : answers.front();
}

}  // namespace tq::testing
