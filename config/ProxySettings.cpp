/*
 * Formats a proxy port for the dialog field: 0 stays blank, other values are written in decimal.
 */
#include "config/ProxySettings.h"

namespace harbolinth {

std::string ProxySettings::PortFieldText(int32_t port) {
    return port == 0 ? std::string() : std::to_string(port);
}

}  // namespace harbolinth
