/*
 * Runs the app's SQLite layer on one connection. open prepares the folder, the file and the
 * journal settings, then loads the version table into versions_; createTable later builds or
 * widens each record table from its declaration. Every statement passes through prepare, which
 * binds DbValues by position, and then through execute (rows discarded) or select (rows copied
 * into DbRow values). insertRow, updateRows, deleteWhere and count build their SQL from quoted
 * identifiers and "?" marks, so callers pass values only as binds. The recursive mutex is taken in
 * execute and select and again by the writers, which lets createTable call them while holding it.
 */
#include "app/foundation/database/zt_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "platform/runtime/paths/paths.h"

namespace pelora::app {

namespace {

// The version table: one row per record table.
constexpr const char* kVersionTable = "pelora_table_version";

void log_failure(sqlite3* db, const char* what, const std::string& sql) {
  // Statements carry no values (they are bound), so the text is safe to log.
  std::fprintf(stderr, "[database] %s failed: %s (%s)\n", what, db ? sqlite3_errmsg(db) : "no database", sql.c_str());
}

// Only two column types exist, so any type that is not Integer is declared as text.
const char* type_name(ColumnType t) { return t == ColumnType::Integer ? "integer" : "text"; }

// SQLite column names are case-insensitive, so addMissingColumns compares lowered names; the
// unsigned char cast keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Wraps the name in double quotes and doubles each quote inside it, so a"b becomes "a""b" and any
// name stays one identifier in the SQL text.
std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Built on the first call and never deleted, so its destructor never runs and the connection stays
// open for the life of the process.
ZTDatabase& ZTDatabase::sharedInstance() {
  static ZTDatabase* db = new ZTDatabase(platform::documents_path() + "/db/pelora.db");
  return *db;
}

ZTDatabase::ZTDatabase(const std::string& path) : path_(path) { open(); }

ZTDatabase::~ZTDatabase() {
  if (db_) sqlite3_close_v2(db_);
}

bool ZTDatabase::open() {
  std::error_code ec;
  const std::filesystem::path file(path_);
  // The folder and the file hold the user's devices: the user's only.
  std::filesystem::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0700);
  // Creating the file here with mode 0600, and forcing 0600 on a file that already exists, keeps
  // the database from taking the process umask when SQLite would create it.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  // FULLMUTEX puts the connection in serialized mode, in addition to the layer's own lock.
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    log_failure(db_, "open", path_);
    // A failed open can still leave a handle in db_, and that handle must be closed; with db_ null
    // afterwards, every later prepare returns null and isOpen is false.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  // When another connection holds a lock, a statement waits up to 5000 ms for it before it fails
  // as busy.
  sqlite3_busy_timeout(db_, 5000);
  // A write-ahead log with normal syncing: every statement stays atomic and
  // the file consistent after a crash, without a flush of the disk per row
  // (the device manager and the alarm queries write row by row).
  execute("pragma journal_mode = wal");
  execute("pragma synchronous = normal");
  const std::string create = std::string("create table if not exists ") + kVersionTable +
                             " (table_name text primary key, version integer)";
  if (!execute(create)) return false;
  // Loads every recorded version into versions_, and storedVersion reads only this cache
  // afterwards; a null version reads as 0, the same as having no row.
  for (const DbRow& row : select(std::string("select table_name, version from ") + kVersionTable)) {
    if (const auto* name = std::get_if<std::string>(&row.values[0])) {
      const auto* v = std::get_if<int64_t>(&row.values[1]);
      versions_[*name] = v ? static_cast<int>(*v) : 0;
    }
  }
  return true;
}

// Returns a statement ready to step, or null in three cases: the database is closed, the SQL does
// not compile, or the count of "?" marks differs from binds.size(). For example, "ip = ?" given
// two binds is refused rather than bound in part.
sqlite3_stmt* ZTDatabase::prepare(const std::string& sql, const DbValues& binds) {
  if (!db_) return nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    log_failure(db_, "prepare", sql);
    return nullptr;
  }
  if (sqlite3_bind_parameter_count(st) != static_cast<int>(binds.size())) {
    std::fprintf(stderr, "[database] %zu values for %d parameters (%s)\n", binds.size(), sqlite3_bind_parameter_count(st),
                 sql.c_str());
    sqlite3_finalize(st);
    return nullptr;
  }
  // SQLite numbers its parameters from 1. SQLITE_TRANSIENT makes SQLite copy the text, so the
  // statement never points into binds.
  for (size_t i = 0; i < binds.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    if (const auto* n = std::get_if<int64_t>(&binds[i])) {
      sqlite3_bind_int64(st, at, *n);
    } else if (const auto* s = std::get_if<std::string>(&binds[i])) {
      sqlite3_bind_text(st, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(st, at);
    }
  }
  return st;
}

bool ZTDatabase::execute(const std::string& sql, const DbValues& binds) {
  std::lock_guard<std::recursive_mutex> guard(mu_);
  sqlite3_stmt* st = prepare(sql, binds);
  if (!st) return false;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    log_failure(db_, "statement", sql);
    return false;
  }
  return true;
}

