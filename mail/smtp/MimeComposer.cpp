/*
 * Builds the fixed text of the one multipart layout that SMTP sends around an attachment whose
 * base64 lines are not made here. HeaderBlock and the two part openers go out in that order, then
 * the attachment text, ClosingBoundary and EndOfData. A file name that IsPlainFileName rejects
 * goes into Content-Type as encoded words and into Content-Disposition through
 * ExtendedDisposition. That function percent-encodes the name byte by byte and, when the parameter
 * is too long for one line, spreads it over numbered sections.
 */
#include "mail/smtp/MimeComposer.h"

#include <algorithm>
#include <cstdint>

#include "mail/smtp/SubjectEncoder.h"

namespace harbolinth {
namespace {

// Follows TextPartOpener's empty line directly, since the text part carries no content.
constexpr std::string_view kAttachmentBoundary = "\r\n\r\n--#BOUNDARY#\r\n";
constexpr std::string_view kAttachmentType = "Content-Type: application/octet-stream; name=\"";
constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding: base64\r\n";
constexpr std::string_view kDisposition = "Content-Disposition: attachment;";
// RFC 5322 2.1.1: the hard limit of a header line, its CRLF not counted.
constexpr size_t kMaxHeaderLine = 998;

std::string Join(const std::vector<std::string>& addresses) {
    std::string text;
    for (const auto& address : addresses) {
        if (!text.empty()) text += ',';
        text += address;
    }
    return text;
}

// RFC 2231 7: attribute-char is any printable ASCII but space, "*", "'", "%" and the
// tspecials of RFC 2045.
bool IsAttributeChar(uint8_t c) {
    // Controls, space, DEL and every byte of 0x80 and above fail here, so each byte of a UTF-8
    // name outside ASCII is percent-encoded.
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("*'%()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) ==
           std::string_view::npos;
}

// The pieces of the percent-encoded name: an escape is never split.
std::vector<std::string> PercentPieces(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> pieces;
    for (const char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (IsAttributeChar(byte)) {
            pieces.emplace_back(1, c);
        } else {
            // Byte 0xC3 becomes "%C3": the high and the low four bits each pick one hex digit.
            pieces.push_back({'%', kHex[byte >> 4], kHex[byte & 15]});
        }
    }
    return pieces;
}

// filename*=UTF-8''... on the Content-Disposition line when it fits, else numbered
// sections, one per folded line, each line at most SubjectEncoder::kMaxLine long.
std::string ExtendedDisposition(std::string_view name) {
    const std::vector<std::string> pieces = PercentPieces(name);
    std::string whole;
    for (const auto& piece : pieces) whole += piece;
    const std::string single = std::string(kDisposition) + " filename*=UTF-8''" + whole;
    // kMaxLine counts the whole line, so the single form is used only when the parameter fits with
    // the header name in front of it.
    if (single.size() <= SubjectEncoder::kMaxLine) return single + "\r\n";

    std::string text(kDisposition);
    size_t next = 0;
    for (int section = 0; next < pieces.size(); ++section) {
        // Sections are numbered from 0, and only section 0 names the charset, which RFC 2231
        // places once, at the start of the value.
        std::string line = " filename*" + std::to_string(section) + "*=";
        if (section == 0) line += "UTF-8''";
        // One character is kept for the ";" that follows every section but the last.
        while (next < pieces.size() &&
               line.size() + pieces[next].size() + 1 <= SubjectEncoder::kMaxLine) {
            line += pieces[next++];
        }
        // Each section goes on its own line, after a CR LF, and begins with a blank, so the
        // parameter folds; the ";" separates it from the next section.
        text += "\r\n" + line + (next < pieces.size() ? ";" : "");
    }
    // The final CR LF ends the last line; AttachmentPartOpener adds the empty line that closes the
    // part header.
    return text + "\r\n";
}

}  // namespace

std::string MimeComposer::HeaderBlock(std::string_view from, const std::vector<std::string>& to,
                                      const std::vector<std::string>& cc,
                                      std::string_view subject, std::string_view date,
                                      std::string_view extraLines) {
    std::string block;
    block.reserve(256 + subject.size() * 2);
    block.append("From: ").append(from).append("\r\n");
    block.append("To: ").append(Join(to)).append("\r\n");
    block.append("Cc: ").append(Join(cc)).append("\r\n");
    block.append("Subject: ").append(SubjectEncoder::Encode(subject)).append("\r\n");
    block.append("Date: ").append(date).append("\r\n");
    block.append("X-Mailer: \r\n");
    block.append(extraLines);
    block.append("MIME-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"#BOUNDARY#\"\r\n");
    block.append("\r\n");
    return block;
}

std::string_view MimeComposer::TextPartOpener() {
    return "\r\n--#BOUNDARY#\r\nContent-Type: text/plain; charset=us-ascii\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
}

bool MimeComposer::IsPlainFileName(std::string_view fileName) {
    // The longer of the two lines that carry it is the Content-Disposition line.
    if (fileName.size() + 50 > kMaxHeaderLine) return false;
    return std::all_of(fileName.begin(), fileName.end(), [](char c) {
        const auto byte = static_cast<uint8_t>(c);
        return byte >= 0x20 && byte <= 0x7E && c != '"' && c != '\\';
    });
}

std::string MimeComposer::AttachmentPartOpener(std::string_view fileName) {
    std::string opener(kAttachmentBoundary);
    opener.append(kAttachmentType);
    if (IsPlainFileName(fileName)) {
        opener.append(fileName).append("\"\r\n").append(kTransferEncoding);
        opener.append("Content-Disposition: attachment; filename=\"").append(fileName);
        opener.append("\"\r\n\r\n");
        return opener;
    }
    // The second argument is the length of the Content-Type text that stands before the words on
    // that line.
    opener.append(SubjectEncoder::EncodeWords(fileName, kAttachmentType.size()));
    opener.append("\"\r\n");
    opener.append(kTransferEncoding).append(ExtendedDisposition(fileName)).append("\r\n");
    return opener;
}

// Carries no line end: EndOfData begins with CR LF, which ends this line before the lone ".".
std::string_view MimeComposer::ClosingBoundary() { return "\r\n--#BOUNDARY#--"; }

std::string_view MimeComposer::EndOfData() { return "\r\n.\r\n"; }

}  // namespace harbolinth
