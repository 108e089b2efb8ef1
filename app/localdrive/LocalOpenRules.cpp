/*
 * Decides what opening a local file may do. Decide stats the path and sends folders to be opened.
 * It reads ".url" and ".desktop" files as INI text and lets them through only as http or https
 * links. It refuses anything with an execute bit, anything that is not a regular file, and
 * anything whose MIME type inherits one of kProgramTypes. WebLink, DesktopEntry and ReadHead are
 * the helpers for the two link kinds; IniValue and IsWebUrl are the public pieces they share. The
 * checks run in a fixed order, so a link file is judged by its contents before its mode bits are
 * looked at.
 */
#include "app/localdrive/LocalOpenRules.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringList>
#include <array>

namespace harbolinth {

namespace {

// Links are read only this far; the address must fit well within it.
constexpr qint64 kLinkReadLimit = 64 * 1024;
// An address is cut to this many characters before it is parsed, so a huge URL line costs no more
// than this much parsing.
constexpr qsizetype kMaxUrlLength = 1024;

// Types that the desktop's default application would run rather than show. A type that
// inherits one of them (a Python 3 script is a Python script) counts too.
constexpr std::array kProgramTypes = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/vnd.microsoft.portable-executable",
    "application/x-java-archive",
    "application/java-archive",
    "application/vnd.appimage",
    "application/x-perl",
    "application/x-ruby",
    "application/x-php",
    "application/x-python-bytecode",
    "text/x-python",
    "text/x-python3",
    "text/x-lua",
    "text/x-tcl",
    "application/x-csh",
    "application/x-bat",
    "application/x-ms-shortcut",
    "application/x-powershell",
    "application/x-ms-wim",
};

bool HasSuffixNoCase(const QString& path, QStringView suffix) {
    return path.endsWith(suffix, Qt::CaseInsensitive);
}

// Walks the list and asks whether the type is, or inherits, each entry; the first match ends the
// walk, and a type that matches none is not a program.
bool IsProgramType(const QMimeType& type) {
    for (const char* name : kProgramTypes) {
        if (type.inherits(QString::fromLatin1(name))) return true;
    }
    return false;
}

// An unreadable file gives an empty text, which IniValue turns into an empty value and WebLink
// into kNothing. The bytes are decoded as UTF-8.
QString ReadHead(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(kLinkReadLimit));
}

// An empty address gives the default kNothing. Anything else is parsed strictly and ends either as
// kOpenWebLink carrying the parsed URL or as kRefuseLink; for example, a file: address has no http
// scheme and no host and is refused.
LocalOpenRules::Decision WebLink(const QString& address) {
    LocalOpenRules::Decision decision;
    if (address.isEmpty()) return decision;
    const QUrl url(address.left(kMaxUrlLength), QUrl::StrictMode);
    if (!LocalOpenRules::IsWebUrl(url)) {
        decision.verdict = LocalOpenRules::Verdict::kRefuseLink;
        return decision;
    }
    decision.verdict = LocalOpenRules::Verdict::kOpenWebLink;
    decision.url = url;
    return decision;
}

LocalOpenRules::Decision DesktopEntry(const QString& path) {
    const QString text = ReadHead(path);
    const QString type = LocalOpenRules::IniValue(text, QStringLiteral("Desktop Entry"),
                                                  QStringLiteral("Type"));
    // Only Type=Link may go on to its URL; Type=Application, a missing Type or an unreadable file
    // is refused as a program.
    if (type != u"Link") return {LocalOpenRules::Verdict::kRefuseProgram, {}};
    return WebLink(LocalOpenRules::IniValue(text, QStringLiteral("Desktop Entry"),
                                            QStringLiteral("URL")));
}

}  // namespace

// Goes line by line. A line starting with '[' sets whether the following lines belong to the
// wanted section, compared without case. Inside that section, the first line whose text before the
// first '=' matches key gives the trimmed text after it. Lines before any header, and lines
// without '=' or starting with it, are skipped; trimming also drops a trailing '\r'. For
// "[InternetShortcut]" followed by "URL = x", the result is "x".
QString LocalOpenRules::IniValue(const QString& text, const QString& section, const QString& key) {
    bool inSection = false;
    const QString header = u'[' + section + u']';
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            inSection = line.compare(header, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0) continue;
        if (line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0) continue;
        return line.mid(equals + 1).trimmed().toString();
    }
    return {};
}

bool LocalOpenRules::IsWebUrl(const QUrl& url) {
    // Rejects unparsable URLs and hostless ones such as "http:/path" before the scheme is looked
    // at.
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// A path that cannot be stat'ed, because it is gone or unreachable, gives kNothing.
LocalOpenRules::Decision LocalOpenRules::Decide(const QString& fileSystemPath) {
    const QByteArray native = QFile::encodeName(fileSystemPath);
    struct stat status {};
    if (::stat(native.constData(), &status) != 0) return {};
    if (S_ISDIR(status.st_mode)) {
        return {Verdict::kOpenFile, QUrl::fromLocalFile(fileSystemPath)};
    }
    // A ".url" file is judged only by its URL line, before the MIME lookup and the mode check.
    if (HasSuffixNoCase(fileSystemPath, u".url")) {
        return WebLink(IniValue(ReadHead(fileSystemPath), QStringLiteral("InternetShortcut"),
                                QStringLiteral("URL")));
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileSystemPath);
    // Matched by name or by MIME type, so a launcher without its suffix still goes through
    // DesktopEntry.
    if (HasSuffixNoCase(fileSystemPath, u".desktop") ||
        type.inherits(QStringLiteral("application/x-desktop"))) {
        return DesktopEntry(fileSystemPath);
    }
    // Anything that may be run as it stands is refused, whatever its name says.
    if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || !S_ISREG(status.st_mode)) {
        return {Verdict::kRefuseProgram, {}};
    }
    // Last, a non-executable regular file whose type is a script or program, e.g. a ".py" file
    // without the x bit, is still refused.
    if (IsProgramType(type)) return {Verdict::kRefuseProgram, {}};
    return {Verdict::kOpenFile, QUrl::fromLocalFile(fileSystemPath)};
}

}  // namespace harbolinth
