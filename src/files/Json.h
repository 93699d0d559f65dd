// The run records' JSON: one object a line, written by the tool and read back by it and by
// scripts. Strings are bytes from file names, the configuration and the command line, so every
// one is escaped to a line that is valid JSON whatever it holds:
// - '"' and '\' are escaped with a backslash;
// - control characters (0x00-0x1F, 0x7F, and U+0080-U+009F) become \u00XX, so that no byte of
//   the line can act on a terminal it is shown on;
// - a well-formed UTF-8 sequence is kept as it is;
// - every byte that is not part of a well-formed UTF-8 sequence (a Latin-1 or CP437 name, a
//   cut sequence, an overlong form, a surrogate) becomes \u00XX with the byte's own value, the
//   character of that byte in ISO 8859-1. The text stays readable and the byte can be told
//   back, at the price that such a byte and the UTF-8 form of the same Latin-1 letter read the
//   same.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

// The string as a JSON string, quotes included.
std::string JsonString(const std::string& bytes);

// An object built key by key, in the order the keys are added.
class JsonObject {
 public:
  JsonObject& Raw(const std::string& key, const std::string& json);
  JsonObject& Str(const std::string& key, const std::string& value);
  // A string, or null when `known` is false.
  JsonObject& StrOrNull(const std::string& key, const std::string& value, bool known);
  JsonObject& Int(const std::string& key, long long value);
  JsonObject& IntOrNull(const std::string& key, long long value, bool known);
  JsonObject& Bool(const std::string& key, bool value);
  JsonObject& Null(const std::string& key);
  JsonObject& Strings(const std::string& key, const std::vector<std::string>& values);
  // The object, on one line, without a line end.
  std::string Text() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

// One value of a record read back: a flat object's string, number, true/false, null, or an
// array or object kept as its JSON text.
struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kOther } kind = kNull;
  std::string text;  // a string's characters (UTF-8), a number's digits, or an array's JSON
  bool boolean = false;
};

// A record read back: its top-level keys. Parsing is strict: false for anything but one JSON
// object (a torn line, a line of something else).
// keys: only these are kept (the whole line is still checked); null: all.
using JsonRecord = std::map<std::string, JsonValue>;
bool ParseJsonObject(const std::string& line, JsonRecord& record,
                     const std::vector<std::string>* keys = nullptr);
// A member's string, "" when missing or no string.
std::string JsonText(const JsonRecord& record, const std::string& key);
// A line of JSON read back, made safe to print: every byte past ASCII that the escaping rule
// above would not keep as it is becomes its \u00XX, as does 0x7F. Such bytes can stand only
// inside strings of a line that parsed, so the line stays the same JSON.
std::string JsonCleanLine(const std::string& line);
