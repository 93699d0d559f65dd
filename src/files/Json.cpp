// Writing and reading the run records' JSON; see Json.h.
#include "files/Json.h"

#include <algorithm>
#include <cstdio>

#include "files/Utf8.h"

namespace {
void Escape(std::string& out, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", value);
  out += buf;
}

// The length of the well-formed UTF-8 sequence at `at`, 0 when the byte there starts none.
size_t Utf8Length(const std::string& s, size_t at) {
  // Plain char may be signed, so bytes are compared as unsigned; otherwise 0xC2 could read as a
  // negative number and miss every range below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(at);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; a lone
  // continuation byte (0x80-0xBF) falls through to 0 as well.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    // E0 9F BF would spell U+07FF, which fits in two bytes, so after E0 the second byte starts at
    // A0. In the same way ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be
    // U+110000.
    if (b == 0xE0) low = 0xA0;   // overlong
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // This must come before the continuation bytes are looked at: a sequence cut off by the end of
  // the string counts as malformed and is never read past.
  if (at + length > s.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

// A strict reader of one line of JSON.
class Reader {
 public:
  Reader(const std::string& s, const std::vector<std::string>* keys) : s_(s), keys_(keys) {}

  // Walks the members with one cursor and fails at the first departure from the grammar. Members
  // read before a failure are already in `record`, so the caller has to clear it.
  bool Object(JsonRecord& record) {
    Blanks();
    if (!Take('{')) return false;
    Blanks();
    if (Take('}')) return End();
    for (;;) {
      Blanks();
      std::string key;
      if (!String(key)) return false;
      Blanks();
      if (!Take(':')) return false;
      Blanks();
      JsonValue value;
      if (!Value(value, 0)) return false;
      // The filter comes after the value is parsed, so a bad value under an unwanted key still
      // fails the line. When a key is repeated, the later value replaces the earlier one.
      if (!keys_ || std::find(keys_->begin(), keys_->end(), key) != keys_->end())
        record[key] = std::move(value);
      Blanks();
      if (Take('}')) return End();
      if (!Take(',')) return false;
    }
  }

 private:
  // Only blanks may follow the closing brace, so two objects run together on one line are refused.
  bool End() {
    Blanks();
    return at_ == s_.size();
  }
  void Blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
  }
  bool Take(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Moves the cursor only on a full match, so callers can try one word after another from the same
  // place.
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }

  // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xe, then 0xe9.
  bool Hex4(unsigned& v) {
    if (at_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      // JSON allows no raw control character inside a string. The cast keeps bytes from 0x80 up
      // from looking negative and being refused here.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && Word("\\u")) {
            unsigned low;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: return false;
      }
    }
    // The line ended before the closing quote, as a torn record does.
    return false;
  }
  bool Number(std::string& out) {
    const size_t from = at_;
    Take('-');
    bool digits = false;
    while (at_ < s_.size() && ((s_[at_] >= '0' && s_[at_] <= '9') || s_[at_] == '.' ||
                               s_[at_] == 'e' || s_[at_] == 'E' || s_[at_] == '+' ||
                               s_[at_] == '-')) {
      digits = true;
      ++at_;
    }
    out = s_.substr(from, at_ - from);
    return digits;
  }
  // A value; arrays and objects are checked and kept as their text.
  bool Value(JsonValue& v, int depth) {
    // The depth limit bounds the recursion, so a line of many opening brackets cannot exhaust the
    // stack. The size check makes reading the next character valid.
    if (depth > 16 || at_ >= s_.size()) return false;
    const size_t from = at_;
    const char c = s_[at_];
    if (c == '"') {
      v.kind = JsonValue::kString;
      return String(v.text);
    }
    if (c == '[' || c == '{') {
      ++at_;
      const char close = c == '[' ? ']' : '}';
      Blanks();
      if (!Take(close)) {
        for (;;) {
          Blanks();
          if (c == '{') {
            std::string key;
            if (!String(key)) return false;
            Blanks();
            if (!Take(':')) return false;
            Blanks();
          }
          // Parsed only to check it and move the cursor past it; the text is taken from the line
          // as a whole once the bracket closes.
          JsonValue inner;
          if (!Value(inner, depth + 1)) return false;
          Blanks();
          if (Take(close)) break;
          if (!Take(',')) return false;
        }
      }
      v.kind = JsonValue::kOther;
      // Copied verbatim from the opening to the closing bracket, so escapes and blanks inside stay
      // undecoded, unlike a string's text.
      v.text = s_.substr(from, at_ - from);
      return true;
    }
    if (Word("null")) {
      v.kind = JsonValue::kNull;
      return true;
    }
    if (Word("true") || Word("false")) {
      v.kind = JsonValue::kBool;
      // Word has already moved the cursor on, so the first letter is read back at `from`.
      v.boolean = s_[from] == 't';
      return true;
    }
    v.kind = JsonValue::kNumber;
    return Number(v.text);
  }

  // A reference, not a copy: the line must outlive the reader.
  const std::string& s_;
  const std::vector<std::string>* keys_;
  // The next unread byte. It never passes the end of the line, which the compare in Word relies
  // on, since std::string::compare throws for a start beyond the size.
  size_t at_ = 0;
};
}  // namespace

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      Escape(out, b);
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (const size_t length = Utf8Length(bytes, i); length == 0) {
      Escape(out, b);
      ++i;
    } else if (b == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
      Escape(out, static_cast<unsigned char>(bytes[i + 1]));  // U+0080-U+009F
      i += 2;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out + "\"";
}

