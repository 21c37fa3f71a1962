// How a record class meets the database layer: its table declaration and, per
// column, how a property is read into a value and filled from one. The typed
// operations below are what the DAO classes call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/database/zt_database.h"

namespace pelora::app {

template <class R>
struct RecordColumn {
  std::string name;
  ColumnType type;
  std::function<DbValue(const R&)> get;
  std::function<void(R&, const DbValue&)> set;
};

template <class R>
struct RecordSchema {
  TableDeclaration decl;  // its columns are filled from `columns`
  std::vector<RecordColumn<R>> columns;
  std::function<int64_t(const R&)> key;           // the row key the record holds
  std::function<void(R&, int64_t)> set_key;       // written back after an insert
};

// Column helpers for the common property kinds.
template <class R, class T>
RecordColumn<R> intColumn(const std::string& name, T R::*member) {
  return {name, ColumnType::Integer, [member](const R& r) { return DbValue(static_cast<int64_t>(r.*member)); },
          [member](R& r, const DbValue& v) {
            const auto* n = std::get_if<int64_t>(&v);
            r.*member = n ? static_cast<T>(*n) : T{};
          }};
}

template <class R>
RecordColumn<R> textColumn(const std::string& name, std::optional<std::string> R::*member) {
  return {name, ColumnType::Text,
          [member](const R& r) { return (r.*member) ? DbValue(*(r.*member)) : DbValue(std::monostate{}); },
          [member](R& r, const DbValue& v) {
            const auto* s = std::get_if<std::string>(&v);
            r.*member = s ? std::optional<std::string>(*s) : std::nullopt;
          }};
}

template <class R>
TableDeclaration declarationOf(const RecordSchema<R>& schema) {
  TableDeclaration d = schema.decl;
  d.columns.clear();
  for (const auto& c : schema.columns) d.columns.emplace_back(c.name, c.type);
  return d;
}

template <class R>
DbValues valuesOf(const RecordSchema<R>& schema, const R& r) {
  DbValues out;
  out.reserve(schema.columns.size());
  for (const auto& c : schema.columns) out.push_back(c.get(r));
  return out;
}

// A record from a row: "rowid" in any case fills the key, every other
// column the property of its name; unknown columns are ignored.
template <class R>
R recordFromRow(const RecordSchema<R>& schema, const DbRow& row) {
  R r;
  for (size_t i = 0; i < row.names.size(); ++i) {
    const std::string& name = row.names[i];
    if (name.size() == 5 && (name[0] | 0x20) == 'r' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'w' &&
        (name[3] | 0x20) == 'i' && (name[4] | 0x20) == 'd') {
      if (const auto* n = std::get_if<int64_t>(&row.values[i])) schema.set_key(r, *n);
      continue;
    }
    for (const auto& c : schema.columns) {
      if (c.name == name) {
        c.set(r, row.values[i]);
        break;
      }
    }
  }
  return r;
}

// ---- typed operations of the layer --------------------------------------------

template <class R>
bool createTable(ZTDatabase& db) {
  return db.createTable(declarationOf(R::schema()));
}

template <class R>
bool insertRecord(ZTDatabase& db, R& r) {
  const auto& s = R::schema();
  const int64_t key = db.insertRow(declarationOf(s), s.key(r), valuesOf(s, r));
  if (key < 0) return false;
  s.set_key(r, key);
  return true;
}

// Every record in one transaction; true only when every row was stored.
template <class R>
bool insertRecords(ZTDatabase& db, std::vector<R>& list) {
  bool all = true;
  const bool committed = db.inTransaction([&] {
    for (R& r : list) all = insertRecord(db, r) && all;
  });
  return committed && all;
}

template <class R>
bool updateRecord(ZTDatabase& db, const R& r, const std::string& where = "", const DbValues& binds = {}) {
  const auto& s = R::schema();
  return db.updateRows(declarationOf(s), valuesOf(s, r), where, binds, s.key(r));
}

template <class R>
bool deleteRecord(ZTDatabase& db, const R& r) {
  const auto& s = R::schema();
  return db.deleteWhere(s.decl.table, quoteIdentifier(s.decl.key) + " = ?", {s.key(r)});
}

template <class R>
bool deleteRecordsWhere(ZTDatabase& db, const std::string& where, const DbValues& binds) {
  return db.deleteWhere(R::schema().decl.table, where, binds);
}

template <class R>
std::vector<R> searchBySql(ZTDatabase& db, const std::string& sql, const DbValues& binds = {}) {
  std::vector<R> out;
  for (const DbRow& row : db.select(sql, binds)) out.push_back(recordFromRow(R::schema(), row));
  return out;
}

// Selects the row's key too, so records read this way can be updated.
template <class R>
std::vector<R> searchRecords(ZTDatabase& db, const std::string& where, const DbValues& binds,
                             const std::string& order = "", int64_t offset = 0, int64_t count = 0) {
  const auto& s = R::schema();
  std::string sql = "select rowid, * from " + quoteIdentifier(s.decl.table);
  if (!where.empty()) sql += " where " + where;
  if (!order.empty()) sql += " order by " + order;
  if (count > 0 || offset > 0) sql += " limit " + std::to_string(count > 0 ? count : -1) + " offset " + std::to_string(offset);
  return searchBySql<R>(db, sql, binds);
}

template <class R>
std::optional<R> searchFirst(ZTDatabase& db, const std::string& where, const DbValues& binds,
                             const std::string& order = "") {
  auto rows = searchRecords<R>(db, where, binds, order, 0, 1);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

template <class R>
int64_t countRecords(ZTDatabase& db, const std::string& where, const DbValues& binds) {
  return db.count(R::schema().decl.table, where, binds);
}

}  // namespace pelora::app
