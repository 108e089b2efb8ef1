#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// The account's working folder ("Temp") for the span of one transfer call. It holds file
// content in plain form, so it is emptied when the call starts and again when it ends;
// only an upload's prepared parts stay (Keep), since they are sent after the call, and the
// fetched parts of unfinished downloads (DownloadParts), which a resumed download uses.
class WorkingFolder {
public:
    explicit WorkingFolder(std::string path);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    void Keep() { keep_ = true; }
    const std::string& GetPath() const { return path_; }
    std::string PathOf(std::string_view name) const;

    // The files an upload prepared under name, part n at index n: the plain copy itself, or
    // the volumes name.7z.001, name.7z.002 ... in volume order.
    std::vector<std::string> UploadParts(std::string_view name, bool packed) const;

    enum class Scope { SpareDownloads, Everything };

    // Removes everything in the folder, folders included, never following a link; the parts
    // of unfinished downloads only with Scope::Everything (at login: transfers are not
    // resumed across runs). 0, or the errno of the first entry that stayed.
    static int Empty(const std::string& path, Scope scope = Scope::SpareDownloads);

private:
    std::string path_;
    bool keep_ = false;
};

}  // namespace harbolinth
