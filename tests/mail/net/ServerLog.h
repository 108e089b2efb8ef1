#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace harbolinth::test {

// A log file of one of the mail environment's servers, read from where it ended when this
// object was made: what the server itself saw of a connection (Dovecot's "no auth
// attempts", Postfix's per-command counts at "disconnect").
class ServerLog {
public:
    // A guard against a line that never comes, not a measure of anything.
    static constexpr int kGuardMs = 30000;

    explicit ServerLog(std::string path) : path_(std::move(path)) {
        std::ifstream file(path_, std::ios::binary | std::ios::ate);
        offset_ = file ? static_cast<std::streamoff>(file.tellg()) : 0;
    }

    // The next new line holding text, and also `also` when given (servers write a
    // connection's last line once it has ended); empty when none came within the guard.
    std::string NextLineWith(const std::string& text, const std::string& also = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(path_, std::ios::binary);
            file.seekg(offset_);
            std::string line;
            while (std::getline(file, line)) {
                if (file.eof()) break;  // a line still being written
                offset_ = static_cast<std::streamoff>(file.tellg());
                if (line.find(text) != std::string::npos && line.find(also) != std::string::npos) {
                    return line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

private:
    std::string path_;
    std::streamoff offset_ = 0;
};

}  // namespace harbolinth::test
