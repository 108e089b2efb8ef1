/*
 * Defines the virtual destructor out of line, so deleting any entry through an XmlElement pointer
 * runs its subclass destructor.
 */
#include "infra/xml/XmlElement.h"

namespace harbolinth {

XmlElement::~XmlElement() = default;

}  // namespace harbolinth