// Reads every row before finalizing. On an error partway through, the rows read so far are
// returned and the failure is only logged, so an empty result does not tell a failure apart from
// no match.
std::vector<DbRow> ZTDatabase::select(const std::string& sql, const DbValues& binds) {
  std::lock_guard<std::recursive_mutex> guard(mu_);
  std::vector<DbRow> rows;
  sqlite3_stmt* st = prepare(sql, binds);
  if (!st) return rows;
  const int n = sqlite3_column_count(st);
  std::vector<std::string> names;
  // Column names are read once and copied into each row, so callers such as addMissingColumns can
  // look values up by name.
  for (int i = 0; i < n; ++i) names.emplace_back(sqlite3_column_name(st, i));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    DbRow row;
    row.names = names;
    row.values.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER:
          row.values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st, i)));
          break;
        case SQLITE_FLOAT:
          // DbValue has no real type, so a float is truncated toward zero: 2.9 is read as 2 and
          // -2.9 as -2.
          row.values.emplace_back(static_cast<int64_t>(sqlite3_column_double(st, i)));
          break;
        case SQLITE_NULL:
          row.values.emplace_back(std::monostate{});
          break;
        default: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          // Text and blobs are copied by byte count, so embedded zero bytes survive.
          row.values.emplace_back(std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, i))));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) log_failure(db_, "select", sql);
  sqlite3_finalize(st);
  return rows;
}

bool ZTDatabase::tableExists(const std::string& table) {
  return !select("select name from sqlite_master where type = 'table' and name = ?", {table}).empty();
}

// Answers from versions_ only, never from the table: what open loaded, plus every recordVersion
// call made since.
int ZTDatabase::storedVersion(const std::string& table) {
  std::lock_guard<std::recursive_mutex> guard(mu_);
  auto it = versions_.find(table);
  return it == versions_.end() ? 0 : it->second;
}

// Writes the cache first and then the row; insert or replace keeps one row per table name.
bool ZTDatabase::recordVersion(const std::string& table, int version) {
  std::lock_guard<std::recursive_mutex> guard(mu_);
  versions_[table] = version;
  return execute(std::string("insert or replace into ") + kVersionTable + " (table_name, version) values (?, ?)",
                 {table, static_cast<int64_t>(version)});
}

// Adds each declared column the table lacks as a nullable column without a default, so existing
// rows read null there. A failed alter is only logged by execute, and nothing is returned.
void ZTDatabase::addMissingColumns(const TableDeclaration& decl) {
  std::set<std::string> have;
  for (const DbRow& row : select("pragma table_info(" + quoteIdentifier(decl.table) + ")")) {
    for (size_t i = 0; i < row.names.size(); ++i) {
      if (row.names[i] == "name") {
        if (const auto* s = std::get_if<std::string>(&row.values[i])) have.insert(lower(*s));
      }
    }
  }
  for (const auto& [name, type] : decl.columns) {
    // The rowid key is built into the table, so it is never added as a column.
    if (lower(name) == "rowid" || have.count(lower(name))) continue;
    execute("alter table " + quoteIdentifier(decl.table) + " add column " + quoteIdentifier(name) + " " +
            type_name(type));
  }
}

