// Ways through a parsed document for checking what a writer wrote or a load kept; the product walks
// its documents with FirstChild and NextSibling and needs none of these.
#pragma once

#include <vector>

#include "platform/xml.hpp"

namespace ombrisk::test {

inline std::vector<xml::Node> Children(const xml::Node& n) {
    std::vector<xml::Node> r;
    for (xml::Node c = n.FirstChild(); c; c = c.NextSibling()) r.push_back(c);
    return r;
}

inline std::vector<xml::Node> ChildElements(const xml::Node& n) {
    std::vector<xml::Node> r;
    for (xml::Node c = n.FirstChild(); c; c = c.NextSibling())
        if (c.Type() == xml::NodeType::Element) r.push_back(c);
    return r;
}

// The first element named `name` below `n`, in document order; null when there is none.
inline xml::Node FirstDescendant(const xml::Node& n, const Text& name) {
    for (xml::Node c = n.FirstChild(); c; c = c.NextSibling()) {
        if (c.Type() != xml::NodeType::Element) continue;
        if (c.Name() == name) return c;
        if (xml::Node found = FirstDescendant(c, name)) return found;
    }
    return xml::Node();
}

// The text of every text and CDATA node below `n` (or of `n` itself), joined.
inline Text InnerText(const xml::Node& n) {
    if (n.Type() == xml::NodeType::Text || n.Type() == xml::NodeType::CData) return n.Value();
    Text all;
    for (xml::Node c = n.FirstChild(); c; c = c.NextSibling()) all += InnerText(c);
    return all;
}

}  // namespace ombrisk::test
