/*
 * Reads a POP3 reply held whole in memory: the status comes from its first three bytes, and the
 * data lines are found by walking from one '\n' to the next, each stripped of its CR LF and of a
 * stuffed leading dot, until the lone "." line.
 */
#include "mail/pop3/Pop3Response.h"

namespace harbolinth {
namespace {

std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

bool Pop3Response::IsPositive(std::string_view reply) {
    return reply.substr(0, 3) == "+OK";
}

std::string_view Pop3Response::StatusLine(std::string_view reply) {
    const size_t end = reply.find('\n');
    return WithoutLineEnd(reply.substr(0, end == std::string_view::npos ? reply.size() : end + 1));
}

void Pop3Response::ForEachLine(std::string_view reply,
                               const std::function<void(std::string_view)>& visit) {
    if (!IsPositive(reply)) return;
    size_t at = reply.find('\n');
    while (at != std::string_view::npos && at + 1 < reply.size()) {
        const size_t start = at + 1;
        at = reply.find('\n', start);
        // With no further '\n', npos as the length makes substr take the rest of the reply, so a
        // reply cut short still yields its last, unterminated line.
        const size_t length = at == std::string_view::npos ? at : at - start + 1;
        std::string_view line = WithoutLineEnd(reply.substr(start, length));
        if (line == ".") return;
        if (line.substr(0, 1) == ".") line.remove_prefix(1);
        visit(line);
    }
}

}  // namespace harbolinth
