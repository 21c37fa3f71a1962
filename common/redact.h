// Secrets never reach a log line. These helpers blank the password of a URL's
// user-info and the value of Authorization headers before text is logged.
#pragma once

#include <string>
#include <string_view>

namespace pelora {

// "rtsp://user:pass@host/x" -> "rtsp://user:***@host/x". Text without
// credentials is returned unchanged.
std::string redact_url(std::string_view url);

// Redacts every URL user-info password and every "Authorization:" /
// "Proxy-Authorization:" header value (up to the end of its line) in `text`.
std::string redact_secrets(std::string_view text);

}  // namespace pelora
