#include "agent/web/WebClient.h"

#include <utility>

namespace kelvor {

WebError::WebError(Case which, std::string message, long status)
    : Error([&] {
          switch (which) {
          case Case::network:
              return "WebError: network: " + message;
          case Case::rateLimited:
              return std::string("WebError: rate limited");
          case Case::badURL:
              return std::string("WebError: bad URL");
          case Case::httpStatus:
              return "WebError: HTTP status " + std::to_string(status);
          }
          return std::string();
      }()),
      case_(which),
      message_(std::move(message)),
      status_(status) {}

WebError WebError::network(std::string message) {
    return {Case::network, std::move(message), 0};
}
WebError WebError::rateLimited() {
    return {Case::rateLimited, {}, 0};
}
WebError WebError::badURL() {
    return {Case::badURL, {}, 0};
}
WebError WebError::httpStatus(long status) {
    return {Case::httpStatus, {}, status};
}

} // namespace kelvor
