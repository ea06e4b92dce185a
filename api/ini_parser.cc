// Tuning-file parser: sections and key = value (or key: value) lines.
// It interprets nothing itself; every key line goes to the caller's handler.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "tarvex.h"

namespace {

constexpr size_t kLineBytes = 256;

bool IsStdSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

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

  char line[kLineBytes];
  char section[kLineBytes] = "";
  char prev_key[kLineBytes] = "";
  int32_t line_no = 0;
  int32_t first_error = 0;

  while (std::fgets(line, sizeof line, file) != nullptr) {
    ++line_no;
    char *p = psb_trimStartWhitespace(psb_trimEndWhitespace(line));
    bool accepted = true;
    if (*p == ';' || *p == '#') {
      continue;
    } else if (*p == '[') {
      char *e = psb_evalComment(p + 1, ']');
      if (*e == ']') {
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
        bufferNCopy(prev_key, key, sizeof prev_key);
        if (handler == nullptr || handler(user, section, key, value) == 0) accepted = false;
      }
    }
    if (!accepted && first_error == 0) first_error = line_no;
  }
  std::fclose(file);
  return first_error != 0 ? QX_INI_LINE_REJECTED : QX_INI_OK;
}

}  // extern "C"
