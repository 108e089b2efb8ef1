/*
 * Splits an address field into bare addresses in one pass over its bytes. Parse tracks whether it
 * is inside a quoted string or a comment (and how deeply comments nest) and passes the other
 * characters to a MailboxCollector, which keeps the text outside angle brackets apart from the
 * text inside them. A comma or semicolon outside brackets closes a mailbox, and a colon outside
 * brackets throws away a group name. When a mailbox closes, its bracketed text wins over its plain
 * text, blanks outside quotes are removed, and an empty result is dropped.
 */
#include "mail/mime/MailAddressList.h"

#include <strings.h>

namespace harbolinth {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Collects one mailbox at a time: the text outside comments and brackets (an addr-spec
// or a display name) and the text inside the last angle brackets.
class MailboxCollector {
public:
    explicit MailboxCollector(std::vector<std::string>& out) : out_(out) {}

    void Plain(char c) {
        if (inAngle_) {
            angle_ += c;
        } else {
            plain_ += c;
        }
    }
    void OpenAngle() {
        inAngle_ = true;
        sawAngle_ = true;
        angle_.clear();
    }
    void CloseAngle() { inAngle_ = false; }
    bool InAngle() const { return inAngle_; }
    // A group's name ends at its colon; its mailboxes follow.
    void DropPlain() { plain_.clear(); }

    void Finish() {
        const std::string& chosen = sawAngle_ ? angle_ : plain_;
        std::string address;
        bool quoted = false;
        for (char c : chosen) {
            // Blanks inside quotes are kept, so "\"a b\"@x" stays as written.
            if (c == '"') quoted = !quoted;
            if (!quoted && IsBlank(c)) continue;
            address += c;
        }
        if (!address.empty()) out_.push_back(std::move(address));
        plain_.clear();
        angle_.clear();
        inAngle_ = false;
        sawAngle_ = false;
    }

private:
    std::vector<std::string>& out_;
    std::string plain_;
    std::string angle_;
    bool inAngle_ = false;
    bool sawAngle_ = false;
};

}  // namespace

std::vector<std::string> MailAddressList::Parse(std::string_view field) {
    std::vector<std::string> addresses;
    MailboxCollector mailbox(addresses);
    int commentDepth = 0;
    bool quoted = false;
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // A backslash inside a quote or comment takes the next byte with it. An escaped ')' then
        // cannot close a comment, and an escaped '"' cannot end a quote. Inside a comment both
        // bytes are dropped; inside a quote both are kept.
        if (c == '\\' && (quoted || commentDepth > 0) && i + 1 < field.size()) {
            if (commentDepth == 0) {
                mailbox.Plain(c);
                mailbox.Plain(field[i + 1]);
            }
            ++i;
            continue;
        }
        if (commentDepth > 0) {
            if (c == '(') ++commentDepth;
            if (c == ')') --commentDepth;
            continue;
        }
        if (quoted) {
            if (c == '"') quoted = false;
            mailbox.Plain(c);
            continue;
        }
        switch (c) {
            case '"':
                quoted = true;
                mailbox.Plain(c);
                break;
            case '(':
                // Only comments outside quotes open here. Nested parentheses are counted above,
                // and all of their text is dropped.
                commentDepth = 1;
                break;
            case '<':
                mailbox.OpenAngle();
                break;
            case '>':
                mailbox.CloseAngle();
                break;
            case ',':
            case ';':
                if (mailbox.InAngle()) {
                    // obs-route "<@a,@b:user@host>": the route is not the address.
                    mailbox.OpenAngle();
                } else {
                    mailbox.Finish();
                }
                break;
            case ':':
                if (mailbox.InAngle()) {
                    // Inside brackets the colon ends an obs-route such as "@a,@b:", so only
                    // "user@host" is left.
                    mailbox.OpenAngle();
                } else {
                    // In "team: a@x, b@y;", the name "team" collected so far is dropped, and the
                    // mailboxes after it are read as usual.
                    mailbox.DropPlain();
                }
                break;
            default:
                mailbox.Plain(c);
        }
    }
    // The last mailbox has no comma after it, so it is closed here.
    mailbox.Finish();
    return addresses;
}

std::string MailAddressList::Join(const std::vector<std::string>& addresses) {
    std::string joined;
    for (const std::string& address : addresses) {
        if (!joined.empty()) joined += ", ";
        joined += address;
    }
    return joined;
}

bool MailAddressList::SameAddress(std::string_view a, std::string_view b) {
    // An empty view may have no data pointer at all, which strncasecmp must not be given.
    if (a.size() != b.size()) return false;
    // The byte lengths are compared first, which lets a single length-bounded compare finish the
    // test.
    return a.empty() || ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace harbolinth
