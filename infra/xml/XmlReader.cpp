/*
 * Reads XML files and buffers into a tree of XmlNode objects. A file is read whole, its CR LF
 * pairs are joined into line feeds, and it is parsed up to its first zero byte. The reader passes
 * itself to its XmlParser as the listener. Each event then acts on current_: a start element
 * creates a node, which becomes the root when there is none yet or else becomes a child of
 * current_ and the new current_. An end element climbs back to the parent. After each parse the
 * reader keeps nothing, because the finished tree is moved out to the caller.
 */
#include "infra/xml/XmlReader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "infra/xml/XmlNode.h"

namespace harbolinth {

namespace {

// Lets the unique_ptr close the file on every early return; ReadTextFile releases it at the end to
// check what fclose reports.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The files keep their line breaks as CR LF (the writer stores them so too); the tree sees
// plain line feeds.
void JoinLineBreaks(std::string& text) {
    // Compacts in place: out never passes in, so no unread byte is overwritten; "a\r\nb" becomes
    // "a\nb" (4 bytes to 3), while a lone CR is kept.
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
}

}  // namespace

bool XmlReader::ReadTextFile(const std::string& path, std::string& content) {
    // A directory or device reports a size that says nothing about its content (a directory
    // on ext4 claims gigabytes), so only regular files are read.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    // Covers an empty file as well as a failed ftell, which returns -1.
    if (size <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
    try {
        // A size too large to allocate throws, and that is turned into false.
        content.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    const std::size_t read = std::fread(content.data(), 1, content.size(), file.get());
    if (std::ferror(file.get())) return false;
    // The file may have shrunk since it was measured, so the content is cut to what fread actually
    // delivered.
    content.resize(read);
    // Released first so the close happens exactly once and its result can fail the read.
    if (std::fclose(file.release()) != 0) return false;
    JoinLineBreaks(content);
    return true;
}

XmlReader::XmlReader(bool singleByte) : parser_(this, !singleByte) {}

XmlReader::~XmlReader() = default;

// Both fields are cleared so only this parse's events build the tree; on failure the partial tree
// is dropped, and the move leaves root_ empty.
std::unique_ptr<XmlNode> XmlReader::Parse(const char* buffer, std::size_t length) {
    root_.reset();
    current_ = nullptr;
    const bool parsed = parser_.Parse(buffer, length);
    // current_ is cleared because it would otherwise point into a tree the caller now owns.
    current_ = nullptr;
    if (!parsed) root_.reset();
    return std::move(root_);
}

std::unique_ptr<XmlNode> XmlReader::Parse(const char* zeroTerminated) {
    if (!zeroTerminated) return nullptr;
    return Parse(zeroTerminated, std::strlen(zeroTerminated));
}

std::unique_ptr<XmlNode> XmlReader::ParseFile(const std::string& path) {
    std::string content;
    if (!ReadTextFile(path, content)) return nullptr;
    // A file holding a zero byte is parsed only up to that byte.
    return Parse(content.c_str());
}

void XmlReader::OnStartElement(std::string_view name) {
    auto node = std::make_unique<XmlNode>(name);
    if (current_) {
        // The child's pointer, as returned by AddChild, becomes current_, so its attributes, texts
        // and children attach to it.
        current_ = current_->AddChild(std::move(node));
        return;
    }
    root_ = std::move(node);
    current_ = root_.get();
}

void XmlReader::OnAttribute(std::string_view name, std::string_view value) {
    // Events that arrive while no element is open have no node to land on and are dropped.
    if (current_) current_->SetAttribute(name, value);
}

void XmlReader::OnText(std::string_view text) {
    if (current_) current_->AddText(text, false);
}

void XmlReader::OnComment(std::string_view text) {
    if (current_) current_->AddComment(text);
}

void XmlReader::OnEndElement(std::string_view) {
    // At the root there is no parent, so current_ stays on the root.
    if (current_ && current_->GetParent()) current_ = current_->GetParent();
}

}  // namespace harbolinth
