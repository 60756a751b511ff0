/*
 * Serialises a tree of XML nodes into UTF-8 text gathered in memory. Each node's toStream() writes
 * its own markup through the writer and calls its children in order, while indent() and outdent()
 * around them keep the depth. The writer appends to the last of a chain of blocks, where fNext
 * marks the write position and fEnd the limit, and spill() adds a block when the text does not
 * fit. The result leaves through flush() or writeTo(), or as one string through ToString() or
 * take(). Element values go out exactly as stored, with nothing escaped here.
 */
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

TMz_StreamWriter::TMz_StreamWriter(sys::TStream *stream, bool beautify, std::string fileName)
    : fBeautified(beautify), fStream(stream), fFileName(std::move(fileName)) {}

namespace {
// Blocks start small for the usual small document and double up to a size the allocator keeps and hands
// out again, rather than mapping fresh memory for each.
constexpr size_t FirstBlock = 4 * 1024;
constexpr size_t LargestBlock = 1024 * 1024;
} // namespace

void TMz_StreamWriter::spill(std::string_view text) {
    // append() calls this only when the text is longer than the room left, so filling the block
    // always leaves a rest for the next one. Before the first block both pointers are null and the
    // room is 0.
    const size_t room = static_cast<size_t>(fEnd - fNext);
    if (room > 0) {
        std::memcpy(fNext, text.data(), room);
        fNext += room;
        text.remove_prefix(room);
    }
    // The finished block's length must be recorded before fNext moves to the new block.
    if (!fBlocks.empty())
        fBlocks.back().Size = static_cast<size_t>(fNext - fBlocks.back().Data.get());
    // The sizes run 4 KB, 8 KB, 16 KB and so on, reaching 1 MB with the ninth block. The cap of 8
    // also keeps the shift from overflowing as blocks add up.
    const size_t nominal = std::min(LargestBlock, FirstBlock << std::min<size_t>(fBlocks.size(), 8));
    // A rest longer than the nominal size gets a block of its own length, so the copy below always
    // fits.
    const size_t capacity = std::max(nominal, text.size());
    fBlocks.push_back({std::unique_ptr<char[]>(new char[capacity]), 0});
    fNext = fBlocks.back().Data.get();
    fEnd = fNext + capacity;
    std::memcpy(fNext, text.data(), text.size());
    fNext += text.size();
}

template <class Out> void TMz_StreamWriter::pieces(Out out) const {
    for (size_t i = 0; i < fBlocks.size(); ++i) {
        const char *data = fBlocks[i].Data.get();
        // The last block's Size is still 0 while it is being filled, so its length comes from
        // fNext.
        out(std::string_view(data, i + 1 == fBlocks.size() ? static_cast<size_t>(fNext - data) : fBlocks[i].Size));
    }
}

size_t TMz_StreamWriter::length() const noexcept {
    size_t total = 0;
    pieces([&total](std::string_view piece) { total += piece.size(); });
    return total;
}

std::string TMz_StreamWriter::ToString() const {
    std::string text;
    text.reserve(length());
    pieces([&text](std::string_view piece) { text.append(piece); });
    return text;
}

std::string TMz_StreamWriter::take() {
    std::string text;
    text.reserve(length());
    // Each block goes as soon as it is copied, so the text is not held twice over.
    pieces([&text](std::string_view piece) { text.append(piece); });
    fBlocks.clear();
    // The blocks are gone, so the pointers must not go on pointing into them; equal null pointers
    // mean no room, as in a new writer.
    fNext = fEnd = nullptr;
    return text;
}

void TMz_StreamWriter::indent() {
    if (fBeautified)
        fIndent.push_back('\t');
}

void TMz_StreamWriter::outdent() {
    // An outdent() without a matching indent() is ignored, as pop_back() on an empty string is
    // undefined.
    if (fBeautified && !fIndent.empty())
        fIndent.pop_back();
}

void TMz_StreamWriter::flush() {
    // A writer may have no stream and serve only to build a string.
    if (!fStream)
        return;
    // The text is UTF-8 already; it goes out without a byte-order mark.
    fStream->SetPosition(0);
    const auto total = static_cast<int64_t>(length());
    // A memory stream takes its new size at once rather than growing chunk by chunk.
    if (auto *memory = dynamic_cast<sys::TMemoryStream *>(fStream); memory && memory->Size() < total)
        memory->SetSize(total);
    writeTo(*fStream);
}

void TMz_StreamWriter::writeTo(sys::TStream &stream) const {
    pieces([&stream](std::string_view piece) {
        while (!piece.empty()) {
            const size_t chunk = std::min<size_t>(piece.size(), sys::TStream::MaxCopyBufferSize);
            stream.WriteBuffer(piece.data(), static_cast<int64_t>(chunk));
            piece.remove_prefix(chunk);
        }
    });
}

