// An e-mail as RFC 5322 text with MIME parts (RFC 2045-2047, 2231): a plain
// UTF-8 body and attachments, each base64 with its type and file name.
// Header values are single lines; a type that is not "type/subtype" becomes
// "application/octet-stream", so nothing the caller passes starts a header.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace pelora::ui {

struct MailAttachment {
  std::vector<uint8_t> data;
  std::string mime_type;
  std::string file_name;
  // When set, the attachment is this file, read piece by piece while the
  // message is written instead of held in memory (recordings are large);
  // `data` is then unused.
  std::string source_path;
};

struct MailMessage {
  std::vector<std::string> to;
  std::string subject;
  std::string body;  // plain text
  std::vector<MailAttachment> attachments;
};

// Writes the message as it goes into a file or to a mail program;
// `date_unix` and `boundary_seed` make it reproducible in tests. False (and
// `error` set) when an attachment's file cannot be read whole or `out` fails.
bool write_mime_message(std::ostream& out, const MailMessage& m, int64_t date_unix, const std::string& boundary_seed,
                        std::string* error);
// The same as one text (small messages; tests).
std::string mime_message_text(const MailMessage& m, int64_t date_unix, const std::string& boundary_seed);

// A file name that is one path component without control characters:
// what an attachment can be stored under ("attachment" when nothing is left).
std::string safe_file_name(const std::string& name);
// "type/subtype" made of token characters, else "application/octet-stream".
std::string safe_mime_type(const std::string& type);

}  // namespace pelora::ui
