#include "lib/xml/Velmora.Xml.Document.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Strings.h"

#include <exception>

namespace velmora {

namespace {

// Blanks include the backspace, as the file format has always had it.
inline bool IsBlank(char16_t c) {
    return c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

inline bool IsTokenChar(char16_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// Tokens hold only ASCII characters.
std::string TokenText(std::u16string_view token) {
    return std::string(token.begin(), token.end());
}

void AppendText(std::string &out, std::u16string_view text) {
    size_t i = 0;
    out.reserve(out.size() + text.size());
    while (i < text.size() && text[i] < 0x80)
        out.push_back(static_cast<char>(text[i++]));
    if (i < text.size())
        out += sys::Utf16ToUtf8(text.substr(i));
}

// Guards a node the parser obtained: a node no element holds belongs to the parse alone and is destroyed
// afterwards; any node is destroyed (leaving its element) when the parse fails.
class TNodeGuard {
public:
    explicit TNodeGuard(TMz_XmlNode *node) : FNode(node), FFree(node->owner() == nullptr) {}
    ~TNodeGuard() {
        if (FFree || std::uncaught_exceptions() > FExceptions)
            delete FNode;
    }
    TNodeGuard(const TNodeGuard &) = delete;
    TNodeGuard &operator=(const TNodeGuard &) = delete;

private:
    TMz_XmlNode *FNode;
    bool FFree;
    int FExceptions = std::uncaught_exceptions();
};

} // namespace

std::string MzErrorSuffix(const TMz_XmlDocument *document, int64_t position) {
    std::string suffix = " [\"";
    if (document)
        suffix += document->filename();
    suffix += "\" at ";
    suffix += sys::IntToStr(position);
    suffix += "]";
    return suffix;
}

EMz_XmlParseError::EMz_XmlParseError(const TMz_XmlDocument *document, const TMz_StreamReader *reader,
                                     std::string_view text)
    : sys::Exception(std::string(text) + MzErrorSuffix(document, reader ? reader->position() : 0)) {}

TMz_XmlElementClass TMz_XmlDocument::DocumentElementClass = TMz_XmlElementClass::Of<TMz_XmlElement>();

TMz_XmlDocument::TMz_XmlDocument() = default;

TMz_XmlDocument::~TMz_XmlDocument() = default;

void TMz_XmlDocument::setTokenBufferSize(int size) {
    if (size < 1)
        throw sys::EArgumentOutOfRangeException(texts::SMzTokenBufferSize);
    fTokenBufferSize = size;
}

sys::TValue TMz_XmlDocument::StringToValue(std::string_view text) const {
    return MzStringToValue(text, fFormat);
}

// --- loading ---

void TMz_XmlDocument::loadFromStream(sys::TStream &stream) {
    TMz_StreamReader reader(&stream);
    stream.SetPosition(0);
    struct TReaderScope {
        TMz_StreamReader *&Slot;
        ~TReaderScope() { Slot = nullptr; }
    } scope{fReader};
    fReader = &reader;
    try {
        parse(nullptr, 0);
    } catch (const sys::EEncodingError &e) {
        throw EMz_XmlParseError(this, &reader, e.Message());
    }
}

void TMz_XmlDocument::loadFromString(const std::string &text) {
    sys::TStringStream stream(text);
    loadFromStream(stream);
}

void TMz_XmlDocument::loadFromBytes(const sys::TBytes &bytes) {
    sys::TBytesStream stream(bytes);
    loadFromStream(stream);
}

void TMz_XmlDocument::loadFromFile(const std::string &fileName) {
    sys::TFileStream stream(fileName, sys::fmOpenRead | sys::fmShareDenyNone);
    fFilename = fileName;
    loadFromStream(stream);
}

// --- saving ---

void TMz_XmlDocument::saveToStream(sys::TStream *stream, bool beautify) {
    if (!stream || !fRoot)
        return;
    TMz_StreamWriter writer(stream, beautify);
    fRoot->toStream(writer);
    writer.flush();
}

std::string TMz_XmlDocument::saveToString(bool beautify) {
    sys::TStringStream stream;
    saveToStream(&stream, beautify);
    return stream.DataString();
}

sys::TBytes TMz_XmlDocument::saveToBytes(bool beautify) {
    sys::TBytesStream stream;
    saveToStream(&stream, beautify);
    return stream.Bytes();
}

void TMz_XmlDocument::saveToFile(const std::string &fileName, bool beautify) {
    fFilename = fileName;
    // The whole text is built before the file is touched, so a storing error leaves the old file intact.
    sys::TBytesStream text;
    saveToStream(&text, beautify);
    sys::SaveFileSafely(fileName, [&text](sys::TStream &file) {
        file.WriteBuffer(text.Bytes().data(), static_cast<int64_t>(text.Bytes().size()));
    });
}

// --- the parser ---

void TMz_XmlDocument::fail(std::string_view text) const {
    throw EMz_XmlParseError(this, fReader, text);
}

TMz_XmlNode *TMz_XmlDocument::hookNode(TMz_XmlNode *parent, std::string_view prefix, std::string_view name,
                                       TMz_XmlNodeKind kind) {
    TMz_XmlNode *node = nullptr;
    if (fOnCreateNode)
        fOnCreateNode(*this, *fReader, parent, prefix, name, kind, node);
    return node;
}

TMz_XmlElement *TMz_XmlDocument::newElement(TMz_XmlNode *parent, std::string_view prefix,
                                            std::string_view name, TMz_XmlNodeKind kind) {
    TMz_XmlElement *element = DocumentElementClass.Create
                                  ? DocumentElementClass.Create(this, parent, prefix, name)
                                  : new TMz_XmlElement(this, parent, prefix, name);
    element->fKind = kind;
    return element;
}

bool TMz_XmlDocument::hasChar(int64_t position) {
    // Scans read ahead in steps of the token block size.
    if (position >= fReader->size())
        fReader->fillTo(position + fTokenBufferSize);
    return position < fReader->size();
}

int64_t TMz_XmlDocument::skipBlanks(int64_t position) {
    while (hasChar(position) && IsBlank(fReader->FBufferedData[position]))
        ++position;
    return position;
}

std::u16string_view TMz_XmlDocument::parseToken() {
    TMz_StreamReader &r = *fReader;
    int64_t pos = skipBlanks(r.position());
    if (!hasChar(pos) || r.FBufferedData[pos] == 0) {
        r.setPosition(pos);
        return {};
    }
    if (!IsTokenChar(r.FBufferedData[pos])) {
        r.setPosition(pos + 1);
        fail("invalid character for token");
    }
    const int64_t start = pos;
    while (hasChar(pos) && IsTokenChar(r.FBufferedData[pos]))
        ++pos;
    r.setPosition(pos);
    return std::u16string_view(r.FBufferedData).substr(start, pos - start);
}

std::u16string_view TMz_XmlDocument::parseDelimitedString() {
    TMz_StreamReader &r = *fReader;
    int64_t pos = skipBlanks(r.position());
    if (hasChar(pos) && r.FBufferedData[pos] == 0) {
        r.setPosition(pos);
        return {};
    }
    const char16_t quote = hasChar(pos) ? r.FBufferedData[pos] : char16_t(0xFFFF);
    r.setPosition(pos + 1);
    if (quote != '"' && quote != '\'')
        fail("invalid character");
    const int64_t start = pos + 1;
    for (pos = start; hasChar(pos); ++pos) {
        if (r.FBufferedData[pos] == quote) {
            r.setPosition(pos + 1);
            return std::u16string_view(r.FBufferedData).substr(start, pos - start);
        }
    }
    r.setPosition(pos + 1);
    return {};
}

std::u16string_view TMz_XmlDocument::parseUntilReservedChar(std::u16string_view set) {
    TMz_StreamReader &r = *fReader;
    const int64_t start = r.position();
    int64_t pos = start;
    while (hasChar(pos)) {
        const char16_t c = r.FBufferedData[pos];
        if (set.empty() ? (c == '<' || c == '>' || c == 0 || c == 0xFFFF) : set.find(c) != set.npos)
            break;
        ++pos;
    }
    r.setPosition(pos);
    return std::u16string_view(r.FBufferedData).substr(start, pos - start);
}

std::u16string_view TMz_XmlDocument::parseUntilReservedString(std::u16string_view terminator) {
    TMz_StreamReader &r = *fReader;
    const int64_t start = r.position();
    int64_t from = start;
    for (;;) {
        const std::u16string_view text(r.FBufferedData);
        const size_t found = from < r.size() ? text.find(terminator, static_cast<size_t>(from)) : text.npos;
        if (found != text.npos) {
            r.setPosition(static_cast<int64_t>(found));
            return text.substr(static_cast<size_t>(start), found - static_cast<size_t>(start));
        }
        if (r.FNoDataInStream) {
            r.setPosition(std::max(start, r.size()));
            return {};
        }
        // Search again from where a terminator cut by the block's end could begin.
        from = std::max(start, r.size() - static_cast<int64_t>(terminator.size()) + 1);
        r.fillTo(r.size() + 1);
    }
}

void TMz_XmlDocument::parseName(std::string &prefix, std::string &name) {
    const std::string first = TokenText(parseToken());
    if (fReader->Current() == ':') {
        prefix = first;
        fReader->forward(1);
        name = TokenText(parseToken());
    } else {
        prefix.clear();
        name = first;
    }
}

void TMz_XmlDocument::parse(TMz_XmlNode *node, int depth) {
    TMz_StreamReader &r = *fReader;
    for (;;) {
        const auto c = static_cast<char16_t>(r.Read());
        if (c == 0 || c == 0xFFFF)
            return;
        if (IsBlank(c))
            continue;
        if (c == '<') {
            if (parseTag(node, depth))
                return;
            continue;
        }
        if (c == '>')
            fail("invalid character \">\" found");
        if (!node)
            fail(texts::SMzTextBeforeHeader);
        if (node->fClosed)
            fail("invalid character found");
        TMz_XmlElement *element = node->asElement();
        if (!element)
            fail("node values only allowed for element nodes");
        r.revert(1);
        std::u16string_view text = parseUntilReservedChar({});
        while (!text.empty() && text.front() <= 0x20)
            text.remove_prefix(1);
        while (!text.empty() && text.back() <= 0x20)
            text.remove_suffix(1);
        AppendText(element->fValue, text);
    }
}

bool TMz_XmlDocument::parseTag(TMz_XmlNode *node, int depth) {
    TMz_StreamReader &r = *fReader;
    ++fNodeCount;
    const auto c = static_cast<char16_t>(r.Read());
    switch (c) {
    case '/': {
        if (!node || !node->asElement())
            fail("parent node is not a xml element");
        std::string prefix, name;
        parseName(prefix, name);
        if (!node->equals(prefix, name))
            fail("failed to close tag \"%s\" - closing tag \"%s\" found instead", node->fName, name);
        if (r.Read() != '>')
            fail("invalid character in closing tag %s", name);
        node->fClosed = true;
        return true;
    }
    case '!':
        parseSpecial(node, c);
        return false;
    case '?':
        return parseDeclaration(node, depth);
    case 0:
    case 0xFFFF:
        return false;
    default:
        r.revert(1);
        parseElement(node, depth);
        return false;
    }
}

bool TMz_XmlDocument::parseSpecial(TMz_XmlNode *node, char16_t) {
    TMz_StreamReader &r = *fReader;
    const auto c = static_cast<char16_t>(r.Read());
    auto obtain = [&](const char *name, TMz_XmlNodeKind kind) -> TMz_XmlNode * {
        TMz_XmlNode *n = hookNode(node, "", name, kind);
        return n ? n : newElement(node, "", name, kind);
    };
    auto expect = [&](char16_t wanted, const char *message) {
        if (r.Read() != wanted)
            fail(message);
    };
    // A comment or CDATA section: its text runs to the terminator, whose characters are then read one by one.
    auto enclosed = [&](const char *name, TMz_XmlNodeKind kind, std::u16string_view terminator,
                        const char *missing) {
        TMz_XmlNode *n = obtain(name, kind);
        TNodeGuard guard(n);
        n->fValue.clear();
        AppendText(n->fValue, parseUntilReservedString(terminator));
        expect(terminator[0], missing);
        expect(terminator[1], missing);
        expect('>', "invalid character found - \">\" expected");
        n->fClosed = true;
    };
    if (c == '-') {
        if (r.Read() != '-')
            fail("\"<!--\" expected for valid comment, but \"<!-\" found");
        enclosed("COMMENT", mzComment, u"-->", "invalid character found - \"-\" expected");
    } else if (c == '[') {
        if (parseToken() != u"CDATA")
            fail("invalid character - \"CDATA[\" expected behind \"<![\"");
        expect('[', "invalid character - \"[\" expected behind \"<![CDATA\"");
        enclosed("CDATA", mzData, u"]]>", "invalid character found - \"]\" expected");
    } else if (c == 'D' || c == 'd') {
        std::string keyword = "D";
        keyword += TokenText(parseToken());
        if (sys::UpperCase(keyword) != "DOCTYPE")
            fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
        TMz_XmlNode *doctype = obtain("DOCTYPE", mzDocType);
        TNodeGuard guard(doctype);
        doctype->fValue.clear();
        AppendText(doctype->fValue, parseUntilReservedChar(u">"));
        expect('>', "invalid character found - \">\" expected");
        doctype->fClosed = true;
    } else {
        // Not markup after all: what follows is read as content.
        r.revert(1);
    }
    return false;
}

bool TMz_XmlDocument::parseDeclaration(TMz_XmlNode *node, int depth) {
    const std::string name = TokenText(parseToken());
    if (fReader->Current() == ':')
        fail("namespace declaration not allowed for xml core node");
    if (name != "xml" && name != "xml-stylesheet")
        fail("xml header expected");
    if (fRoot)
        fail("xml header already exist");
    const TMz_XmlNodeKind kind = name == "xml-stylesheet" ? mzStylesheet : mzDocument;
    TMz_XmlNode *root = hookNode(node, "", name, kind);
    if (!root)
        root = newElement(nullptr, "", name, kind);
    else if (root->fOwner)
        root->fOwner->detachNode(root);
    fRoot.reset(root);
    try {
        if (parseAttributes(root))
            parse(root, depth + 1);
    } catch (...) {
        fRoot.reset();
        throw;
    }
    return true;
}

void TMz_XmlDocument::parseElement(TMz_XmlNode *node, int depth) {
    if (depth > MaxDepth)
        fail(texts::SMzNestingTooDeep, MaxDepth);
    std::string prefix, name;
    parseName(prefix, name);
    if (name.empty()) {
        if (prefix.empty())
            fail("invalid char in tag name");
        fail("incomplete namespace declaration \"%s\" for tag name", prefix);
    }
    TMz_XmlNode *element = hookNode(node, prefix, name, mzDefault);
    if (!element)
        element = newElement(node, prefix, name, mzDefault);
    TNodeGuard guard(element);
    if (parseAttributes(element))
        parse(element, depth + 1);
    if (!prefix.empty() && !element->defined(prefix))
        fail("namespace \"%s\" not defined for tag \"%s\"", prefix, name);
    if (!element->fClosed)
        fail("tag \"%s\" not closed", element->getQualifiedName());
}

bool TMz_XmlDocument::parseAttributes(TMz_XmlNode *node) {
    TMz_StreamReader &r = *fReader;
    std::string prefix, name;
    while (!r.eod()) {
        const auto c = static_cast<char16_t>(r.Read());
        if (c == 0)
            fail("unexpected end of data (#0)");
        if (c == 0xFFFF)
            fail("unexpected end of data (#$FFFF)");
        if (IsBlank(c))
            continue;
        switch (c) {
        case '/':
            node->fClosed = true;
            if (r.Read() != '>')
                fail("\">\" expected behind \"/\"");
            return false;
        case '>':
            return true;
        case '?':
            if (node->fKind != mzDocument && node->fKind != mzStylesheet)
                fail("invalid charater \"?\" - only allowed for xml header tag");
            if (r.Read() != '>')
                fail("invalid charater - \">\" expected behind \"?\"");
            return true;
        default:
            break;
        }
        r.revert(1);
        parseName(prefix, name);
        if (name.empty()) {
            if (prefix.empty())
                fail("missing attribute name - invalid character found");
            fail("incomplete namespace declaration \"%s\" for attribute name", prefix);
        }
        if (prefix == "xmlns") {
            TMz_XmlElement *element = node->asElement();
            if (!element)
                fail("failed to define namespace in none element node \"%s\"", node->getQualifiedName());
            parseNamespace(new TMz_XmlNamespace(this, element, "", name));
            continue;
        }
        TMz_XmlNode *attribute = hookNode(node, prefix, name, mzAttribute);
        const bool created = attribute == nullptr;
        if (created)
            attribute = new TMz_XmlAttribute(this, node, prefix, name);
        TNodeGuard guard(attribute);
        if (created)
            parseAttribute(static_cast<TMz_XmlAttribute *>(attribute));
        if (!prefix.empty() && !attribute->defined(prefix))
            fail("namespace \"%s\" not defined for attribute \"%s\"", prefix, name);
    }
    return false;
}

void TMz_XmlDocument::parseAttribute(TMz_XmlAttribute *attribute) {
    parseValue(attribute, false);
}

void TMz_XmlDocument::parseNamespace(TMz_XmlNamespace *ns) {
    parseValue(ns, true);
}

void TMz_XmlDocument::parseValue(TMz_XmlAttribute *node, bool isNamespace) {
    TMz_StreamReader &r = *fReader;
    while (!r.eod()) {
        const auto c = static_cast<char16_t>(r.Read());
        if (c == 0)
            fail("unexpected end of data (#0)");
        if (c == 0xFFFF)
            fail("unexpected end of data (#$FFFF)");
        if (IsBlank(c))
            continue;
        if (c == '/' || c == '>') {
            r.revert(1);
            return;
        }
        if (c != '=')
            fail(isNamespace ? "invalid character while parsing namespace \"%s\""
                             : "invalid character while parsing attribute \"%s\"",
                 node->getQualifiedName());
        if (node->fKind != (isNamespace ? mzNamespace : mzAttribute))
            fail(isNamespace ? "invalid character for assigning value to namespace \"%s\""
                             : "invalid character for assigning value to attribute \"%s\"",
                 node->getQualifiedName());
        std::u16string_view value = parseDelimitedString();
        node->fValue.clear();
        AppendText(node->fValue, value);
        return;
    }
}

} // namespace velmora
