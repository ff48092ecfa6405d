// An Environment whose variables and directories a test sets field by field.
// Unset fields answer "unknown", like a system where they cannot be found.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace plivora::test {

class FakeEnvironment final : public Environment {
public:
    std::map<std::string, std::string> variables;
    std::optional<std::filesystem::path> exe_dir;
    std::vector<std::filesystem::path> packaged;
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> temp;
    std::optional<std::filesystem::path> state_base;

    std::optional<std::string> variable(const std::string& name) const override {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::filesystem::path> executable_dir() const override { return exe_dir; }
    std::vector<std::filesystem::path> packaged_dirs() const override { return packaged; }
    std::optional<std::filesystem::path> home_dir() const override { return home; }
    std::optional<std::filesystem::path> temp_dir() const override { return temp; }
    std::optional<std::filesystem::path> state_base_dir() const override { return state_base; }
};

}  // namespace plivora::test
