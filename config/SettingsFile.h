#pragma once

#include <string>
#include <string_view>

namespace harbolinth {

// Reading and replacing the small settings files. They keep their line breaks as CR LF, as
// every XML file of the program does.
class SettingsFile {
public:
    // The whole file, CR LF pairs turned into line feeds. False for a missing or unreadable
    // file and for anything that is not a regular file.
    static bool Read(const std::string& path, std::string& content);

    // Replaces the file by text, each line feed stored as CR LF, creating its folder first.
    // The text goes to a temporary file that is then renamed over the old one, so a crash or a
    // full disk leaves the old file or the new one, never a mix. An old file that is not
    // well-formed XML (edited by hand, cut short) is kept as path + ".bak" first: it may hold
    // entries the reader could not recover. 0, or -1 when the file cannot be written.
    static int Write(const std::string& path, std::string_view text);

    static void JoinLineBreaks(std::string& text);
};

}  // namespace harbolinth
