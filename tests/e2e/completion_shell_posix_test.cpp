#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

// The completion scripts in the real shells: bash (with bash-completion) and zsh interactive on
// a pseudo-terminal, typing Tab as a user does; fish through its own `complete -C`; the
// PowerShell script parsed. Each shell runs the built binary under the name "brelvix" from PATH,
// with a configuration of its own. POSIX only: the Windows build lists these as skipped.

namespace brelvix {
namespace {

namespace fs = std::filesystem;
using support::PtyProcess;

constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";

support::ProcessResult run(const std::string& binary, std::vector<std::string> args) {
  support::ProcessOptions options;
  options.args = std::move(args);
  return support::runProcess(binary, options);
}

std::string findProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

class ShellCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("bin"));
    fs::create_symlink(BRELVIX_BINARY, dir.file("bin/brelvix"));
    support::writeFile(dir.file("config.json"), R"({"currentProfile":"work","profiles":{
      "work":{"name":"work","portal":"http://127.0.0.1:1","token":"t"},
      "work-eu":{"name":"work-eu","portal":"http://127.0.0.1:1","token":"t"},
      "my team":{"name":"my team"}}})");
    fs::create_directories(dir.file("cwd/reports"));
    support::writeFile(dir.file("cwd/license-report.json"), "{}");
  }

  std::map<std::string, std::string> env() const {
    return {{"PATH", dir.file("bin") + ":/usr/bin:/bin"},
            {"HOME", dir.path()},
            {"BRELVIX_CONFIG", dir.file("config.json")},
            {"TERM", "vt100"},
            {"NO_COLOR", "1"}};
  }
  const std::vector<std::string> kUnset = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "BASH_ENV", "ENV",
                                           "ZDOTDIR",         "INPUTRC"};

  // Typed lines and what the line reads after Tab: the shell's key C-t prints "<LINE>" and
  // empties the line. (Not C-u: the shell may have the terminal in its cooked mode for a moment,
  // where the terminal itself takes C-u.)
  struct Case {
    std::string typed;
    std::string line;
  };
  const std::vector<Case> kCases = {
      {"brelvix sta\t", "brelvix status "},
      {"brelvix --profile work-\t", "brelvix --profile work-eu "},
      {"brelvix license d\t", "brelvix license download "},
      {"brelvix download --no-v\t", "brelvix download --no-verify "},
      {"brelvix report upload lic\t", "brelvix report upload license-report.json "},
      {"brelvix download -o rep\t", "brelvix download -o reports/"},
      {"brelvix download --output=rep\t", "brelvix download --output=reports/"},
      {"brelvix login --profile=work-\t", "brelvix login --profile=work-eu "},
      {"brelvix profiles use my\t", "brelvix profiles use my\\ team "},
      {"brelvix completion po\t", "brelvix completion powershell "},
  };

  void typeCases(PtyProcess& shell) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.typed);
      shell.write(c.typed + "\x14");
      EXPECT_TRUE(shell.waitFor("<" + c.line + ">")) << shell.output();
    }
  }

  support::TempDir dir;
};

