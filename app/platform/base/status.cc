#include "app/platform/base/status.h"

#include <system_error>

namespace quorvane {

Status ErrnoStatus(Code code, std::initializer_list<std::string_view> context, int error) {
  std::string message;
  for (std::string_view piece : context) message.append(piece);
  message += ": ";
  // The category's message is strerror's text without strerror's shared buffer.
  message += std::generic_category().message(error);
  return Status(code, std::move(message));
}

}  // namespace quorvane
