/*
 * Converts between Value and JSON text through Qt's JSON classes. to_json and from_json map kinds
 * recursively. json_text writes compact text, and json_parse reads a document, retrying with the
 * text wrapped in brackets so that a bare scalar is accepted. Bytes and dates have no JSON kind,
 * so they are written as base64 text and as a number, and they read back as a string and a number.
 */
#include "platform/runtime/data/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace pelora::platform {

namespace {

// Maps each kind onto its Qt JSON counterpart, recursing into arrays and dictionaries. The final
// return runs only for a kind outside the enum.
QJsonValue to_json(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return QJsonValue(QJsonValue::Null);
    case Value::Kind::Bool: return QJsonValue(v.to_bool());
    case Value::Kind::Integer: return QJsonValue(static_cast<qint64>(v.to_int()));
    case Value::Kind::Real: return QJsonValue(v.to_double());
    case Value::Kind::String: return QJsonValue(QString::fromStdString(*v.string()));
    case Value::Kind::Data:
      return QJsonValue(QString::fromLatin1(QByteArray::fromStdString(*v.data()).toBase64()));
    case Value::Kind::Date: return QJsonValue(v.date_seconds());
    case Value::Kind::Array: {
      QJsonArray a;
      for (const Value& item : *v.array()) a.append(to_json(item));
      return a;
    }
    case Value::Kind::Dict: {
      QJsonObject o;
      for (const auto& [key, item] : *v.dict()) o.insert(QString::fromStdString(key), to_json(item));
      return o;
    }
  }
  return QJsonValue(QJsonValue::Null);
}

// Undefined values and any other unrecognised type become null.
Value from_json(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Bool: return Value(j.toBool());
    case QJsonValue::Double: {
      // Integers keep all 64 bits; only numbers written with a fraction or
      // exponent, or beyond the integer range, read as reals.
      const QVariant var = j.toVariant();
      if (var.typeId() == QMetaType::LongLong) return Value(static_cast<int64_t>(var.toLongLong()));
      return Value(j.toDouble());
    }
    case QJsonValue::String: return Value(j.toString().toStdString());
    case QJsonValue::Array: {
      Value::Array a;
      for (const QJsonValue& item : j.toArray()) a.push_back(from_json(item));
      return Value(std::move(a));
    }
    case QJsonValue::Object: {
      Value::Dict d;
      const QJsonObject o = j.toObject();
      for (auto it = o.begin(); it != o.end(); ++it) d[it.key().toStdString()] = from_json(it.value());
      return Value(std::move(d));
    }
    default: return Value();
  }
}

}  // namespace

std::string json_text(const Value& v) {
  const QJsonValue j = to_json(v);
  if (j.isObject()) return QJsonDocument(j.toObject()).toJson(QJsonDocument::Compact).toStdString();
  if (j.isArray()) return QJsonDocument(j.toArray()).toJson(QJsonDocument::Compact).toStdString();
  // A bare value: wrap it in an array and strip the brackets.
  QJsonArray wrap;
  wrap.append(j);
  const std::string t = QJsonDocument(wrap).toJson(QJsonDocument::Compact).toStdString();
  return t.substr(1, t.size() - 2);
}

std::optional<Value> json_parse(const std::string& text) {
  QJsonParseError err{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &err);
  if (err.error == QJsonParseError::NoError) {
    if (doc.isObject()) return from_json(doc.object());
    if (doc.isArray()) return from_json(doc.array());
    // A document that parsed but is neither an object nor an array reads as null.
    return Value();
  }
  // A bare scalar ("12", "\"ok\"", "null"): read it as the one element of an array.
  doc = QJsonDocument::fromJson("[" + QByteArray::fromStdString(text) + "]", &err);
  if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) return std::nullopt;
  return from_json(doc.array().at(0));
}

}  // namespace pelora::platform
