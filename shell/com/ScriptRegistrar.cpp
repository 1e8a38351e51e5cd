/*
 * Turns a registration script into a tree of keys and then applies that tree to the registry. The
 * tokenizer splits the text and fills in replacements, and the parser reads one token ahead to
 * build root blocks of nested keys. Registering and unregistering share the same parse and differ
 * only in the function run on each top-level key, which recurses into the subkeys itself. Syntax
 * errors travel as an exception inside the parse and come out as an empty result, while registry
 * errors are returned as Win32 codes. A registry error stops the run without undoing earlier
 * changes.
 */
#include "shell/com/ScriptRegistrar.h"

#include "shell/com/Guid.h"

#include <cwctype>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Com {

namespace {

constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorFileNotFound = 2;

// Folds only A to Z, so comparisons do not depend on the locale.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

// Equal only when both texts end together: "val" does not match "value".
bool SameWord(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != L'\0'; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return i == a.size() && b[i] == L'\0';
}

// Thrown for any syntax error or unknown replacement and caught in Parse, so it does not leave
// this code.
struct ScriptError : std::runtime_error {
  ScriptError() : std::runtime_error("registration script") {}
};

struct Value {
  std::wstring name;  // "" for the default value
  DWORD type = 0;
  std::wstring text;  // REG_SZ text
  DWORD number = 0;   // REG_DWORD
};

// One parsed key with its subtree. The default value, if given, is stored in `values` under an
// empty name, next to the named ones.
struct Key {
  std::wstring name;
  bool noRemove = false;
  bool forceRemove = false;
  std::vector<Value> values;
  std::vector<Key> subkeys;
};

struct RootBlock {
  ShellRoot root;
  std::vector<Key> keys;
};

struct Token {
  enum Kind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd } kind;
  std::wstring text;
};

// Splits the script into tokens on demand. Replacement happens after a token's bounds are known,
// so spaces, quotes or braces in a replacement text cannot change the script's structure.
class Tokenizer {
 public:
  Tokenizer(const std::wstring& text, const Replacements& replacements) : m_text(text), m_replacements(replacements) {}

  Token Next() {
    while (m_at < m_text.size() && std::iswspace(m_text[m_at])) {
      ++m_at;
    }
    if (m_at >= m_text.size()) {
      return {Token::kEnd, {}};
    }
    const wchar_t c = m_text[m_at];
    // A brace that starts a GUID is left for the word branch below; any other opens a block.
    if (c == L'{' && !LooksLikeGuid()) {
      ++m_at;
      return {Token::kOpen, {}};
    }
    if (c == L'}') {
      ++m_at;
      return {Token::kClose, {}};
    }
    if (c == L'=') {
      ++m_at;
      return {Token::kEquals, {}};
    }
    if (c == L'\'') {
      ++m_at;
      std::wstring raw;
      for (;;) {
        if (m_at >= m_text.size()) {
          throw ScriptError();
        }
        if (m_text[m_at] == L'\'') {
          // Two quotes in a row stand for one and do not end the text: 'it''s' reads as it's.
          if (m_at + 1 < m_text.size() && m_text[m_at + 1] == L'\'') {
            raw += L'\'';
            m_at += 2;
            continue;
          }
          ++m_at;
          break;
        }
        raw += m_text[m_at++];
      }
      return {Token::kQuoted, Replace(raw)};
    }
    std::wstring raw;
    // The GUID is taken whole because the loop below stops at braces and would cut it off at once.
    if (LooksLikeGuid()) {
      raw = m_text.substr(m_at, kGuidTextLength);
      m_at += kGuidTextLength;
    }
    while (m_at < m_text.size() && !std::iswspace(m_text[m_at]) && m_text[m_at] != L'=' && m_text[m_at] != L'\'' &&
           m_text[m_at] != L'{' && m_text[m_at] != L'}') {
      raw += m_text[m_at++];
    }
    return {Token::kWord, Replace(raw)};
  }

