// Feeds arbitrary bytes to the XML reader and writes back every tree it accepts.
//
// The first byte selects: bit 0 set parses in single-byte mode, else double-byte-aware; bit 1
// set writes with format. The seed files start with '0' to '3' for that reason.
//
// Beyond "no crash, no hang, no over-read", in single-byte mode a written tree must read back
// and write out byte for byte the same. Double-byte-aware mode cannot promise that: escaping
// works on single bytes, so a lead byte before an escaped character pairs with the "&" when
// the document is read again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "infra/xml/XmlElement.h"
#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlNodeElement.h"
#include "infra/xml/XmlReader.h"
#include "infra/xml/XmlWriter.h"

namespace {

using harbolinth::XmlElement;
using harbolinth::XmlNode;
using harbolinth::XmlNodeElement;

// A name that starts with a colon has an empty prefix, and a qualified name leaves out an empty
// prefix together with its colon: "::" is written as ":", which reads back as an empty name
// and is then written as nothing at all. Trees holding such a name are exempt from the round
// trip.
bool HasUnstableName(const XmlNode& node) {
    const std::string name = node.GetQualifiedName();
    if (name.empty() || name.front() == ':') return true;
    for (const auto& child : node.GetChildren()) {
        if (child->GetKind() != XmlElement::Kind::Node) continue;
        if (HasUnstableName(*static_cast<const XmlNodeElement&>(*child).GetNode())) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool singleByte = (data[0] & 1) != 0;
    const bool format = (data[0] & 2) != 0;
    harbolinth::XmlReader reader(singleByte);
    std::unique_ptr<XmlNode> root = reader.Parse(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!root) return 0;

    const harbolinth::XmlWriter writer;
    // Parsed trees hold only escaped text, which can always be written.
    const std::optional<std::string> document = writer.Serialize(*root, format);
    if (!document) std::abort();
    if (!singleByte || HasUnstableName(*root)) return 0;

    std::unique_ptr<XmlNode> again = reader.Parse(document->data(), document->size());
    if (!again) std::abort();
    const std::optional<std::string> rewritten = writer.Serialize(*again, format);
    if (!rewritten || *rewritten != *document) std::abort();
    return 0;
}
