// Turns code_texts.tsv into C++ tables at build time, so the texts are kept in
// one data file and never typed into code. Every byte of a text is written
// as it stands (non-ASCII as octal escapes), trailing blanks included. A
// malformed line, an unknown table or a code listed twice fails the build.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

int fail(const std::string& file, int line, const std::string& why) {
  std::cerr << file << ":" << line << ": " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_code_texts code_texts.tsv out.inc\n";
    return 2;
  }
  const std::string in_path = argv[1];
  std::ifstream in(in_path, std::ios::binary);
  if (!in) return fail(in_path, 0, "cannot read");
  // The tables in the order the code declares them.
  const std::vector<std::string> names = {"error", "alarm", "http"};
  std::map<std::string, std::map<long, std::string>> tables;
  for (const auto& n : names) tables[n];
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (line.find('\r') != std::string::npos) return fail(in_path, number, "carriage return in line");
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) return fail(in_path, number, "expected table<TAB>code<TAB>text");
    const std::string table = line.substr(0, t1);
    const std::string code_text = line.substr(t1 + 1, t2 - t1 - 1);
    const std::string text = line.substr(t2 + 1);
    auto it = tables.find(table);
    if (it == tables.end()) return fail(in_path, number, "unknown table '" + table + "'");
    char* end = nullptr;
    errno = 0;
    const long code = std::strtol(code_text.c_str(), &end, 10);
    if (code_text.empty() || *end != '\0' || errno != 0 || code < INT32_MIN || code > INT32_MAX)
      return fail(in_path, number, "bad code '" + code_text + "'");
    if (text.empty() || text.find('\t') != std::string::npos) return fail(in_path, number, "bad text");
    if (!it->second.emplace(code, text).second) return fail(in_path, number, "code listed twice");
  }
  std::ostringstream out;
  out << "// Generated from code_texts.tsv by gen_code_texts; do not edit.\n";
  for (const auto& n : names) {
    out << "constexpr CodeText k_" << n << "_texts[] = {\n";
    for (const auto& [code, text] : tables[n]) out << "    {" << code << ", " << literal(text) << "},\n";
    out << "};\n";
  }
  const std::string out_path = argv[2];
  const std::string tmp = out_path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out.str();
    if (!o.flush()) return fail(out_path, 0, "cannot write");
  }
  if (std::rename(tmp.c_str(), out_path.c_str()) != 0) return fail(out_path, 0, "cannot write");
  return 0;
}