EMz_XmlStoringError::EMz_XmlStoringError(const TMz_XmlDocument *document, const TMz_StreamWriter *writer,
                                         std::string_view text)
    : sys::Exception(std::string(text) + (writer && !writer->fileName().empty()
                                              ? MzErrorSuffix(writer->fileName(), 0)
                                              : MzErrorSuffix(document, 0))) {}

// --- serialisation of the nodes ---

void TMz_XmlNode::writeQualifiedName(TMz_StreamWriter &writer) const {
    if (fNamespace) {
        writer.write(*fNamespace);
        writer.write(":");
    }
    writer.write(name());
}

void TMz_XmlElement::writeDeclarationAttributes(TMz_StreamWriter &writer) const {
    // XML fixes this order for the declaration, so the table decides it and not the order in the
    // tree. Attributes with other names are not written.
    static constexpr std::pair<const char *, const char *> pseudo[] = {
        {"version", "1.0"}, {"encoding", "UTF-8"}, {"standalone", "yes"}};
    for (const auto &[name, fallback] : pseudo) {
        const TMz_XmlAttribute *attribute = findAttribute(name);
        // The text always goes out as UTF-8, so the declaration says so, whatever encoding the document
        // was read from (a UTF-16 file keeps "UTF-16" in its tree).
        if (attribute && name == std::string_view("encoding") &&
            !sys::SameText(attribute->getRawValue(), "UTF-8"))
            attribute = nullptr;
        // An attribute found in the tree keeps its own value; a missing one is filled in, so a
        // declaration without standalone goes out with standalone="yes".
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
        writeQualifiedName(writer);
        if (fAttributes)
            for (const TMz_XmlNode *attribute : *fAttributes)
                attribute->toStream(writer);
        // A list without children counts as no content, so together with an empty value it gives
        // the short form.
        if ((fNodes && fNodes->Count() > 0) || !fValue.empty()) {
            writer.write(">");
            writer.write(fValue.view());
            if (fNodes) {
                if (b)
                    writer.crlf();
                // The deeper level must start after this element's own start tag and end before
                // its end tag, so that both tags line up.
                writer.indent();
                for (const TMz_XmlElement *child : *fNodes)
                    child->toStream(writer);
                writer.outdent();
            }
            // Without a child list the end tag must follow the value directly, as in <a>x</a>,
            // because indentation there would become part of the value. After children it starts a
            // line of its own and is indented.
            writer.write("</", fNodes != nullptr);
            writeQualifiedName(writer);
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
        writeQualifiedName(writer);
        if (fKind == mzDocument)
            writeDeclarationAttributes(writer);
        else if (fAttributes)
            for (const TMz_XmlNode *attribute : *fAttributes)
                attribute->toStream(writer);
        writer.write("?>");
        if (b)
            writer.crlf();
        // The declaration has no end tag, so its children follow it at the same depth, without
        // indent().
        if (fNodes)
            for (const TMz_XmlElement *child : *fNodes)
                child->toStream(writer);
        break;
    case mzData:
        writer.write("<![CDATA[", true);
        writer.write(fValue.view());
        writer.write("]]>");
        if (b)
            writer.crlf();
        break;
    case mzComment:
        writer.write("<!--", true);
        writer.write(fValue.view());
        writer.write("-->");
        if (b)
            writer.crlf();
        break;
    default:
        // A kind that has no text form raises an error instead of dropping silently out of the
        // output.
        throw EMz_XmlStoringError(fDocument, &writer, SInvalidNodeKind);
    }
}

void TMz_XmlAttribute::writeValue(TMz_StreamWriter &writer, std::string_view value) {
    // Picks the quotes that need the least change: a value without double quotes goes between
    // double quotes, and one holding only double quotes goes between single quotes, unchanged.
    if (value.find('"') == std::string_view::npos) {
        writer.write("=\"");
        writer.write(value);
        writer.write("\"");
    } else if (value.find('\'') == std::string_view::npos) {
        writer.write("='");
        writer.write(value);
        writer.write("'");
    } else {
        writer.write("=\"");
        size_t from = 0;
        // Reached when the value holds both kinds. For a"b'c the loop writes a and &quot;, moves
        // from to 2, and the rest b'c follows after it.
        for (size_t quote; (quote = value.find('"', from)) != std::string_view::npos; from = quote + 1) {
            writer.write(std::string_view(value).substr(from, quote - from));
            writer.write("&quot;");
        }
        writer.write(std::string_view(value).substr(from));
        writer.write("\"");
    }
}

void TMz_XmlAttribute::toStream(TMz_StreamWriter &writer) const {
    writer.write(" ");
    writeQualifiedName(writer);
    writeValue(writer, fValue.view());
}

void TMz_XmlNamespace::toStream(TMz_StreamWriter &writer) const {
    // The xmlns prefix is written here directly, so only the plain name follows and not the
    // qualified one.
    writer.write(" xmlns:");
    writer.write(name());
    writeValue(writer, fValue.view());
}

} // namespace velmora
