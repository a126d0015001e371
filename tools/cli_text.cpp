/*
 * Formats text for a command-line tool: it chooses English or Japanese messages, turns code page
 * 932 bytes into terminal or UTF-8 text, and renders JSON strings, hex, local ISO times, grouped
 * numbers, byte sizes and padded columns. cliInitLocale sets the shared japanese flag that tr and
 * cliJapanese read, so it must run before them. The code page 932 converters walk the input one
 * character at a time through eachCharacter, so a trail byte is never taken for ASCII. A character
 * with no form in the target is written as \xNN escapes.
 */
#include "tools/cli_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"
#include "tools/system.h"

// False until cliInitLocale runs, so tr returns the English text until then.
static bool japanese;

void cliInitLocale() {
  const char* lang = 0;
  // The first non-empty variable wins, in the order LC_ALL, LC_MESSAGES, LANG; an empty LC_ALL
  // with LANG="ja_JP.UTF-8" gives Japanese.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(var);
    if (v && *v) {
      lang = v;
      break;
    }
  }
  // Without any of the variables (as on most Windows machines) the system's
  // own language for users decides.
  japanese = lang ? !strncmp(lang, "ja", 2) : sysUserLanguageIsJapanese();
  sysInitTerminalText(japanese);
}

bool cliJapanese() { return japanese; }

const char* tr(const char* english, const char* japanese_) { return japanese ? japanese_ : english; }
std::string tr(const std::string& english, const std::string& japanese_) { return japanese ? japanese_ : english; }

// Each byte becomes four characters in uppercase hex, e.g. 0x0D becomes "\x0D".
static void escapeBytes(const char* bytes, size_t count, std::string* out) {
  for (size_t i = 0; i < count; ++i) {
    char e[8];
    snprintf(e, sizeof e, "\\x%02X", (unsigned char)bytes[i]);
    out->append(e);
  }
}

// Walks code page 932 text by characters (the lead bytes of double-byte
// characters as the stub's character stepping knows them).
template <typename Step>
static void eachCharacter(const char* bytes, size_t count, Step step) {
  // The copy puts a terminator after count bytes, so stepping stops there even when the input
  // buffer has none.
  std::string text(bytes, count);  // NUL-terminated for the stepping
  const char* p = text.c_str();
  const char* end = p + count;
  while (p < end) {
    const char* next = pfCharNext(p);
    // If stepping stalls or would run past count, advance a single byte so the loop always ends.
    if (next == p || next > end) next = p + 1;  // an embedded 0 byte
    step(p, (size_t)(next - p));
    p = next;
  }
}

// Converts one character and appends it; false when it has no form in `to`.
static bool convertOne(SysTextCode to, const char* bytes, size_t count, std::string* out) {
  std::string piece;
  if (!sysConvertText(TextCp932, to, bytes, count, &piece)) return false;
  out->append(piece);
  return true;
}

// Whether the terminal shows the printable bytes below 0x80 of code page 932
// as those same bytes (UTF-8, ASCII and most other terminals; not one whose
// 0x5C is the yen sign): then names need no conversion for them. Asked of
// the converter once.
static bool printableAsciiPassesThrough() {
  // Cached across calls: -1 means not yet asked, 0 means no and 1 means yes.
  static int passes = -1;
  if (passes < 0) {
    // Holds the 95 bytes 0x20 to 0x7E.
    char printable[0x7F - 0x20];
    for (int b = 0x20; b < 0x7F; ++b) printable[b - 0x20] = (char)b;
    std::string shown;
    passes = sysConvertText(TextCp932, TextTerminal, printable, sizeof printable, &shown) &&
             shown == std::string(printable, sizeof printable);
  }
  return passes > 0;
}