// Chooses among three cases. If the stored version differs, columns are added, and the version is
// recorded only when upgrade_answer is 4; for example, stored 1 and declared 2 with answer 4 gives
// the new columns and a stored 2. If the version matches on an existing table, only columns are
// added. Otherwise the table is created if missing and the version is recorded.
bool ZTDatabase::createTable(const TableDeclaration& decl) {
  std::lock_guard<std::recursive_mutex> guard(mu_);
  if (decl.table.empty() || !db_) return false;
  const int stored = storedVersion(decl.table);
  const bool exists = tableExists(decl.table);
  if (stored > 0 && stored != decl.version) {
    addMissingColumns(decl);
    if (decl.upgrade_answer == 4) return recordVersion(decl.table, decl.version);
    return true;
  }
  if (stored == decl.version && exists) {
    addMissingColumns(decl);
    return true;
  }
  // First creation, or a table without a version row (adopted as it is; the
  // columns it lacks are added at its next use), or a missing table.
  std::string sql = "create table if not exists " + quoteIdentifier(decl.table) + " (";
  bool first = true;
  // A rowid key becomes an explicit autoincrement column, so keys of deleted rows are not reused;
  // any other key is declared as a table constraint after the columns.
  if (decl.key == "rowid") {
    sql += "rowid integer primary key autoincrement";
    first = false;
  }
  for (const auto& [name, type] : decl.columns) {
    if (!first) sql += ", ";
    first = false;
    sql += quoteIdentifier(name) + " " + type_name(type);
  }
  if (decl.key != "rowid") sql += ", primary key(" + quoteIdentifier(decl.key) + ")";
  sql += ")";
  if (!execute(sql)) return false;
  return recordVersion(decl.table, decl.version);
}

// values must hold one entry per decl.columns, in the same order; the entry for a declared key
// column is skipped when key is 0. Returns sqlite3_last_insert_rowid, which under insert or
// replace is the rowid of the row just written.
int64_t ZTDatabase::insertRow(const TableDeclaration& decl, int64_t key, const DbValues& values) {
  std::lock_guard<std::recursive_mutex> guard(mu_);
  std::string names, marks;
  DbValues binds;
  const bool rowid_key = decl.key == "rowid";
  // A nonzero rowid key is written out, so insert or replace overwrites that row instead of adding
  // one; a key of 0 lets autoincrement pick the next one.
  if (rowid_key && key != 0) {
    names = "rowid";
    marks = "?";
    binds.emplace_back(key);
  }
  for (size_t i = 0; i < decl.columns.size(); ++i) {
    const std::string& name = decl.columns[i].first;
    // A declared key column left at 0 is left out, so SQLite picks the key.
    if (!rowid_key && name == decl.key && key == 0) continue;
    if (!names.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += quoteIdentifier(name);
    marks += "?";
    binds.push_back(values[i]);
  }
  const std::string sql = "insert or replace into " + quoteIdentifier(decl.table) + " (" + names + ") values (" + marks + ")";
  if (!execute(sql, binds)) return -1;
  return sqlite3_last_insert_rowid(db_);
}

// Placeholders run through the column values first and the where part after them, so binds are
// appended after values: three columns and where "deviceId = ?" give four binds in that order.
bool ZTDatabase::updateRows(const TableDeclaration& decl, const DbValues& values, const std::string& where,
                            const DbValues& binds, int64_t key) {
  std::lock_guard<std::recursive_mutex> guard(mu_);
  std::string sets;
  DbValues all;
  for (size_t i = 0; i < decl.columns.size(); ++i) {
    if (!sets.empty()) sets += ", ";
    sets += quoteIdentifier(decl.columns[i].first) + " = ?";
    all.push_back(values[i]);
  }
  std::string sql = "update " + quoteIdentifier(decl.table) + " set " + sets + " where ";
  if (where.empty()) {
    sql += quoteIdentifier(decl.key) + " = ?";
    all.emplace_back(key);
  } else {
    sql += where;
    all.insert(all.end(), binds.begin(), binds.end());
  }
  return execute(sql, all);
}

// An empty where deletes every row of the table.
bool ZTDatabase::deleteWhere(const std::string& table, const std::string& where, const DbValues& binds) {
  return execute("delete from " + quoteIdentifier(table) + (where.empty() ? "" : " where " + where), binds);
}

// Returns 0 when the query fails, yields nothing, or gives a value that is not an integer, so a
// failure reads like an empty table.
int64_t ZTDatabase::count(const std::string& table, const std::string& where, const DbValues& binds) {
  const auto rows =
      select("select count(*) from " + quoteIdentifier(table) + (where.empty() ? "" : " where " + where), binds);
  if (rows.empty()) return 0;
  const auto* n = std::get_if<int64_t>(&rows[0].values[0]);
  return n ? *n : 0;
}

}  // namespace pelora::app