 private:
  // 32 hex digits, 4 hyphens and 2 braces.
  static constexpr std::size_t kGuidTextLength = 38;

  // A bare "{" that opens a GUID name ("{63F2...}") and not a block.
  bool LooksLikeGuid() const { return ParseGuid(std::wstring_view(m_text).substr(m_at, kGuidTextLength)).has_value(); }

  // Expands the %NAME% parts of one token. Inserted text is not scanned again, so a percent sign
  // inside a replacement stays as it is. A percent sign without a partner is an error.
  std::wstring Replace(const std::wstring& raw) const {
    std::wstring out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != L'%') {
        out += raw[i];
        continue;
      }
      const std::size_t end = raw.find(L'%', i + 1);
      if (end == std::wstring::npos) {
        throw ScriptError();
      }
      if (end == i + 1) {
        out += L'%';
      } else {
        auto found = m_replacements.find(raw.substr(i + 1, end - i - 1));
        if (found == m_replacements.end()) {
          throw ScriptError();
        }
        out += found->second;
      }
      // Continues after the closing percent sign: in "%MODULE%,1" the next character read is the
      // comma.
      i = end;
    }
    return out;
  }

  // Both are references, so the script and the table must outlive the tokenizer; Parse uses it up
  // within one expression.
  const std::wstring& m_text;
  const Replacements& m_replacements;
  std::size_t m_at = 0;
};

// Recursive descent over the tokens. `m_token` is the token not yet consumed, and each parsing
// method leaves it on the first token after what it has read. The constructor already reads a
// token and can therefore throw.
class Parser {
 public:
  Parser(const std::wstring& text, const Replacements& replacements) : m_tokens(text, replacements) { Advance(); }

  std::vector<RootBlock> Script() {
    std::vector<RootBlock> blocks;
    while (m_token.kind != Token::kEnd) {
      if (m_token.kind != Token::kWord) {
        throw ScriptError();
      }
      ShellRoot root = ShellRoot::ClassesRoot;
      std::wstring rest;
      // A root block must name a bare root; a path below it, such as HKCR\CLSID, is refused.
      if (!ParseShellKey(m_token.text, &root, &rest) || !rest.empty()) {
        throw ScriptError();
      }
      Advance();
      Expect(Token::kOpen);
      RootBlock block{root, {}};
      // A missing closing brace does not loop forever: at the end of the text ParseKey finds no
      // name and throws.
      while (m_token.kind != Token::kClose) {
        block.keys.push_back(ParseKey());
      }
      Advance();
      blocks.push_back(std::move(block));
    }
    return blocks;
  }

 private:
  void Advance() { m_token = m_tokens.Next(); }
  void Expect(Token::Kind kind) {
    if (m_token.kind != kind) {
      throw ScriptError();
    }
    Advance();
  }
  std::wstring Name() {
    if (m_token.kind != Token::kWord && m_token.kind != Token::kQuoted) {
      throw ScriptError();
    }
    std::wstring name = m_token.text;
    Advance();
    if (name.empty() && m_token.kind != Token::kQuoted) {
      throw ScriptError();
    }
    return name;
  }

  // `= s 'text'` or `= d 'number'` after the equals sign has been read.
  void Data(Value* value) {
    if (m_token.kind != Token::kWord) {
      throw ScriptError();
    }
    const std::wstring type = m_token.text;
    Advance();
    if (m_token.kind != Token::kQuoted) {
      throw ScriptError();
    }
    const std::wstring text = m_token.text;
    Advance();
    if (SameWord(type, L"s")) {
      value->type = Platform::kRegSz;
      value->text = text;
    } else if (SameWord(type, L"d")) {
      value->type = Platform::kRegDword;
      try {
        std::size_t used = 0;
        // Base 0 lets the prefix choose the base, so "0x10" gives 16 and "10" gives 10.
        const unsigned long long number = std::stoull(text, &used, 0);
        // Refuses trailing characters ("12x" uses 2 of 3) and numbers that do not fit in 32 bits.
        if (used != text.size() || number > 0xFFFFFFFFull) {
          throw ScriptError();
        }
        value->number = static_cast<DWORD>(number);
      } catch (const std::logic_error&) {
        // std::stoull reports text that is no number, or one too large for its type, with
        // exceptions derived from std::logic_error.
        throw ScriptError();
      }
    } else {
      throw ScriptError();
    }
  }

