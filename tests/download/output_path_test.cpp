#include "download/output_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/native.h"
#include "support/temp_dir.h"

namespace brelvix::download {
namespace {

namespace fs = std::filesystem;

TEST(ResolveOutputPathTest, PicksTheTargetByTheOutputsShape) {
  brelvix::support::TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  fs::create_directory(root + "/dist.new");
  brelvix::support::writeFile(root + "/plain", "");
  const auto previous = fs::current_path();
  fs::current_path(root);
  struct Case {
    std::string output, name, target;
  };
  // The target as the program writes it: native separators below the working directory.
  const auto in = [&](const std::string& name) { return support::nativeJoin(root, name); };
  // A path rooted without a volume lands on the working directory's drive on Windows.
  const std::string top = fs::absolute("/").string();
  const std::vector<Case> cases = {
      {"", "pkg.zip", in("pkg.zip")},
      {"  ", " pkg.zip\t", in("pkg.zip")},
      {"dist/", "pkg.zip", in("dist/pkg.zip")},
      {"dist", "pkg.zip", in("dist/pkg.zip")},  // no dot, not there: a directory
      {"dist.d", "pkg.zip", in("dist.d")},      // a dot: the file itself
      {"release-1.2", "pkg.zip", in("release-1.2")},
      {"dist.new", "pkg.zip", in("dist.new/pkg.zip")},  // an existing directory
      {"plain", "pkg.zip", in("plain/pkg.zip")},        // an existing file without a dot
      {"a.b/c", "pkg.zip", in("a.b/c/pkg.zip")},        // only the last element counts
      // A backslash separates only on Windows; elsewhere it is part of the name.
      {"dist\\", "pkg.zip", support::kWindows ? in("dist/pkg.zip") : in("dist\\/pkg.zip")},
      {"./x//y/../z.bin", "pkg.zip", in("x/z.bin")},
      {"/abs/out/", "pkg.zip", support::nativeJoin(top + "abs", "out/pkg.zip")},
      {"/abs/../../f.iso", "pkg.zip", top + "f.iso"},
      {"", "dir/sub/pkg.zip", in("pkg.zip")},
      {"", "..\\..\\evil.exe", in("evil.exe")},
      {"", "C:evil.exe", in("evil.exe")},
      {"", "D:\\x\\y.msi", in("y.msi")},
      {"", "name/", in("name")},
      {"", "", in("download.bin")},
      {"", "   ", in("download.bin")},
      {"", ".", in("download.bin")},
      {"", "..", in("download.bin")},
      {"", "/", in("download.bin")},
      {"", "\\", in("download.bin")},
      {"", "x/..", in("download.bin")},
      {"", "C:", in("download.bin")},
      // A name the answer chose is made safe; an output the user gave is taken as it is.
      {"", ".bashrc", in("_.bashrc")},
      {"", "dir/.profile", in("_.profile")},
      {"cfg/", "CON.txt", in("cfg/_CON.txt")},
      {"cfg/", "evil\x1b]0;t\x07\n.zip", in("cfg/evil_]0;t__.zip")},
      {".hidden.d", ".bashrc", in(".hidden.d")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("output " + c.output + ", name " + c.name);
    auto target = resolveOutputPath(c.output, c.name);
    ASSERT_TRUE(target) << target.error().message;
    EXPECT_EQ(*target, c.target);
  }
  auto nul = resolveOutputPath(std::string("a\0b.txt", 7), "pkg.zip");
  EXPECT_FALSE(nul);
  fs::current_path(previous);
}

TEST(SafeFileNameTest, ReplacesWhatIsUnsafeAndPrefixesWhatIsReserved) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"pkg-1.2.zip", "pkg-1.2.zip"},
      {"r\u00e9sum\u00e9 \u4e16.txt", "r\u00e9sum\u00e9 \u4e16.txt"},
      {".bashrc", "_.bashrc"},
      {"..hidden", "_..hidden"},
      {"...", "_.._"},
      {"a\x1b[2Jb", "a_[2Jb"},
      {"line\nfeed\ttab", "line_feed_tab"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"del\x7f", "del_"},
      {"c1\u009b\u0085x", "c1__x"},
      {"nbsp\u00a0x", "nbsp\u00a0x"},  // U+00A0 is no control
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"trailing.", "trailing_"},
      {"trailing ", "trailing_"},
      {"two..", "two._"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul.tar.gz", "_Nul.tar.gz"},
      {"aux .log", "_aux .log"},
      {"PRN", "_PRN"},
      {"com1", "_com1"},
      {"LPT9.bin", "_LPT9.bin"},
      {"COM0", "COM0"},
      {"LPT10", "LPT10"},
      {"console", "console"},
      {"CONFIG.SYS", "CONFIG.SYS"},
      {"x.con", "x.con"},
      // The console's own names and the devices with a superscript digit, any case or extension.
      {"CONIN$", "_CONIN$"},
      {"conout$.txt", "_conout$.txt"},
      {"CONOUT$ .log", "_CONOUT$ .log"},
      {"COM\u00b9", "_COM\u00b9"},
      {"com\u00b2.bin", "_com\u00b2.bin"},
      {"LpT\u00b3.tar.gz", "_LpT\u00b3.tar.gz"},
      {"COM\u00b4", "COM\u00b4"},  // U+00B4 is an accent, not a digit
      {"CONIN", "CONIN"},
      // What reorders or hides text is replaced, so the name shows as what it is.
      {"invoice\u202efdp.exe", "invoice_fdp.exe"},
      {"a\u061cb\u200ec\u200fd\u202ae\u2066f\u2069g", "a_b_c_d_e_f_g"},
      {"zero\u200bwidth\u200djoin\ufeff", "zero_width_join_"},
      {"line\u2028para\u2029", "line_para_"},
      {"\u200c\u00ad", "\u200c\u00ad"},  // a non-joiner and a soft hyphen are ordinary text
      // Bytes that could still drive a terminal or spell another character: a lone C1 byte and
      // overlong forms ("\xc0\xaf" is "/" to a lax decoder). Other invalid bytes stay.
      {"csi\x9b" "2J", "csi_2J"},
      {"dot\xc0\xae\xc0\xaf", "dot__"},
      {"x\xe0\x80\xafy", "x_y"},
      {"x\xf0\x80\x80\x9by", "x_y"},
      {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safeFileName(c.in), c.want);
  }
}

