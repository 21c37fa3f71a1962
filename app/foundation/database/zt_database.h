// The app's object-relational layer over its one SQLite database: each record
// class maps to one table (declared by its schema, zt_record_schema.h), the
// tables carry versions in a version table, and the DAO classes reach rows
// only through the operations here. Every value a DAO puts into a condition
// travels as a bound parameter ("?" in the where text), never as SQL text.
//
// One connection serves the whole process; every operation holds the layer's
// recursive lock, so statements from all threads run one after another and a
// DAO may call the layer again from inside an operation.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace pelora::app {

// A value of a column or a bound parameter: null, integer or text.
using DbValue = std::variant<std::monostate, int64_t, std::string>;
using DbValues = std::vector<DbValue>;

enum class ColumnType { Integer, Text };

// One row read back: column names and values in select order.
struct DbRow {
  std::vector<std::string> names;
  std::vector<DbValue> values;
};

// A table as a record class declares it.
struct TableDeclaration {
  std::string table;
  std::string key = "rowid";  // "rowid", or a declared integer column
  int version = 1;
  // Answer to a stored version that differs from `version`: 4 keeps the
  // table and records the new version; anything else keeps it and records nothing.
  int upgrade_answer = 1;
  // Every column but the rowid key, in declaration order.
  std::vector<std::pair<std::string, ColumnType>> columns;
};

class ZTDatabase {
 public:
  // The app's database, "<Documents>/db/pelora.db", opened on first use.
  static ZTDatabase& sharedInstance();
  // A database on a file of its own (tools and tests).
  explicit ZTDatabase(const std::string& path);
  ~ZTDatabase();
  ZTDatabase(const ZTDatabase&) = delete;
  ZTDatabase& operator=(const ZTDatabase&) = delete;

  bool isOpen() const { return db_ != nullptr; }
  const std::string& path() const { return path_; }

  // Creates or upgrades a record table (once per class, when its DAO is made).
  bool createTable(const TableDeclaration& decl);
  // The version recorded for a table, 0 when none.
  int storedVersion(const std::string& table);

  // Insert-or-replace of one row: `key` 0 leaves the key column out so that
  // SQLite assigns it, else the row with that key is replaced. Returns the
  // row's key, or -1 on failure.
  int64_t insertRow(const TableDeclaration& decl, int64_t key, const DbValues& values);
  // Runs `body` inside one transaction, committed at the end; false when the
  // transaction could not be begun or committed.
  template <class Body>
  bool inTransaction(Body&& body) {
    std::lock_guard<std::recursive_mutex> guard(mu_);
    if (!execute("BEGIN")) return false;
    body();
    return execute("COMMIT");
  }
  // Writes every column to the rows `where` selects (with `binds`), or to the
  // row of `key` when `where` is empty.
  bool updateRows(const TableDeclaration& decl, const DbValues& values, const std::string& where,
                  const DbValues& binds, int64_t key);
  bool deleteWhere(const std::string& table, const std::string& where, const DbValues& binds);
  std::vector<DbRow> select(const std::string& sql, const DbValues& binds = {});
  int64_t count(const std::string& table, const std::string& where, const DbValues& binds);
  // Runs one statement that returns no rows.
  bool execute(const std::string& sql, const DbValues& binds = {});

 private:
  bool open();
  bool tableExists(const std::string& table);
  void addMissingColumns(const TableDeclaration& decl);
  bool recordVersion(const std::string& table, int version);
  sqlite3_stmt* prepare(const std::string& sql, const DbValues& binds);

  std::recursive_mutex mu_;
  std::string path_;
  sqlite3* db_ = nullptr;
  std::map<std::string, int> versions_;
};

// Quotes an identifier (table or column name) for SQL text.
std::string quoteIdentifier(const std::string& name);

}  // namespace pelora::app
