#include "common/redact.h"

#include <algorithm>
#include <cctype>

namespace pelora {

namespace {

bool iequal_prefix(std::string_view text, size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

// Redacts the password in one "scheme://user:pass@" occurrence starting at the
// authority `start`; returns the position after what was consumed.
size_t redact_userinfo(std::string_view text, size_t start, std::string& out) {
  // The authority ends at the first '/', whitespace, quote or end of text;
  // user-info ends at the last '@' inside it (passwords may hold '@').
  size_t end = start;
  while (end < text.size() && text[end] != '/' && !std::isspace(static_cast<unsigned char>(text[end])) &&
         text[end] != '"' && text[end] != '\'' && text[end] != '>')
    ++end;
  const std::string_view authority = text.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    out.append(authority);
    return end;
  }
  const std::string_view userinfo = authority.substr(0, at);
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    out.append(authority);
    return end;
  }
  out.append(userinfo.substr(0, colon + 1));
  out.append("***");
  out.append(authority.substr(at));
  return end;
}

}  // namespace

std::string redact_url(std::string_view url) { return redact_secrets(url); }

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "://") == 0) {
      out.append("://");
      i = redact_userinfo(text, i + 3, out);
      continue;
    }
    // Authorization values are secrets wherever the header name appears
    // (a logged request may be quoted mid-line).
    bool matched = false;
    for (std::string_view header : {std::string_view("Proxy-Authorization:"), std::string_view("Authorization:")}) {
      if (iequal_prefix(text, i, header)) {
        out.append(text.substr(i, header.size()));
        out.append(" ***");
        i += header.size();
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace pelora
