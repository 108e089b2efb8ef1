/*
 * Gives the listener interface its out-of-line virtual destructor; every event method stays pure
 * virtual.
 */
#include "infra/xml/XmlListener.h"

namespace harbolinth {

XmlListener::~XmlListener() = default;

}  // namespace harbolinth
