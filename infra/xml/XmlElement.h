#pragma once

#include <cstdint>

namespace harbolinth {

// One entry in a node's child list. The kind says which subclass it is, so the writer and the
// walkers can switch on it without a dynamic cast.
class XmlElement {
public:
    enum class Kind : std::uint8_t { Node = 1, Text = 2, Comment = 3 };

    virtual ~XmlElement();

    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    Kind GetKind() const { return kind_; }

protected:
    explicit XmlElement(Kind kind) : kind_(kind) {}

private:
    Kind kind_;
};

}  // namespace harbolinth
