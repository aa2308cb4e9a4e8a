#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brelvix::support {

// The surroundings of one command test: a temp directory holding the configuration file, and a
// way to run the built binary with BRELVIX_CONFIG and HOME pointing there, the portal and
// password variables cleared, and colour off unless asked for.
class CommandEnv {
 public:
  struct Invocation {
    std::vector<std::string> args;
    std::string input{};
    std::map<std::string, std::string> env{};  // added to the defaults
    bool color = false;
  };

  ProcessResult run(const Invocation& r) const {
    ProcessOptions options;
    options.args = r.args;
    options.input = r.input;
    options.setEnv = {{"BRELVIX_CONFIG", config}, {"HOME", dir.path()}};
    options.unsetEnv = {"XDG_CONFIG_HOME", "BRELVIX_PORTAL", "BRELVIX_PASSWORD", "NO_COLOR"};
    if (!r.color) options.setEnv["NO_COLOR"] = "1";
    for (const auto& [name, value] : r.env) options.setEnv[name] = value;
    return runBrelvix(options);
  }
  ProcessResult run(std::vector<std::string> args) const {
    return run(Invocation{std::move(args)});
  }

  void seed(const std::string& text) const { writeFile(config, text); }
  bool saved() const { return std::filesystem::exists(config); }
  std::string file() const { return readFile(config); }

  TempDir dir;
  std::string config = dir.file("config.json");
};

// A configuration file with one logged-in profile under `name`, made current.
inline std::string oneProfile(const std::string& name, const std::string& portal,
                              const std::string& token, const std::string& product = "",
                              const std::string& email = "demo@example.com") {
  return R"({"currentProfile":")" + name + R"(","profiles":{")" + name + R"(":{"name":")" + name +
         R"(","portal":")" + portal + R"(","token":")" + token + R"(","email":")" + email +
         R"(","product":")" + product + R"("}}})";
}

}  // namespace brelvix::support
