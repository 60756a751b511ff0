#include "lib/xml/Velmora.Xml.Writer.h"

#include "lib/xml/Velmora.Xml.Document.h"
#include "lib/xml/Velmora.Xml.Node.h"

#include "platform/sys/Strings.h"

#include <algorithm>

namespace velmora {

namespace {
constexpr const char *SInvalidNodeKind = "invalid node kind";
} // namespace

// --- TMz_StreamWriter ---

TMz_StreamWriter::TMz_StreamWriter(sys::TStream *stream, bool beautify)
    : fBeautified(beautify), fStream(stream) {}

void TMz_StreamWriter::write(std::string_view text, bool indent) {
    if (indent && fBeautified)
        append(fIndent);
    append(text);
}

void TMz_StreamWriter::crlf() {
    append("\r\n");
}

void TMz_StreamWriter::indent() {
    if (fBeautified)
        fIndent.push_back('\t');
}

void TMz_StreamWriter::outdent() {
    if (fBeautified && !fIndent.empty())
        fIndent.pop_back();
}

void TMz_StreamWriter::flush() {
    if (!fStream)
        return;
    // The text is UTF-8 already; it goes out without a byte-order mark.
    const std::string &text = ToString();
    fStream->SetPosition(0);
    int64_t done = 0;
    const auto total = static_cast<int64_t>(text.size());
    // A memory stream takes its new size at once rather than growing chunk by chunk.
    if (auto *memory = dynamic_cast<sys::TMemoryStream *>(fStream); memory && memory->Size() < total)
        memory->SetSize(total);
    while (done < total) {
        const int64_t chunk = std::min<int64_t>(total - done, sys::TStream::MaxCopyBufferSize);
        fStream->WriteBuffer(text.data() + done, chunk);
        done += chunk;
    }
}

EMz_XmlStoringError::EMz_XmlStoringError(const TMz_XmlDocument *document, const TMz_StreamWriter *,
                                         std::string_view text)
    : sys::Exception(std::string(text) + MzErrorSuffix(document, 0)) {}

// --- serialisation of the nodes ---

void TMz_XmlElement::writeDeclarationAttributes(TMz_StreamWriter &writer) const {
    static constexpr std::pair<const char *, const char *> pseudo[] = {
        {"version", "1.0"}, {"encoding", "UTF-8"}, {"standalone", "yes"}};
    for (const auto &[name, fallback] : pseudo) {
        const TMz_XmlAttribute *attribute = findAttribute(name);
        // The text always goes out as UTF-8, so the declaration says so, whatever encoding the document
        // was read from (a UTF-16 file keeps "UTF-16" in its tree).
        if (attribute && name == std::string_view("encoding") &&
            !sys::SameText(attribute->getRawValue(), "UTF-8"))
            attribute = nullptr;
        if (attribute) {
            attribute->toStream(writer);
        } else {
            writer.write(" ");
            writer.write(name);
            writer.write("=\"");
            writer.write(fallback);
            writer.write("\"");
        }
    }
}

void TMz_XmlElement::toStream(TMz_StreamWriter &writer) const {
    const bool b = writer.beautified();
    switch (fKind) {
    case mzDefault: {
        writer.write("<", true);
        writer.write(getQualifiedName());
        if (fAttributes)
            for (const TMz_XmlNode *attribute : *fAttributes)
                attribute->toStream(writer);
        if ((fNodes && fNodes->Count() > 0) || !fValue.empty()) {
            writer.write(">");
            writer.write(fValue);
            if (fNodes) {
                if (b)
                    writer.crlf();
                writer.indent();
                for (const TMz_XmlElement *child : *fNodes)
                    child->toStream(writer);
                writer.outdent();
            }
            writer.write("</", fNodes != nullptr);
            writer.write(getQualifiedName());
            writer.write(">");
        } else {
            writer.write(" />");
        }
        if (b)
            writer.crlf();
        break;
    }
    case mzDocument:
    case mzStylesheet:
        writer.write("<?", true);
        writer.write(getQualifiedName());
        if (fKind == mzDocument)
            writeDeclarationAttributes(writer);
        else if (fAttributes)
            for (const TMz_XmlNode *attribute : *fAttributes)
                attribute->toStream(writer);
        writer.write("?>");
        if (b)
            writer.crlf();
        if (fNodes)
            for (const TMz_XmlElement *child : *fNodes)
                child->toStream(writer);
        break;
    case mzData:
        writer.write("<![CDATA[", true);
        writer.write(fValue);
        writer.write("]]>");
        if (b)
            writer.crlf();
        break;
    case mzComment:
        writer.write("<!--", true);
        writer.write(fValue);
        writer.write("-->");
        if (b)
            writer.crlf();
        break;
    default:
        throw EMz_XmlStoringError(fDocument, &writer, SInvalidNodeKind);
    }
}

void TMz_XmlAttribute::writeValue(TMz_StreamWriter &writer, const std::string &value) {
    if (value.find('"') == std::string::npos) {
        writer.write("=\"");
        writer.write(value);
        writer.write("\"");
    } else if (value.find('\'') == std::string::npos) {
        writer.write("='");
        writer.write(value);
        writer.write("'");
    } else {
        writer.write("=\"");
        size_t from = 0;
        for (size_t quote; (quote = value.find('"', from)) != std::string::npos; from = quote + 1) {
            writer.write(std::string_view(value).substr(from, quote - from));
            writer.write("&quot;");
        }
        writer.write(std::string_view(value).substr(from));
        writer.write("\"");
    }
}

void TMz_XmlAttribute::toStream(TMz_StreamWriter &writer) const {
    writer.write(" ");
    writer.write(getQualifiedName());
    writeValue(writer, fValue);
}

void TMz_XmlNamespace::toStream(TMz_StreamWriter &writer) const {
    writer.write(" xmlns:");
    writer.write(fName);
    writeValue(writer, fValue);
}

} // namespace velmora
