#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harbolinth::test {

// Base64 (RFC 4648) in lines of lineLength characters ended by CR LF; 0 for one line
// without a line end.
inline std::string Base64(std::string_view bytes, size_t lineLength = 0) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t bits = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) bits |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) bits |= static_cast<uint8_t>(bytes[i + 2]);
        const char quartet[4] = {kAlphabet[bits >> 18 & 63], kAlphabet[bits >> 12 & 63],
                                 i + 1 < bytes.size() ? kAlphabet[bits >> 6 & 63] : '=',
                                 i + 2 < bytes.size() ? kAlphabet[bits & 63] : '='};
        for (char c : quartet) {
            text.push_back(c);
            if (lineLength != 0 && ++column == lineLength) {
                text += "\r\n";
                column = 0;
            }
        }
    }
    if (lineLength != 0 && column != 0) text += "\r\n";
    return text;
}

// A UTF-8 subject as RFC 2047 B words of at most 75 characters, folded onto lines of
// their own (45 bytes per word; a word may end inside a character, as mail programs do).
inline std::string EncodedSubject(std::string_view utf8) {
    std::string folded;
    for (size_t i = 0; i < utf8.size(); i += 45) {
        if (i > 0) folded += "\r\n ";
        folded += "=?UTF-8?B?" + Base64(utf8.substr(i, 45)) + "?=";
    }
    return folded;
}

// Bytes of every value in an order that does not repeat with period 3 or 4.
inline std::string SampleBytes(size_t size, uint32_t seed = 7) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// A whole message: the given Subject field value (folded or not), Date and Message-ID,
// and either a text body or one base64 attachment in the SMTP client's layout.
inline std::string ComposeMail(const std::string& to, const std::string& subject,
                               const std::string& date, const std::string& messageId,
                               const std::string& attachment = {},
                               const std::string& text = "hello\r\n") {
    std::string mail = "From: sender@harbolinth.test\r\nTo: " + to + "\r\nSubject: " + subject +
                       "\r\nDate: " + date + "\r\nMessage-ID: " + messageId +
                       "\r\nMIME-Version: 1.0\r\n";
    if (attachment.empty()) {
        return mail +
               "Content-Type: text/plain; charset=UTF-8\r\n"
               "Content-Transfer-Encoding: 8bit\r\n\r\n" +
               text;
    }
    const std::string boundary = "----=_Part_pop3_test";
    return mail + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
           boundary + "\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + text + "\r\n--" +
           boundary +
           "\r\nContent-Type: application/octet-stream; name=\"part.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"part.bin\"\r\n\r\n" +
           Base64(attachment, 76) + "\r\n--" + boundary + "--\r\n";
}

}  // namespace harbolinth::test
