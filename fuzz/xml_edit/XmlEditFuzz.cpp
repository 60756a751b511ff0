// A parsed tree edited at random, then dropped: nodes taken out of it must stay valid after the document is
// gone, and nothing may be freed twice or leak. A document that nobody changed after its load is torn down
// with its memory in one piece, so every kind of change has to be noticed; the sanitizers check that.
// Input: one byte N, then N bytes of edits (an operation and a node to apply it to each), then the XML text.
#include "lib/xml/Velmora.Xml.Document.h"
#include "platform/sys/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmora;

void Collect(TMz_XmlElement *element, std::vector<TMz_XmlElement *> &out) {
    out.push_back(element);
    if (element->nodes())
        for (TMz_XmlElement *child : *element->nodes())
            Collect(child, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size < 1)
        return 0;
    const size_t editBytes = std::min<size_t>(Data[0], Size - 1);
    const uint8_t *edits = Data + 1;
    const std::string text(reinterpret_cast<const char *>(Data + 1 + editBytes), Size - 1 - editBytes);

    std::vector<std::unique_ptr<TMz_XmlNode>> kept;
    TMz_XmlElement outside(nullptr, nullptr, "", "outside");
    {
        TMz_XmlDocument doc;
        try {
            doc.loadFromString(text);
        } catch (const sys::Exception &) {
            return 0;
        }
        TMz_XmlElement *root = doc.root() ? doc.root()->asElement() : nullptr;
        if (!root)
            return 0;
        for (size_t i = 0; i + 1 < editBytes; i += 2) {
            std::vector<TMz_XmlElement *> nodes;
            Collect(root, nodes);
            TMz_XmlElement *node = nodes[edits[i + 1] % nodes.size()];
            const bool isRoot = node == root;
            switch (edits[i] % 12) {
            case 0:
                if (node->attributes() && node->attributes()->Count() > 0)
                    if (auto *attribute = dynamic_cast<TMz_XmlAttribute *>(*node->attributes()->begin()))
                        kept.push_back(node->removeAttribute(attribute));
                break;
            case 1:
                if (!isRoot)
                    outside.add(node);
                break;
            case 2:
                node->add(new TMz_XmlElement(nullptr, nullptr, "", "added"));
                break;
            case 3:
                node->addAttribute(new TMz_XmlAttribute(nullptr, nullptr, "", "added"));
                break;
            case 4:
                node->setRawValue(std::string(40, 'v'));
                break;
            case 5:
                if (!isRoot)
                    delete node;
                break;
            case 6:
                if (!isRoot && node->parent() && node->parent()->asElement())
                    node->parent()->asElement()->remove(node);
                break;
            case 7:
                node->clear();
                break;
            case 8:
                node->clearAttributes();
                break;
            case 9:
                if (node->namespaces() && node->namespaces()->Count() > 0)
                    if (auto *ns = dynamic_cast<TMz_XmlNamespace *>(*node->namespaces()->begin()))
                        kept.push_back(node->removeNamespace(ns));
                break;
            case 10:
                doc.saveToBytes(true);
                break;
            case 11:
                node->setAttribute("k", "a value long enough to leave any in-place string storage");
                break;
            }
        }
        doc.saveToBytes(false);
    }
    size_t names = 0;
    for (const auto &node : kept)
        names += node ? node->name().size() : 0;
    std::vector<TMz_XmlElement *> moved;
    Collect(&outside, moved);
    for (TMz_XmlElement *node : moved)
        names += node->name().size() + node->getRawValue().size();
    return names == SIZE_MAX ? 1 : 0;
}