// The other adders all end here. The key is escaped but `json` goes in untouched, so it must
// already be valid JSON on one line; repeated keys are not detected.
JsonObject& JsonObject::Raw(const std::string& key, const std::string& json) {
  // The text starts as "{", so a length above 1 means a member is already there and needs a comma.
  if (text_.size() > 1) text_ += ',';
  text_ += JsonString(key) + ':' + json;
  return *this;
}
JsonObject& JsonObject::Str(const std::string& key, const std::string& value) {
  return Raw(key, JsonString(value));
}
JsonObject& JsonObject::StrOrNull(const std::string& key, const std::string& value, bool known) {
  return Raw(key, known ? JsonString(value) : "null");
}
JsonObject& JsonObject::Int(const std::string& key, long long value) {
  return Raw(key, std::to_string(value));
}
JsonObject& JsonObject::IntOrNull(const std::string& key, long long value, bool known) {
  return Raw(key, known ? std::to_string(value) : "null");
}
JsonObject& JsonObject::Bool(const std::string& key, bool value) {
  return Raw(key, value ? "true" : "false");
}
JsonObject& JsonObject::Null(const std::string& key) {
  return Raw(key, "null");
}
JsonObject& JsonObject::Strings(const std::string& key, const std::vector<std::string>& values) {
  std::string json = "[";
  for (const std::string& v : values) {
    if (json.size() > 1) json += ',';
    json += JsonString(v);
  }
  return Raw(key, json + "]");
}

bool ParseJsonObject(const std::string& line, JsonRecord& record,
                     const std::vector<std::string>* keys) {
  record.clear();
  Reader reader(line, keys);
  if (reader.Object(record)) return true;
  // Drops the members read before the error, so a failed parse never leaves half a record.
  record.clear();
  return false;
}

// A number, null or nested value also gives "", so callers cannot tell those from a missing key or
// an empty string.
std::string JsonText(const JsonRecord& record, const std::string& key) {
  const auto it = record.find(key);
  return it == record.end() || it->second.kind != JsonValue::kString ? std::string()
                                                                      : it->second.text;
}

std::string JsonCleanLine(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x7F) {
      out += line[i++];
      continue;
    }
    // The string's rule, without its quotes; '"' and '\' are below 0x7F and kept as they are.
    const size_t length = b == 0x7F ? 0 : Utf8Length(line, i);
    const std::string one = JsonString(line.substr(i, length == 0 ? 1 : length));
    out += one.substr(1, one.size() - 2);
    i += length == 0 ? 1 : length;
  }
  return out;
}