TEST_F(ShellCompletionTest, Bash) {
  const std::string bash = findProgram("bash");
  if (bash.empty() || !fs::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion missing";
  PtyProcess shell(bash, {"--norc", "--noprofile", "-i"}, env(), kUnset);
  shell.write("PS1='$ '; source " + std::string(kBashCompletion) +
              "; source <(brelvix completion bash); cd " + dir.file("cwd") +
              "; bind -x '\"\\C-t\": printf \"\\n<%s>\\n\" \"$READLINE_LINE\"; READLINE_LINE='; "
              "echo READY\r");
  ASSERT_TRUE(shell.waitFor("READY\r\n")) << shell.output();
  typeCases(shell);

  // Two Tabs list what is ambiguous: the profile names of the local configuration.
  shell.write("brelvix profiles remove \t\t");
  EXPECT_TRUE(shell.waitFor("work-eu")) << shell.output();
  EXPECT_NE(shell.output().find("my\\ team"), std::string::npos);
  shell.write(
      "\x15"
      "exit\r");
  EXPECT_EQ(shell.wait().code, 0);
}

// Plain bash splits words at "=" and ":"; the script joins them again, so "--profile=NAME" and
// "--output=FILE" complete as they do with bash-completion.
TEST_F(ShellCompletionTest, BashWithoutBashCompletion) {
  const std::string bash = findProgram("bash");
  if (bash.empty()) GTEST_SKIP() << "bash missing";
  PtyProcess shell(bash, {"--norc", "--noprofile", "-i"}, env(), kUnset);
  shell.write("PS1='$ '; source <(brelvix completion bash); cd " + dir.file("cwd") +
              "; bind -x '\"\\C-t\": printf \"\\n<%s>\\n\" \"$READLINE_LINE\"; READLINE_LINE='; "
              "echo READY\r");
  ASSERT_TRUE(shell.waitFor("READY\r\n")) << shell.output();
  typeCases(shell);
  shell.write("exit\r");
  EXPECT_EQ(shell.wait().code, 0);
}

TEST_F(ShellCompletionTest, ZshFromFpath) {
  const std::string zsh = findProgram("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh missing";
  // Installed as a completion function file, the way packages put it.
  fs::create_directories(dir.file("zfunc"));
  const auto script = run(BRELVIX_BINARY, {"completion", "zsh"});
  ASSERT_EQ(script.exitCode, 0) << script.err;
  support::writeFile(dir.file("zfunc/_brelvix"), script.out);

  PtyProcess shell(zsh, {"-f", "-i"}, env(), kUnset);
  shell.write(
      "PS1='$ '; fpath=(" + dir.file("zfunc") +
      " $fpath); autoload -Uz compinit; compinit -u -D; cd " + dir.file("cwd") +
      "; dump() { zle -I; print -r -- \"<$BUFFER>\"; BUFFER= }; zle -N dump; bindkey '^T' dump;"
      " echo READY\r");
  ASSERT_TRUE(shell.waitFor("READY\r\n")) << shell.output();
  typeCases(shell);

  // An ambiguous word lists the candidates with their descriptions.
  shell.write("brelvix lo\t\t");
  EXPECT_TRUE(shell.waitFor("forget the session of a profile")) << shell.output();
  EXPECT_NE(shell.output().find("logout"), std::string::npos);
  shell.write(
      "\x15"
      "exit\r");
  EXPECT_EQ(shell.wait().code, 0);
}

TEST_F(ShellCompletionTest, Fish) {
  const std::string fish = findProgram("fish");
  if (fish.empty()) GTEST_SKIP() << "fish missing";
  struct Query {
    std::string line;
    std::vector<std::string> want;  // each a whole line of `complete -C`
  };
  const std::vector<Query> queries = {
      {"brelvix sta", {"status\tshow the product's dashboard"}},
      {"brelvix feeds ", {"list\tlist the feed bundles", "download\tdownload a feed bundle"}},
      {"brelvix --profile work", {"work\tprofile", "work-eu\tprofile"}},
      {"brelvix status --j", {"--json\tprint JSON"}},
      {"brelvix manifest -o rep", {"reports/"}},
      {"brelvix license download --output=rep", {"--output=reports/"}},
      {"brelvix report upload lic", {"license-report.json"}},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.line);
    support::ProcessOptions options;
    options.args = {"--no-config", "-c",
                    "brelvix completion fish | source; complete -C'" + q.line + "'"};
    options.setEnv = env();
    options.unsetEnv = kUnset;
    options.workingDir = dir.file("cwd");
    const auto result = support::runProcess(fish, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < result.out.size();) {
      const std::size_t end = result.out.find('\n', start);
      lines.push_back(result.out.substr(start, end - start));
      start = end == std::string::npos ? result.out.size() : end + 1;
    }
    EXPECT_EQ(lines, q.want) << result.out;
  }
}

// No PowerShell runs here: its script is parsed by tree-sitter's PowerShell grammar instead.
TEST_F(ShellCompletionTest, PowerShellScriptParses) {
  const std::string node = findProgram("node");
  if (node.empty()) GTEST_SKIP() << "node missing";
  const std::string checker = std::string(BRELVIX_SOURCE_DIR) + "/tests/tools/ps-syntax";
  ASSERT_TRUE(fs::exists(checker + "/node_modules"))
      << "the checker's packages are missing: run scripts/install-deps.sh";
  const auto script = run(BRELVIX_BINARY, {"completion", "powershell"});
  ASSERT_EQ(script.exitCode, 0) << script.err;
  support::writeFile(dir.file("brelvix.ps1"), script.out);
  // A script with an error is refused, so a clean parse means something.
  support::writeFile(dir.file("broken.ps1"), "foreach ($x in { ) {\n");

  const auto good = run(node, {checker + "/check.cjs", dir.file("brelvix.ps1")});
  EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
  const auto bad = run(node, {checker + "/check.cjs", dir.file("broken.ps1")});
  EXPECT_EQ(bad.exitCode, 1) << bad.out << bad.err;
}

}  // namespace
}  // namespace brelvix
