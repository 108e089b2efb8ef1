#include "transform/SevenZipStart.h"

namespace harbolinth {

int StartSevenZip(platform::ChildProcess& child, const std::vector<std::string>& argv,
                  const std::string& password, platform::ChildProcess::Options options) {
    options.pipeInput = !password.empty();
    if (int error = child.Start(argv, options)) return error;
    if (options.pipeInput) {
        // 7-Zip may finish without asking (an archive without a password); a closed input is
        // then no failure of ours.
        child.WriteInput(password + "\n");
        child.CloseInput();
    }
    return 0;
}

}  // namespace harbolinth