std::string showCp932(const char* bytes, size_t count, bool asPath, bool multiLine) {
  std::string out;
  const bool asciiAsIs = printableAsciiPassesThrough();
  // A CR is held back: if an LF follows, only the LF is written, and any other next character or
  // the end of input gets the CR escaped.
  bool pendingCr = false;
  eachCharacter(bytes, count, [&](const char* c, size_t n) {
    const unsigned char b = (unsigned char)c[0];
    if (pendingCr) {
      pendingCr = false;
      if (n == 1 && b == '\n') {
        out += '\n';
        return;
      }
      escapeBytes("\r", 1, &out);
    }
    // Only a one-byte backslash character is turned into a slash, so a trail byte of 0x5C inside a
    // double-byte character stays intact.
    if (n == 1 && asPath && b == '\\') {
      out += '/';
      return;
    }
    if (n == 1 && (b < 0x20 || b == 0x7F)) {
      if (multiLine && b == '\r') pendingCr = true;
      else if (multiLine && (b == '\n' || b == '\t')) out += (char)b;
      else escapeBytes(c, 1, &out);
      return;
    }
    // A failed conversion escapes every byte of the character, e.g. two escapes for a double-byte
    // one.
    if (n == 1 && b < 0x80 && asciiAsIs) out += (char)b;
    else if (!convertOne(TextTerminal, c, n, &out)) escapeBytes(c, n, &out);
  });
  if (pendingCr) escapeBytes("\r", 1, &out);
  return out;
}

bool cp932ToUtf8(const char* bytes, size_t count, bool asPath, std::string* out) {
  // Stops converting at the first character with no UTF-8 form and returns false, leaving out with
  // the text before it. Bytes below 0x80, control bytes included, are copied unchanged.
  out->clear();
  bool ok = true;
  eachCharacter(bytes, count, [&](const char* c, size_t n) {
    if (!ok) return;
    if (n == 1 && asPath && c[0] == '\\') *out += '/';
    else if (n == 1 && (unsigned char)c[0] < 0x80) *out += c[0];
    else ok = convertOne(TextUtf8, c, n, out);
  });
  return ok;
}

std::string showText(const std::string& utf8) {
  if (sysTerminalIsUtf8()) return utf8;
  std::string out;
  // If conversion fails, the UTF-8 text is returned unchanged.
  return sysConvertText(TextUtf8, TextTerminal, utf8.data(), utf8.size(), &out, true) ? out : utf8;
}

std::string typedToCp932(const std::string& typed) {
  std::string out;
  // If conversion fails, the typed bytes are returned unchanged.
  return sysConvertText(TextTerminal, TextCp932, typed.data(), typed.size(), &out) ? out : typed;
}

std::string jsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char e[8];
          snprintf(e, sizeof e, "\\u%04x", c);
          out += e;
        } else {
          out += (char)c;
        }
    }
  }
  return out + "\"";
}

std::string hexBytes(const char* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += digits[(unsigned char)bytes[i] >> 4];
    out += digits[(unsigned char)bytes[i] & 15];
  }
  return out;
}

std::string isoLocalTime(uint64_t filetime) {
  SysLocalTime t;
  if (!sysLocalTime(filetime, &t)) return "?";
  // The offset is split into hours and minutes, e.g. -19800 seconds gives "-05:30".
  long offset = t.offsetSeconds;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.year, t.month, t.day, t.hour, t.minute,
           t.second, sign, offset / 3600, offset / 60 % 60);
  return text;
}

std::string groupedNumber(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits left; 1234567 gives
    // "1,234,567".
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string humanBytes(double n) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // Scaling stops at TiB. For example, 1536 gives "1.5 KiB" and 1023 gives "1023 B".
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  char text[32];
  if (u == 0) snprintf(text, sizeof text, "%.0f %s", n, units[u]);
  else snprintf(text, sizeof text, "%.1f %s", n, units[u]);
  return text;
}

size_t displayWidth(const std::string& utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = (unsigned char)utf8[i];
    uint32_t cp = c;
    size_t n = 1;
    // The lead byte sets the sequence length. A stray continuation byte counts as one column, and
    // a truncated sequence at the end uses only the bytes present.
    if (c >= 0xF0) n = 4, cp = c & 7;
    else if (c >= 0xE0) n = 3, cp = c & 15;
    else if (c >= 0xC0) n = 2, cp = c & 31;
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | ((unsigned char)utf8[i + k] & 63);
    i += n;
    // Code points in these East Asian wide ranges take two columns, so "日本" measures 4.
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
    width += wide ? 2 : 1;
  }
  return width;
}

std::string padRight(const std::string& utf8, size_t width) {
  size_t w = displayWidth(utf8);
  // Text at least as wide as width is returned as it is, never cut.
  return w >= width ? utf8 : utf8 + std::string(width - w, ' ');
}