  Key ParseKey() {
    Key key;
    for (;;) {
      // Modifiers count only as bare words, so a key that is really called NoRemove can be written
      // in quotes.
      if (m_token.kind == Token::kWord && SameWord(m_token.text, L"NoRemove")) {
        key.noRemove = true;
      } else if (m_token.kind == Token::kWord && SameWord(m_token.text, L"ForceRemove")) {
        key.forceRemove = true;
      } else {
        break;
      }
      Advance();
    }
    // The two contradict each other on unregistration: one keeps the key, the other deletes its
    // whole tree.
    if (key.noRemove && key.forceRemove) {
      throw ScriptError();
    }
    key.name = Name();
    if (key.name.find(L'\\') != std::wstring::npos) {
      throw ScriptError();  // one level per key: the block structure is the path
    }
    if (m_token.kind == Token::kEquals) {
      Advance();
      Value value;
      Data(&value);
      key.values.push_back(std::move(value));
    }
    if (m_token.kind == Token::kOpen) {
      Advance();
      while (m_token.kind != Token::kClose) {
        // A bare `val` starts a value; anything else in the block is read as a subkey, to any
        // depth.
        if (m_token.kind == Token::kWord && SameWord(m_token.text, L"val")) {
          Advance();
          Value value;
          value.name = Name();
          Expect(Token::kEquals);
          Data(&value);
          key.values.push_back(std::move(value));
        } else {
          key.subkeys.push_back(ParseKey());
        }
      }
      Advance();
    }
    return key;
  }

  Tokenizer m_tokens;
  Token m_token{Token::kEnd, {}};
};

// Both building the parser and running it are inside the try, since either can meet a bad token.
std::optional<std::vector<RootBlock>> Parse(const std::wstring& script, const Replacements& replacements) {
  try {
    return Parser(script, replacements).Script();
  } catch (const ScriptError&) {
    return std::nullopt;
  }
}

std::wstring Child(const std::wstring& parent, const std::wstring& name) {
  return parent.empty() ? name : parent + L"\\" + name;
}

DWORD RegisterKey(ShellRegistry& registry, ShellRoot root, const std::wstring& parent, const Key& key) {
  const std::wstring path = Child(parent, key.name);
  // The old tree must go before the key is created, or stale values and subkeys would survive. On
  // a first registration there is nothing to delete, which is no error.
  if (key.forceRemove) {
    if (DWORD error = registry.DeleteTree(root, path); error != kErrorSuccess && error != kErrorFileNotFound) {
      return error;
    }
  }
  // Creates the key explicitly, so that one without values exists too.
  if (DWORD error = registry.CreateKey(root, path); error != kErrorSuccess) {
    return error;
  }
  for (const Value& value : key.values) {
    const DWORD error = value.type == Platform::kRegSz ? registry.SetString(root, path, value.name, value.text)
                                                       : registry.SetDword(root, path, value.name, value.number);
    if (error != kErrorSuccess) {
      return error;
    }
  }
  for (const Key& subkey : key.subkeys) {
    if (DWORD error = RegisterKey(registry, root, path, subkey); error != kErrorSuccess) {
      return error;
    }
  }
  return kErrorSuccess;
}

