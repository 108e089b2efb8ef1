#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

class XmlNode;

// Writes a tree behind an XML declaration. Files store every line feed as CR LF, which the
// reader turns back into a line feed.
class XmlWriter {
public:
    explicit XmlWriter(std::string version = "1.0", std::string encoding = "UTF-8",
                       std::vector<std::string> extraLines = {});
    virtual ~XmlWriter();

    // Writes the declaration (without an encoding when it is empty), the extra lines and the
    // tree. With format the declaration and each extra line end in a line feed and the root's
    // tag starts one tab in; without, they and the root's start tag share the first line.
    // Either way children start on lines of their own, one tab deeper than their parent, and
    // an element holding only text stays on one line.
    // False when root is null, the file cannot be created, a text entry has an unknown mode, or
    // writing or closing fails; then, with removeOnFailure, the file is deleted.
    bool SaveFile(const XmlNode* root, const std::string& path, bool format,
                  bool removeOnFailure) const;

    // Stores what SaveFile stores, but through a new file that is flushed and renamed over
    // the old one: a crash or a full disk in the middle leaves the old file as it was. False
    // when the tree cannot be written or the file cannot be replaced.
    bool ReplaceFile(const XmlNode& root, const std::string& path, bool format) const;

    // The document SaveFile would store, with plain line feeds; none when the tree cannot be
    // written.
    std::optional<std::string> Serialize(const XmlNode& root, bool format) const;

    // Replaces the five markup characters by their entities.
    static std::string Escape(std::string_view text);

private:
    std::string Declaration(bool format) const;
    bool Compose(const XmlNode& root, bool format, std::string& document) const;

    std::string version_;
    std::string encoding_;
    std::vector<std::string> extraLines_;
};

}  // namespace harbolinth
