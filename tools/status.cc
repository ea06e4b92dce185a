/*
 * Turns a library status code into one printable line. The number is kept beside the words, so a
 * code that the switch does not list can still be identified from the message.
 */
#include "status.h"

#include "tarvex.h"

namespace tarvex_cli {

std::string StatusText(int32_t status) {
  const char *words;
  switch (status) {
    case QX_STATUS_OK: words = "success"; break;
    case QX_STATUS_NOMEM: words = "out of memory"; break;
    case QX_STATUS_BADPARAM:
      words = "unsupported or inconsistent parameters: layout pair, frame count or frame sizes";
      break;
    case QX_STATUS_NULLPTR:
      words = "a frame or output buffer is missing, or fusion had only one weight map";
      break;
    case QX_STATUS_REG_HEIGHT: words = "registration: frame height below 1"; break;
    case QX_STATUS_REG_WIDTH: words = "registration: frame width below 1"; break;
    case QX_STATUS_REG_NULL: words = "registration: work buffer or frame missing"; break;
    case QX_STATUS_ALLOC: words = "fusion could not allocate its work records"; break;
    // This branch also keeps words from being read unset: a value outside the cases still gets
    // text.
    default: words = "unknown library status"; break;
  }
  return "status " + std::to_string(status) + " (" + words + ")";
}

}  // namespace tarvex_cli