// Tells whether the script names this value in the key. The size check is needed because SameWord
// stops at a NUL and would otherwise accept a name that continues after one.
bool Named(const Key& key, const std::wstring& valueName) {
  for (const Value& value : key.values) {
    if (value.name.size() == valueName.size() && SameWord(value.name, valueName.c_str())) {
      return true;
    }
  }
  return false;
}

// Undoes one key, children before parent, because whether the parent may go depends on what its
// children leave behind.
DWORD UnregisterKey(ShellRegistry& registry, ShellRoot root, const std::wstring& parent, const Key& key) {
  const std::wstring path = Child(parent, key.name);
  // The whole tree goes, so the subkeys need no visit of their own.
  if (key.forceRemove) {
    const DWORD error = registry.DeleteTree(root, path);
    return error == kErrorFileNotFound ? kErrorSuccess : error;
  }
  for (const Key& subkey : key.subkeys) {
    if (DWORD error = UnregisterKey(registry, root, path, subkey); error != kErrorSuccess) {
      return error;
    }
  }
  // Checked only after the subkeys, which are unregistered even when this key stays.
  if (key.noRemove) {
    return kErrorSuccess;
  }
  // Unregistration removes what the registration wrote, so it looks where registration writes: in the
  // machine's or, per user, the user's classes, never in the other hive that a read of HKCR also sees.
  std::vector<std::wstring> subkeys;
  std::vector<NamedValue> values;
  const DWORD listed = registry.ListWritten(root, path, &subkeys, &values);
  if (listed == kErrorFileNotFound) {
    return kErrorSuccess;
  }
  if (listed != kErrorSuccess) {
    return listed;
  }
  // Any subkey still present keeps this key, including one the script itself marks NoRemove.
  bool foreign = !subkeys.empty();
  for (const NamedValue& value : values) {
    foreign = foreign || !Named(key, value.name);
  }
  if (!foreign) {
    const DWORD error = registry.DeleteTree(root, path);
    return error == kErrorFileNotFound ? kErrorSuccess : error;
  }
  // The key stays, but the script's own values go. If the script names A and the key holds A and
  // B, B makes it foreign, A is deleted and B remains.
  for (const Value& value : key.values) {
    if (DWORD error = registry.DeleteValue(root, path, value.name);
        error != kErrorSuccess && error != kErrorFileNotFound) {
      return error;
    }
  }
  return kErrorSuccess;
}

}  // namespace

// Orders names by their lowercase letters, with a prefix first: APP comes before APPID, and
// "module" finds MODULE. It has to treat such spellings as equal both ways, or map lookups would
// miss entries.
bool ReplacementLess::operator()(const std::wstring& a, const std::wstring& b) const {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return AsciiLower(a[i]) < AsciiLower(b[i]);
    }
  }
  return a.size() < b.size();
}

namespace {

// Parses the whole script, then runs `step` on each key of each root block until one fails.
HRESULT RunScript(ShellRegistry& registry, const std::wstring& script, const Replacements& replacements,
                  DWORD (*step)(ShellRegistry&, ShellRoot, const std::wstring&, const Key&)) {
  // Parsing is complete before the first step runs, so a syntax error near the end cannot leave
  // half a registration.
  const auto blocks = Parse(script, replacements);
  if (!blocks) {
    return E_INVALIDARG;
  }
  for (const RootBlock& block : *blocks) {
    for (const Key& key : block.keys) {
      // Top-level keys have an empty parent, so Child adds no leading backslash to their paths.
      if (DWORD error = step(registry, block.root, L"", key); error != kErrorSuccess) {
        return HresultFromWin32(error);
      }
    }
  }
  return S_OK;
}

}  // namespace

HRESULT RegisterScript(ShellRegistry& registry, const std::wstring& script, const Replacements& replacements) {
  return RunScript(registry, script, replacements, RegisterKey);
}

HRESULT UnregisterScript(ShellRegistry& registry, const std::wstring& script, const Replacements& replacements) {
  return RunScript(registry, script, replacements, UnregisterKey);
}

}  // namespace Com
