// Tuning-file parser: sections and key = value (or key: value) lines.
// It interprets nothing itself; every key line goes to the caller's handler.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvex.h"

namespace {

constexpr size_t kLineBytes = 256;

bool IsStdSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whole lines of any length: a key after long padding is still that key.
// Lines that fit the designed 256-byte buffer need no allocation; a longer
// one grows a heap buffer. Without memory for it the line is cut
// (Truncated()) and its rest skipped.
class LineReader {
 public:
  explicit LineReader(FILE *f) : f_(f) {}
  ~LineReader() { std::free(heap_); }
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  // The next line with its line feed, NUL-terminated; nullptr at the end.
  char *Next() {
    truncated_ = false;
    if (std::fgets(small_, sizeof small_, f_) == nullptr) return nullptr;
    size_t len = std::strlen(small_);
    if (len == 0 || small_[len - 1] == '\n' || std::feof(f_)) return small_;
    char *buf = small_;
    size_t cap = sizeof small_;
    for (;;) {
      if (len + 1 >= cap) {
        const size_t grown = cap * 2;
        char *n = static_cast<char *>(std::realloc(heap_, grown));
        if (n == nullptr) {
          truncated_ = true;
          int c;
          while ((c = std::fgetc(f_)) != EOF && c != '\n') {
          }
          return buf;
        }
        if (buf == small_) std::memcpy(n, small_, len + 1);
        heap_ = buf = n;
        cap = grown;
      }
      if (std::fgets(buf + len, static_cast<int>(cap - len), f_) == nullptr) return buf;
      len += std::strlen(buf + len);
      if (buf[len - 1] == '\n') return buf;
    }
  }
  bool Truncated() const { return truncated_; }

 private:
  FILE *f_;
  char small_[kLineBytes];
  char *heap_ = nullptr;
  bool truncated_ = false;
};

}  // namespace

extern "C" {

QX_API int32_t b_isspace(char c) { return (c == ' ' || c == '\t' || c == '\n') ? 1 : 0; }

QX_API char *psb_trimEndWhitespace(char *text) {
  size_t len = std::strlen(text);
  // The first character is never removed.
  while (len > 1 && b_isspace(text[len - 1])) text[--len] = '\0';
  return text;
}

QX_API char *psb_trimStartWhitespace(char *text) {
  while (*text != '\0' && IsStdSpace(*text)) ++text;
  return text;
}

QX_API char *psb_evalComment(char *text, char wanted) {
  // The first character can only match the wanted one (or end the text);
  // an inline ';' comment needs white space before it.
  if (*text == '\0' || *text == wanted) return text;
  bool was_space = IsStdSpace(*text);
  ++text;
  while (*text != '\0' && *text != wanted && !(was_space && *text == ';')) {
    was_space = IsStdSpace(*text);
    ++text;
  }
  return text;
}

QX_API char *bufferNCopy(char *destination, const char *source, size_t n) {
  if (n == 0) return destination;
  std::strncpy(destination, source, n);
  destination[n - 1] = '\0';
  return destination;
}

QX_API int32_t si_BasicINIParse(const char *path, QX_IniHandler handler, void *user) {
  if (path == nullptr) return QX_INI_NOT_OPENED;
  FILE *file = std::fopen(path, "r");
  if (file == nullptr) return QX_INI_NOT_OPENED;

  LineReader reader(file);
  char section[kLineBytes] = "";
  char prev_key[kLineBytes] = "";
  int32_t line_no = 0;
  int32_t first_error = 0;

  while (char *line = reader.Next()) {
    ++line_no;
    // A line there was no memory for in whole is not read at all.
    if (reader.Truncated()) {
      if (first_error == 0) first_error = line_no;
      continue;
    }
    bool accepted = true;
    char *p = psb_trimStartWhitespace(psb_trimEndWhitespace(line));
    if (*p == ';' || *p == '#') {
      continue;
    } else if (*p == '[') {
      char *e = psb_evalComment(p + 1, ']');
      if (*e == ']' && static_cast<size_t>(e - (p + 1)) < kLineBytes) {
        *e = '\0';
        bufferNCopy(section, p + 1, sizeof section);
        prev_key[0] = '\0';
      } else {
        accepted = false;
      }
    } else if (*p == '\0') {
      continue;
    } else {
      char *e = psb_evalComment(p, '=');
      if (*e != '=') e = psb_evalComment(p, ':');
      if (*e != '=' && *e != ':') {
        accepted = false;
      } else {
        *e = '\0';
        char *key = psb_trimEndWhitespace(p);
        char *value = psb_trimStartWhitespace(e + 1);
        char *c = psb_evalComment(value, '\0');
        if (*c == ';') *c = '\0';
        psb_trimEndWhitespace(value);
        // Handlers have always been given texts that fit 256 bytes; a key or
        // value longer than that is refused as a line, not cut or passed on.
        if (std::strlen(key) >= kLineBytes || std::strlen(value) >= kLineBytes) {
          accepted = false;
        } else {
          bufferNCopy(prev_key, key, sizeof prev_key);
          if (handler == nullptr || handler(user, section, key, value) == 0) accepted = false;
        }
      }
    }
    if (!accepted && first_error == 0) first_error = line_no;
  }
  std::fclose(file);
  return first_error != 0 ? QX_INI_LINE_REJECTED : QX_INI_OK;
}

}  // extern "C"
