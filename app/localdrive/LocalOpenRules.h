#pragma once

#include <QString>
#include <QUrl>

namespace harbolinth {

// What a double click on a local file may do. Opening hands the file to the desktop's
// default application, so anything that would run code instead (a program, a script, a
// ".desktop" launcher, a link to another scheme) is refused: a file that came by mail
// must never start a program by being clicked.
class LocalOpenRules {
public:
    enum class Verdict {
        kNothing,         // e.g. a ".url" without an address, or a file that is gone
        kOpenFile,        // hand the file (or folder) to its default application
        kOpenWebLink,     // a ".url" or ".desktop" link to an http or https address
        kRefuseProgram,   // an executable, a script or a ".desktop" application
        kRefuseLink,      // a link to something other than a web page
    };

    struct Decision {
        Verdict verdict = Verdict::kNothing;
        QUrl url;  // what to open for kOpenFile and kOpenWebLink
    };

    // Reads the file's status, type and (for links) its first kilobytes: call it on a
    // worker, never on the window thread.
    static Decision Decide(const QString& fileSystemPath);

    // The value of key in [section] of an INI-style text (".url" and ".desktop" files);
    // empty when missing. Keys with a locale ("URL[de]") are other keys.
    static QString IniValue(const QString& text, const QString& section, const QString& key);

    // http and https with a host; everything else is not a web page.
    static bool IsWebUrl(const QUrl& url);
};

}  // namespace harbolinth
