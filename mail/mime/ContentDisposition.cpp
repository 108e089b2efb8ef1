/*
 * Parses a Content-Disposition value by splitting it at semicolons outside quotes, taking the
 * first piece as the disposition type and each later name=value piece as a parameter. AddParameter
 * keeps the plain, extended and sectioned file names apart, and Parse picks one of them by
 * precedence. Values are unquoted and, in extended form, stripped of charset and language and
 * percent-decoded; the bytes are not converted.
 */
#include "mail/mime/ContentDisposition.h"

#include <cctype>
#include <vector>

namespace harbolinth {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Splits at semicolons that are outside quoted strings.
std::vector<std::string_view> SplitParameters(std::string_view value) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash inside quotes skips the next character, so an escaped quote does not end the
        // quoted string.
        if (quoted && value[i] == '\\') {
            ++i;
        } else if (value[i] == '"') {
            quoted = !quoted;
        } else if (value[i] == ';' && !quoted) {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is always pushed, so even an empty value gives one element and parts.front()
    // in Parse is valid; "attachment; filename=\"a;b\"" gives two pieces.
    parts.push_back(value.substr(start));
    return parts;
}

std::string Unquote(std::string_view value) {
    if (value.size() < 2 || value.front() != '"') return std::string(value);
    std::string text;
    // Stops at the first unescaped closing quote, dropping what follows; with no closing quote the
    // rest is kept.
    for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text.push_back(value[i]);
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two hex digits after it, else it stays literal: "a%2" is kept as is, "a%20b"
        // gives "a b".
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

// An extended value starts with charset'language'; only the first section carries them.
std::string ExtendedValue(std::string_view value, bool first) {
    if (first) {
        const size_t charsetEnd = value.find('\'');
        const size_t languageEnd =
            charsetEnd == std::string_view::npos ? charsetEnd : value.find('\'', charsetEnd + 1);
        // Example: "utf-8''a%20b" has its quotes at 5 and 6, so seven characters go and "a%20b"
        // decodes to "a b"; with fewer than two quotes the value is kept whole.
        if (languageEnd != std::string_view::npos) value.remove_prefix(languageEnd + 1);
    }
    return PercentDecode(Unquote(value));
}

}  // namespace

ContentDisposition ContentDisposition::Parse(std::string_view value) {
    ContentDisposition disposition;
    const std::vector<std::string_view> parts = SplitParameters(value);
    disposition.attachment_ = EqualsNoCase(Trim(parts.front()), "attachment");
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view parameter = Trim(parts[i]);
        const size_t equals = parameter.find('=');
        // A parameter without "=" is ignored.
        if (equals == std::string_view::npos) continue;
        disposition.AddParameter(Trim(parameter.substr(0, equals)),
                                 Trim(parameter.substr(equals + 1)));
    }
    // RFC 2231: the extended forms win over the plain one when a sender gives both.
    if (disposition.extendedName_) {
        disposition.fileName_ = disposition.extendedName_;
    } else if (disposition.sectionedName_) {
        disposition.fileName_ = disposition.sectionedName_;
    }
    return disposition;
}

void ContentDisposition::AddParameter(std::string_view name, std::string_view value) {
    if (EqualsNoCase(name, "filename")) {
        // A repeated plain filename replaces the earlier one.
        fileName_ = Unquote(value);
    } else if (EqualsNoCase(name, "filename*")) {
        extendedName_ = ExtendedValue(value, true);
    } else if (StartsWithNoCase(name, "filename*")) {
        // Sections are joined in the order they come, which is the order senders write.
        const bool extended = name.back() == '*';
        // The section number is the text between "filename*" and an optional trailing "*":
        // "filename*1*" gives "1", "filename*0" gives "0"; only section 0 has charset and language
        // stripped.
        const bool first = name.substr(9, name.size() - 9 - (extended ? 1 : 0)) == "0";
        std::string section = extended ? ExtendedValue(value, first) : Unquote(value);
        // value_or starts the join from empty the first time, so a single section still yields a
        // name.
        sectionedName_ = sectionedName_.value_or(std::string()) + section;
    }
}

}  // namespace harbolinth