// A name the other side chose leaves room for ".part.meta" in the 255 bytes of one name: it is
// cut between characters, keeping its ending.
TEST(FitFileNameTest, CutsLongNamesBetweenCharactersKeepingTheEnding) {
  const auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name, in, want;
  };
  const std::vector<Case> cases = {
      {"fits", times("a", 241) + ".zip", times("a", 241) + ".zip"},
      {"one byte over", times("a", 242) + ".zip", times("a", 241) + ".zip"},
      {"a double ending", times("a", 300) + ".tar.zst", times("a", 237) + ".tar.zst"},
      {"a version before the ending", "pkg-1.2.3-" + times("a", 300) + ".tar.gz",
       "pkg-1.2.3-" + times("a", 228) + ".tar.gz"},
      {"two-byte characters", times("\u00e9", 150) + ".bin", times("\u00e9", 120) + ".bin"},
      {"three-byte characters", times("\u4e16", 100) + ".txt", times("\u4e16", 80) + ".txt"},
      {"four-byte characters", times("\U0001F600", 70) + ".iso", times("\U0001F600", 60) + ".iso"},
      {"an ending too long to keep", "name." + times("x", 300), "name." + times("x", 240)},
      {"no ending", times("b", 400), times("b", 245)},
      {"a cut before a space", times("a", 244) + " " + times("b", 10), times("a", 244) + "_"},
      // Bytes that are no UTF-8 are cut where the limit falls, never back to nothing.
      {"stray continuation bytes", times("\xbf", 300) + ".n", times("\xbf", 243) + ".n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fit = fitFileName(c.in);
    EXPECT_EQ(fit, c.want);
    EXPECT_LE((fit + ".part.meta").size(), 255u);
  }

  // The same rule for a name the answer gives, and none for a path the user gives.
  brelvix::support::TempDir dir;
  const std::string root = dir.path() + "/";
  auto chosen = resolveOutputPath(root, times("\u00e9", 150) + ".bin");
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_TRUE(chosen->ends_with(times("\u00e9", 120) + ".bin")) << *chosen;
  auto given = resolveOutputPath(root + times("g", 300) + ".bin", "pkg.zip");
  ASSERT_TRUE(given) << given.error().message;
  EXPECT_TRUE(given->ends_with(times("g", 300) + ".bin"));
}

}  // namespace
}  // namespace brelvix::download
