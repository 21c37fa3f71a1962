// Byte-to-text encodings the app's requests and stores use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora::platform {

// Standard base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// nullopt when the text is not base64 (blanks and line breaks are skipped).
std::optional<std::string> base64_decode(std::string_view text);

// Percent-escapes the UTF-8 bytes of a text for a URL: letters, digits and
// "-._~" stay, as does every character of `keep` (for example "/:" for a
// path or a whole address); everything else becomes %XX.
std::string percent_escape(std::string_view text, std::string_view keep = "");
// Reverses percent_escape ("+" stays "+"); nullopt on a broken escape.
std::optional<std::string> percent_unescape(std::string_view text);

}  // namespace pelora::platform
