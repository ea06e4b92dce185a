/*
 * Tests the INI reader that feeds the tuning settings, from whole files down to its string
 * helpers. Each file test writes its text to a temporary file, parses it with a recording handler,
 * and compares the result code and the section, key and value of each handler call. The handler's
 * answer is configurable, so a refusal by the handler can be tested as well as a malformed line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"
#include "tarvex.h"

namespace {

struct Call {
  std::string section, key, value;
};

struct Recorder {
  std::vector<Call> calls;
  int32_t answer = 1;
};

// Copies the three strings into the list and returns the preset answer; 0 makes the parser count
// the line as rejected.
int32_t Record(void *user, const char *section, const char *key, const char *value) {
  auto *r = static_cast<Recorder *>(user);
  r->calls.push_back({section, key, value});
  return r->answer;
}

class IniFile {
 public:
  explicit IniFile(const std::string &text) {
    char name[] = "/tmp/tarvex-ini-XXXXXX";
    const int fd = mkstemp(name);
    // Copied after mkstemp, which writes the unique name into the array. The destructor removes
    // the file by this path.
    path_ = name;
    if (fd >= 0) {
      if (!text.empty()) (void)!write(fd, text.data(), text.size());
      close(fd);
    }
  }
  ~IniFile() { std::remove(path_.c_str()); }
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace

TEST(IniParser, LinesAndResults) {
  const struct {
    const char *name;
    std::string text;
    int32_t answer;
    int32_t want_result;
    std::vector<Call> want_calls;
  } kCases[] = {
      {"empty file", "", 1, QX_INI_OK, {}},
      {"section and inline comment", "[HDR]\nBrightness = 3 ; tuned\n", 1, QX_INI_OK,
       {{"HDR", "Brightness", "3"}}},
      {"handler rejects", "[HDR]\nBrightness = 3 ; tuned\n", 0, QX_INI_LINE_REJECTED,
       {{"HDR", "Brightness", "3"}}},
      {"key before any section", "k=v\n", 1, QX_INI_OK, {{"", "k", "v"}}},
      {"colon separator and indent", "  [s]\n\tkey: value\n  ; note\n  # note\n", 1, QX_INI_OK,
       {{"s", "key", "value"}}},
      {"semicolon without space stays", "[a]\nv = a;b\n", 1, QX_INI_OK, {{"a", "v", "a;b"}}},
      {"key without separator", "[a]\njustakey\nx=1\n", 1, QX_INI_LINE_REJECTED,
       {{"a", "x", "1"}}},
      {"unclosed section keeps the old one", "[a]\n[b\nx=1\n", 1, QX_INI_LINE_REJECTED,
       {{"a", "x", "1"}}},
      {"text after bracket ignored", "[a] trailing\nx=1", 1, QX_INI_OK, {{"a", "x", "1"}}},
      {"carriage return kept", "[a]\r\nx=1\r\n", 1, QX_INI_OK, {{"a", "x", "1\r"}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    IniFile f(c.text);
    Recorder r;
    r.answer = c.answer;
    // A rejected line changes the result but does not stop the parse: after "justakey" the line
    // x=1 still reaches the handler, and the final result is still QX_INI_LINE_REJECTED.
    EXPECT_EQ(si_BasicINIParse(f.path(), Record, &r), c.want_result);
    // Must be fatal, because the loop below indexes the expected calls by the recorded count.
    ASSERT_EQ(r.calls.size(), c.want_calls.size());
    for (size_t i = 0; i < r.calls.size(); ++i) {
      EXPECT_EQ(r.calls[i].section, c.want_calls[i].section);
      EXPECT_EQ(r.calls[i].key, c.want_calls[i].key);
      EXPECT_EQ(r.calls[i].value, c.want_calls[i].value);
    }
  }
}

// Lines are read whole, however long: a 300-character line is one key line,
// and a valid key after long padding is still read as that key. A key,
// value or section that does not fit the handler's 256 bytes is a rejected
// line (the handler never sees it), not a cut one.
TEST(IniParser, LongLinesAreReadWhole) {
  // 150 + 1 + 149 gives the 300-character line, with key and value each short enough for the
  // handler.
  const std::string key(150, 'k');
  const std::string value(149, 'v');
  const std::string pad(5000, ' ');
  // Three parts are over the limit: the 300-character section, the key of 256 characters, which
  // leaves no room for its terminator, and the value of 1000. The three good keys between them
  // still arrive.
  IniFile f(key + "=" + value + "\n" + pad + "[HDR]\n" + pad + "Brightness = 3\n" +
            "[" + std::string(300, 's') + "]\n" + "Contrast = 4\n" +
            std::string(256, 'k') + " = 1\n" +
            "last=" + std::string(1000, 'x'));  // no line feed at the end
  Recorder r;
  EXPECT_EQ(si_BasicINIParse(f.path(), Record, &r), QX_INI_LINE_REJECTED);
  ASSERT_EQ(r.calls.size(), 3u);
  EXPECT_EQ(r.calls[0].key, key);
  EXPECT_EQ(r.calls[0].value, value);
  EXPECT_EQ(r.calls[1].section, "HDR");
  EXPECT_EQ(r.calls[1].key, "Brightness");
  EXPECT_EQ(r.calls[1].value, "3");
  EXPECT_EQ(r.calls[2].section, "HDR");  // the over-long section was refused
  EXPECT_EQ(r.calls[2].key, "Contrast");
}

TEST(IniParser, MissingFile) {
  Recorder r;
  EXPECT_EQ(si_BasicINIParse("/nonexistent/dir/tuning.ini", Record, &r), QX_INI_NOT_OPENED);
  EXPECT_EQ(si_BasicINIParse(nullptr, Record, &r), QX_INI_NOT_OPENED);
}

TEST(IniParser, RandomBytesNeverCrash) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // Sizes run from 161 to 3944 bytes, and the seed makes a failing input repeatable.
    auto bytes = tarvex_test::RandomBytes(64 + seed * 97, seed);
    // Sprinkle the characters the parser reacts to.
    for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = "[]=:;# \n\t\r"[bytes[i] % 10];
    IniFile f(std::string(bytes.begin(), bytes.end()));
    Recorder r;
    const int32_t result = si_BasicINIParse(f.path(), Record, &r);
    EXPECT_TRUE(result == QX_INI_OK || result == QX_INI_LINE_REJECTED);
  }
}

TEST(IniParser, Helpers) {
  char a[] = "ab \t\n";
  // The trim helpers work on the caller's characters, so the inputs are writable arrays and not
  // literals.
  EXPECT_STREQ(psb_trimEndWhitespace(a), "ab");
  char b[] = " ";
  EXPECT_STREQ(psb_trimEndWhitespace(b), " ");  // the first character stays
  char c[] = "ab\r";
  EXPECT_STREQ(psb_trimEndWhitespace(c), "ab\r");  // CR is not white space here
  char d[] = " \t\r\v\fx";
  // Leading carriage returns, vertical tabs and form feeds are skipped, although a trailing
  // carriage return is kept.
  EXPECT_STREQ(psb_trimStartWhitespace(d), "x");
  char e[] = ";x ;y";
  // The scan stops at the separator or at a semicolon preceded by white space, whichever comes
  // first; here that is index 3.
  EXPECT_EQ(psb_evalComment(e, '='), e + 3);  // first ';' has no space before it
  char g[] = "=x";
  EXPECT_EQ(psb_evalComment(g, '='), g);
  EXPECT_EQ(b_isspace('\r'), 0);
  EXPECT_EQ(b_isspace('\t'), 1);
  char dst[4];
  // The size counts the terminator, so 4 bytes hold three characters.
  EXPECT_STREQ(bufferNCopy(dst, "abcdef", sizeof dst), "abc");
}
