/*
 * Builds an e-mail as multipart/mixed MIME text: headers, a base64 UTF-8 body part and one base64
 * part per attachment, streamed to an ostream so attachments backed by files are read in pieces.
 * Helpers keep caller values from breaking the structure: control characters become spaces, long
 * or non-ASCII subjects become encoded words, file names and types are checked. The boundary comes
 * from the seed and the date, so equal inputs give equal bytes. mime_message_text collects the
 * same output into a string.
 */
#include "platform/ui/compose/mime_message.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

namespace pelora::ui {

namespace {

// Printable ASCII is 0x20 to 0x7e; an empty string counts as printable.
bool is_ascii_printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// Control characters out; a header value stays on its line.
std::string one_line(const std::string& s) {
  std::string out;
  // CR and LF become spaces, so a value cannot end its header line and begin another.
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  return out;
}

// RFC 2047 encoded words, short enough to fold between them.
std::string header_text(const std::string& value) {
  const std::string v = one_line(value);
  // "Hi" stays as it is; "Grüße", or any value of 900 bytes or more, is encoded.
  if (is_ascii_printable(v) && v.size() < 900) return v;
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    // 45 bytes of UTF-8 per word, never cutting a character.
    size_t end = std::min(v.size(), i + 45);
    while (end < v.size() && (static_cast<unsigned char>(v[end]) & 0xc0) == 0x80) --end;
    const QByteArray chunk(v.data() + i, static_cast<qsizetype>(end - i));
    // CRLF plus a space folds the header between encoded words.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + chunk.toBase64().toStdString() + "?=";
    i = end;
  }
  return out;
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$&-^_.+").find(static_cast<char>(c)) != std::string_view::npos;
}

// RFC 2231 extended value for a parameter, or a quoted ASCII one.
std::string parameter(const std::string& key, const std::string& value) {
  // "report.pdf" becomes name="report.pdf"; "é" becomes name*=UTF-8''%C3%A9, each byte outside the
  // token set percent-encoded.
  if (is_ascii_printable(value) && value.find('"') == std::string::npos && value.find('\\') == std::string::npos)
    return key + "=\"" + value + "\"";
  std::string out = key + "*=UTF-8''";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : value) {
    if (is_token_char(c) && c != '%' ) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Lines of 76 characters, each ending in CRLF; empty input gives an empty string.
std::string base64_lines(const uint8_t* data, size_t size) {
  const std::string b64 = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toBase64().toStdString();
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

// A 76-character line holds 57 bytes: pieces of whole lines encode to the
// same text as the file read at once.
constexpr size_t kPieceBytes = 57 * 1024;

// 57 × 1024 bytes encode to exactly 1024 full lines with no padding, so only the last piece can be
// short; reaching end of file is normal and only bad() counts as a read error.
bool write_file_base64(std::ostream& out, const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the attachment " + path;
    return false;
  }
  std::vector<uint8_t> piece(kPieceBytes);
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got > 0) out << base64_lines(piece.data(), got);
  }
  if (in.bad()) {
    *error = "cannot read the attachment " + path;
    return false;
  }
  return true;
}

}  // namespace

// "../x/.hidden" keeps ".hidden" after the last separator and loses its leading dot, giving
// "hidden"; "dir/" leaves nothing, giving "attachment".
std::string safe_file_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') {
      out.clear();  // only the last component counts
      continue;
    }
    if (c < 0x20 || c == 0x7f) continue;
    out += static_cast<char>(c);
  }
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
  return out.empty() ? "attachment" : out;
}

std::string safe_mime_type(const std::string& type) {
  const size_t slash = type.find('/');
  // "text/plain" passes; "text/plain; x" fails on the ';' and the space, and "a/b/c" on its second
  // slash, which is no token character.
  bool ok = slash != std::string::npos && slash > 0 && slash + 1 < type.size() && type.size() < 128;
  for (size_t i = 0; ok && i < type.size(); ++i)
    if (i != slash && !is_token_char(static_cast<unsigned char>(type[i]))) ok = false;
  return ok ? type : "application/octet-stream";
}

bool write_mime_message(std::ostream& out, const MailMessage& m, int64_t date_unix, const std::string& boundary_seed,
                        std::string* error) {
  // The seed's hex is cut to 32 characters; '_' never occurs in base64, so this boundary cannot
  // turn up inside any encoded line.
  const std::string boundary = "=_pelora_" + QByteArray::fromStdString(boundary_seed).toHex().left(32).toStdString() +
                               "_" + std::to_string(date_unix);
  const QDateTime date = QDateTime::fromSecsSinceEpoch(date_unix, QTimeZone::utc());
  std::string t;
  // The C locale keeps English day and month names whatever the user's locale; the time is UTC,
  // hence +0000.
  t += "Date: " + QLocale::c().toString(date, "ddd, dd MMM yyyy HH:mm:ss").toStdString() + " +0000\r\n";
  if (!m.to.empty()) {
    std::string to;
    for (const std::string& a : m.to) to += (to.empty() ? "" : ", ") + one_line(a);
    t += "To: " + to + "\r\n";
  }
  t += "Subject: " + header_text(m.subject) + "\r\n";
  t += "MIME-Version: 1.0\r\n";
  t += "X-Unsent: 1\r\n";  // mail programs open it for editing, not as received mail
  t += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  t += "This is a multi-part message in MIME format.\r\n";
  t += "--" + boundary + "\r\n";
  t += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  t += base64_lines(reinterpret_cast<const uint8_t*>(m.body.data()), m.body.size());
  // Headers and body go out as one string before the attachments are streamed.
  out << t;
  for (const MailAttachment& a : m.attachments) {
    const std::string name = safe_file_name(a.file_name);
    out << "--" << boundary << "\r\n";
    out << "Content-Type: " << safe_mime_type(a.mime_type) << "; " << parameter("name", name) << "\r\n";
    out << "Content-Transfer-Encoding: base64\r\n";
    out << "Content-Disposition: attachment; " << parameter("filename", name) << "\r\n\r\n";
    if (a.source_path.empty())
      out << base64_lines(a.data.data(), a.data.size());
    else if (!write_file_base64(out, a.source_path, error))
      return false;
  }
  // The stream is checked once at the end; a failure while writing stays set on the stream until
  // here.
  out << "--" << boundary << "--\r\n";
  if (!out) {
    *error = "cannot write the message";
    return false;
  }
  return true;
}

std::string mime_message_text(const MailMessage& m, int64_t date_unix, const std::string& boundary_seed) {
  std::ostringstream out;
  std::string error;
  // The result is ignored: on failure the text written so far is returned.
  write_mime_message(out, m, date_unix, boundary_seed, &error);
  return out.str();
}

}  // namespace pelora::ui
