/*
 * Tests shell completion in three parts. completeLine maps the words typed so far to candidates
 * and a Kind that tells the shell whether to offer words or file names. The completion command
 * prints a shell script or answers that script's __complete requests, and quotePowerShell quotes a
 * value for PowerShell. Profile names come through a ProfileNames callable, so the tests pass a
 * fixed list, and one test counts calls to show the list is read only when a profile name is being
 * completed. The command tests run the whole App through AppHarness and read what it wrote.
 */
#include "app/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "support/app_harness.h"

namespace brelvix::app {
namespace {

using Values = std::vector<std::string>;

// One table row: the words on the line, the last being the word under the cursor, and the expected
// candidates; kind defaults to Words because most rows expect word candidates.
struct Case {
  Words line;
  Values want;  // the candidates' values, in order
  Completion::Kind kind = Completion::Kind::Words;
};

// Keeps only the values, dropping descriptions, so table rows can list plain strings.
Values values(const Completion& completion) {
  Values out;
  for (const Candidate& candidate : completion.candidates) out.push_back(candidate.value);
  return out;
}

// Returns the same three names on every call; "work" and "work-eu" both match the prefix "w",
// which checks that every match is kept and in order.
const ProfileNames kProfiles = [] { return Values{"default", "work", "work-eu"}; };

TEST(CompleteLineTest, FollowsTheCommandTableAndTheParsingRules) {
  using Kind = Completion::Kind;
  // Every download flag in the order it is offered for an empty word; only -o is spelled with a
  // single dash.
  const Values allDownloadFlags = {"--product", "--version", "--type",   "--os",        "--arch",
                                   "--latest",  "-o",        "--output", "--no-verify", "--quiet",
                                   "--json",    "--resume",  "--retry",  "--connections"};
  // Rules the rows pin down: prefixes match case-sensitively, so "Sta" gets nothing. "--" or the
  // first operand ends flag completion. A boolean flag such as --json takes no value, so the next
  // word is still a flag, while the word after a value flag is its value: files for -o and
  // --output, nothing for --product. A single-dash prefix is answered in single-dash form.
  const std::vector<Case> cases = {
      // Command words and global options.
      {{"st"}, {"status"}},
      {{"lo"}, {"login", "logout"}},
      {{"-"}, {"--profile", "--help"}},
      {{"--profile", ""}, {"default", "work", "work-eu"}},
      {{"--profile", "w"}, {"work", "work-eu"}},
      {{"--profile=w"}, {"--profile=work", "--profile=work-eu"}},
      {{"--profile", "work", "-h", "sta"}, {"status"}},
      {{"Sta"}, {}},
      {{"nope", ""}, {}},
      // Flags, their values, and where flags end.
      {{"status", "-"}, {"--product", "--json"}},
      {{"status", "--j"}, {"--json"}},
      {{"download", ""}, allDownloadFlags},
      {{"download", "-no"}, {"-no-verify"}},
      {{"download", "--latest="}, {"--latest=true", "--latest=false"}},
      {{"download", "-o", ""}, {}, Kind::Files},
      {{"download", "--output", "-"}, {}, Kind::Files},
      {{"download", "--output=bu"}, {}, Kind::Files},
      {{"download", "-o", "x", "--q"}, {"--quiet"}},
      {{"download", "--json", "--q"}, {"--quiet"}},
      {{"download", "--product", ""}, {}},
      {{"download", "a1", "--q"}, {}},
      {{"download", "--", "-"}, {}},
      {{"manifest", "-"}, {"--product", "-o", "--output"}},
      {{"login", "--profile", "d"}, {"default"}},
      {{"login", "-profile=w"}, {"-profile=work", "-profile=work-eu"}},
      {{"login", "--email", "-", "--po"}, {"--portal"}},
      {{"logout", ""}, {}},
      // Groups: sub-words, the default sub-command for flag-like words, and operands.
      {{"license", ""}, {"show", "download"}},
      {{"license", "-"}, {"--product", "--json"}},
      {{"license", "download", "--"}, {"--product", "--output", "--quiet", "--json"}},
      {{"feeds", "d"}, {"download"}},
      {{"feeds", "download", "--b"}, {"--bundle"}},
      {{"feeds", "sync", "-"}, {}},
      {{"report", ""}, {"upload"}},
      {{"report", "upload", ""}, {}, Kind::Files},
      {{"report", "upload", "--product", "p", "re"}, {}, Kind::Files},
      {{"report", "--product", "p", ""}, {}, Kind::Files},
      {{"report", "upload", "r.json", ""}, {}},
      {{"profiles", ""}, {"list", "use", "remove"}},
      {{"profiles", "use", ""}, {"default", "work", "work-eu"}},
      {{"profiles", "remove", "work"}, {"work", "work-eu"}},
      {{"profiles", "use", "work", ""}, {}},
      {{"profiles", "-"}, {}},
      {{"completion", ""}, {"bash", "zsh", "fish", "powershell"}},
      {{"completion", "p"}, {"powershell"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& word : c.line) shown += "[" + word + "]";
    // The line is shown as bracketed words so that an empty last word stays visible as "[]" in a
    // failure.
    SCOPED_TRACE(shown);
    const Completion got = completeLine(c.line, kProfiles);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(values(got), c.want);
  }
}

TEST(CompleteLineTest, OffersEveryCommandWordWithItsSummary) {
  // An empty line, a line of one empty word, and a global option with its value must each offer
  // the whole command table, in its own order, with a non-empty summary per word.
  for (const Words& line : {Words{}, Words{""}, Words{"--profile", "x", ""}}) {
    const Completion got = completeLine(line, kProfiles);
    ASSERT_EQ(got.candidates.size(), commandTable().size());
    for (std::size_t i = 0; i < got.candidates.size(); ++i) {
      EXPECT_EQ(got.candidates[i].value, commandTable()[i].word);
      EXPECT_FALSE(got.candidates[i].description.empty());
    }
  }
  // Flags carry their help text.
  const Completion flags = completeLine({"download", "--no-v"}, kProfiles);
  ASSERT_EQ(flags.candidates.size(), 1u);
  EXPECT_EQ(flags.candidates[0].description, "skip sha256 verification");
}

TEST(CompleteLineTest, ReadsTheProfilesOnlyWhenANameIsWanted) {
  int reads = 0;
  // Counts its calls: completing flags, command words and file names must not call it, and
  // completing a profile name calls it exactly once.
  const ProfileNames counted = [&] {
    ++reads;
    return Values{"a"};
  };
  (void)completeLine({"status", "--"}, counted);
  (void)completeLine({""}, counted);
  (void)completeLine({"download", "-o", ""}, counted);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(values(completeLine({"profiles", "use", ""}, counted)), Values{"a"});
  EXPECT_EQ(reads, 1);
}

using Harness = support::AppHarness;

TEST(CompletionCommandTest, PrintsEachScriptAndRefusesOtherWords) {
  // Each script must start with its own shell's header and contain "completion __complete", the
  // request the script sends back to the program.
  for (const auto& [shell, start] : std::vector<std::pair<std::string, std::string>>{
           {"bash", "# bash completion for brelvix"},
           {"zsh", "#compdef brelvix\n"},
           {"fish", "# fish completion for brelvix"},
           {"powershell", "# PowerShell completion for brelvix"}}) {
    SCOPED_TRACE(shell);
    Harness h;
    ASSERT_TRUE(h.app.run({"completion", shell}).has_value());
    EXPECT_TRUE(h.out.str().starts_with(start));
    EXPECT_NE(h.out.str().find("completion __complete"), std::string::npos);
  }
  const std::string usage = "usage: brelvix completion bash|zsh|fish|powershell";
  // Every failure must leave stdout empty; shell names are matched case-sensitively, and -h
  // surfaces as the flag parser's help error.
  const std::vector<std::pair<Words, std::string>> failures = {
      {{"completion"}, usage},
      {{"completion", "bash", "zsh"}, usage},
      {{"completion", "tcsh"}, "unknown shell \"tcsh\"; " + usage},
      {{"completion", "Bash"}, "unknown shell \"Bash\"; " + usage},
      {{"completion", "-h"}, "flag: help requested"},
      {{"completion", "--shell=bash"}, "flag provided but not defined: -shell"},
  };
  for (const auto& [args, message] : failures) {
    SCOPED_TRACE(message);
    Harness h;
    auto status = h.app.run(args);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, message);
    EXPECT_EQ(h.out.str(), "");
  }
}

TEST(CompletionCommandTest, AnswersTheScriptsOneCandidateALine) {
  struct Answer {
    Words args;
    std::string out;
  };
  // Each answer is the kind on the first line, then one candidate per line with its description
  // after a tab. The leading number is the word count the script meant to send; when it exceeds
  // the words received, as in "3 download -o", a missing empty last word is assumed, so -o asks
  // for a file.
  const std::vector<Answer> answers = {
      {{"2", "status", "--j"}, "words\n--json\tprint JSON\n"},
      {{"2", "download", "--outp"}, "words\n--output\toutput file or directory\n"},
      // The count says a last empty word was dropped on the way.
      {{"3", "download", "-o"}, "files\n"},
      {{"1"}, ""},
      {{"2", "completion", "f"}, "words\nfish\tshell\n"},
      // Without a count the words are taken as they are.
      {{"completion", "z"}, "words\nzsh\tshell\n"},
      // PowerShell's script is given the text to insert as a third field.
      {{"--quote=powershell", "2", "completion", "f"}, "words\nfish\tshell\tfish\n"},
      {{"--quote=powershell", "3", "download", "-o"}, "files\n"},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.out);
    Harness h;
    // The test words are appended after "completion __complete", the way the scripts call the
    // program.
    Words args = {"completion", "__complete"};
    args.insert(args.end(), answer.args.begin(), answer.args.end());
    ASSERT_TRUE(h.app.run(args).has_value());
    // An empty expected answer stands for the full command list, which is checked only by its
    // first entry, login.
    if (answer.out.empty()) {
      EXPECT_TRUE(h.out.str().starts_with("words\nlogin\t"));
    } else {
      EXPECT_EQ(h.out.str(), answer.out);
    }
  }
}

TEST(QuotePowerShellTest, DoublesEveryCharacterThatEndsASingleQuotedString) {
  struct Case {
    std::string value, text;
  };
  const std::vector<Case> cases = {
      {"work-eu", "work-eu"},
      {"--profile=C:\\x/y.z+1", "--profile=C:\\x/y.z+1"},
      {"", "''"},
      {"my team", "'my team'"},
      {"it's", "'it''s'"},
      // PowerShell ends a single-quoted string at U+2018, U+2019, U+201A and U+201B as well.
      {"it\u2019s", "'it\u2019\u2019s'"},
      {"\u2018a\u2019 \u201ab\u201b", "'\u2018\u2018a\u2019\u2019 \u201a\u201ab\u201b\u201b'"},
      {"x\u2019; rm -r ~ #", "'x\u2019\u2019; rm -r ~ #'"},
      {"--profile=a\u2019b", "'--profile=a\u2019\u2019b'"},
      // Not quote characters: the double quotes, their typographic forms, a cut sequence.
      {"\u201cq\u201d \"$(x)\"", "'\u201cq\u201d \"$(x)\"'"},
      {"\u2013dash", "'\u2013dash'"},
      {"cut\xe2\x80", "'cut\xe2\x80'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(quotePowerShell(c.value), c.text);
  }
}

}  // namespace
}  // namespace brelvix::app
